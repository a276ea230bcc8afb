#pragma once

#include "state/presets/Preset.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <vector>

namespace tavrin::pages::equalizer {

/// What the equalizer pages' preset button reads of the preset library and does with
/// it. `changed` follows the library, the active preset and the live sound. [main thread]
class PresetQuickControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const std::vector<Preset>& presets() const = 0;
    virtual std::optional<Preset> activePreset() const = 0;
    /// Whether the live sound differs from what `preset` stores.
    virtual bool differsFromLive(const Preset& preset) const = 0;
    virtual void applyPreset(const Preset& preset) = 0;
    /// A preset holding only the equalizer; whether one was saved.
    virtual bool saveEQAsPreset(const QString& name) = 0;
    virtual void saveEQToActivePreset() = 0;

Q_SIGNALS:
    void changed();
};

/// The equalizer pages' preset button: its face names the active preset (a bullet when
/// the sound moved away from it), its menu switches presets, saves the equalizer as a new
/// one and, while the active one is edited, writes the equalizer back into it.
/// [main thread]
class PresetQuickAction : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by an equalizer page")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString face READ face NOTIFY changed)
    Q_PROPERTY(bool hasActive READ hasActive NOTIFY changed)
    Q_PROPERTY(bool isEdited READ isEdited NOTIFY changed)
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)
    Q_PROPERTY(QString updateTitle READ updateTitle NOTIFY changed)

public:
    explicit PresetQuickAction(PresetQuickControl& control, QObject* parent = nullptr);

    /// The active preset's name, or "No preset".
    QString title() const;
    /// The title with " •" while the active preset is edited.
    QString face() const;
    bool hasActive() const { return control_.activePreset().has_value(); }
    bool isEdited() const;
    /// [{id, text, active}] in the library's order.
    QVariantList items() const;
    /// "Update Equalizer in “name”" while the active preset is edited, else empty.
    QString updateTitle() const;

    /// A menu item: applies that preset while the library still holds it.
    Q_INVOKABLE void choose(const QString& presetId);
    /// The naming alert's "Save": whether the name can be saved at all.
    Q_INVOKABLE static bool canSave(const QString& name);
    Q_INVOKABLE void saveAs(const QString& name);
    Q_INVOKABLE void update();

Q_SIGNALS:
    void changed();

private:
    PresetQuickControl& control_;
};

} // namespace tavrin::pages::equalizer
