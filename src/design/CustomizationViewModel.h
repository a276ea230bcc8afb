#pragma once

#include "design/DesignPalette.h"
#include "design/DesignStores.h"

#include <QColor>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavrin::design {

/// The customization page's adaptor over the application state (QML type
/// `CustomizationViewModel`). It keeps no data: every read goes to the store's `ui` and
/// `appearance`, every write is one store operation, so a change made elsewhere shows
/// at once. Accent and curve setters write whole themes (setting an accent always
/// makes the preset "custom").
///
/// Threading: main thread.
class CustomizationViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavrin::design::CustomizationStore* store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(int appearance READ appearance WRITE setAppearance NOTIFY changed)
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY changed)
    Q_PROPERTY(QColor curveColor READ curveColor WRITE setCurveColor NOTIFY changed)
    Q_PROPERTY(bool tintBackground READ tintBackground WRITE setTintBackground NOTIFY changed)
    Q_PROPERTY(int shownModuleCount READ shownModuleCount NOTIFY changed)
    Q_PROPERTY(int moduleCount READ moduleCount CONSTANT)
    Q_PROPERTY(bool hasModuleCustomization READ hasModuleCustomization NOTIFY changed)
    Q_PROPERTY(QVariantList modules READ modules NOTIFY changed)
    Q_PROPERTY(QVariantList presets READ presets NOTIFY changed)
    Q_PROPERTY(QString presetID READ presetID NOTIFY changed)
    Q_PROPERTY(bool hasCurve READ hasCurve NOTIFY changed)
    Q_PROPERTY(bool themeIsDefault READ themeIsDefault NOTIFY changed)

public:
    explicit CustomizationViewModel(QObject* parent = nullptr);

    CustomizationStore* store() const { return store_; }
    void setStore(CustomizationStore* store);

    int appearance() const;
    void setAppearance(int value);
    QColor accentColor() const;
    void setAccentColor(const QColor& color);
    QColor curveColor() const;
    void setCurveColor(const QColor& color);
    bool tintBackground() const;
    void setTintBackground(bool value);
    int shownModuleCount() const;
    int moduleCount() const { return int(defaultModuleOrder.size()); }
    bool hasModuleCustomization() const;
    /// The 15 modules in the user's order: id, title, systemImage, tint, visible.
    QVariantList modules() const;
    /// The built-in presets: id, name, color (swatch), selected.
    QVariantList presets() const;
    QString presetID() const;
    bool hasCurve() const;
    bool themeIsDefault() const;

    Q_INVOKABLE bool moduleVisible(const QString& id) const;
    Q_INVOKABLE void setModuleVisible(const QString& id, bool visible);
    /// Moves the module at `from` so that it lands before the module at `to` (list-move
    /// offsets in the full list; `to` = count appends).
    Q_INVOKABLE void moveModule(int from, int to);
    Q_INVOKABLE void resetModules();
    Q_INVOKABLE void selectPreset(const QString& id);
    Q_INVOKABLE void resetTheme();
    /// The visualization switch: on seeds the curve from the current (unadjusted)
    /// accent; off clears it.
    Q_INVOKABLE void setSeparateCurve(bool on);
    Q_INVOKABLE QColor resolvedAccent(bool dark, bool increaseContrast) const;
    Q_INVOKABLE QColor resolvedCurve(bool dark, bool increaseContrast) const;

    /// The icon tile tint of a section.
    static Hue moduleTint(AppSection section);

Q_SIGNALS:
    void changed();

private:
    const Theme& theme() const;
    void writeTheme(const Theme& theme);

    QPointer<CustomizationStore> store_;
};

/// The correction layer card's adaptor (QML type `CorrectionLayerViewModel`): shown
/// only while the correction is audible, with its one-sentence description, its
/// switch and the Remove action.
class CorrectionLayerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavrin::design::CorrectionStore* store READ store WRITE setStore NOTIFY changed)
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(QString detailText READ detailText NOTIFY changed)

public:
    explicit CorrectionLayerViewModel(QObject* parent = nullptr);

    CorrectionStore* store() const { return store_; }
    void setStore(CorrectionStore* store);
    bool visible() const;
    bool isEnabled() const;
    void setEnabled(bool value);
    QString detailText() const;
    /// Resets the layer to the default correction when it differs from it.
    Q_INVOKABLE void remove();

    /// Whether a correction changes the sound (its own switch aside).
    static bool isAudible(const CorrectionState& correction);
    static QString detailText(const CorrectionState& correction);

Q_SIGNALS:
    void changed();

private:
    QPointer<CorrectionStore> store_;
};

} // namespace tavrin::design
