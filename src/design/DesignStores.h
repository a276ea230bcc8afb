#pragma once

#include "state/AppSection.h"
#include "state/CorrectionState.h"
#include "state/PersistedState.h"
#include "state/Theme.h"
#include "state/UICustomizationState.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <set>

namespace tavrin::design {

// The few application-state operations the kit's views call. The application state
// implements them (it stores a section only when it changed, notifies and schedules the
// save); the kit's own in-memory implementations serve the gallery and the tests.

/// Sidebar customisation, colour theme and appearance. [main thread]
class CustomizationStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("an interface the application implements")

public:
    using QObject::QObject;

    virtual const UICustomizationState& ui() const = 0;
    virtual AppAppearance appearance() const = 0;
    virtual void setAppearance(AppAppearance appearance) = 0;
    /// Stores the theme when it differs from the stored one.
    virtual void setTheme(const Theme& theme) = 0;
    virtual void setModule(AppSection section, bool visible) = 0;
    /// A list move by offsets in the full module list (hidden modules included).
    virtual void moveModules(const std::set<int>& fromOffsets, int toOffset) = 0;
    virtual void resetModuleCustomization() = 0;

Q_SIGNALS:
    void uiChanged();
    void appearanceChanged();
};

/// The correction layer under the equalizer. [main thread]
class CorrectionStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("an interface the application implements")

public:
    using QObject::QObject;

    virtual const CorrectionState& correction() const = 0;
    virtual void setCorrection(const CorrectionState& correction) = 0;
    virtual void setCorrectionEnabled(bool enabled) = 0;

Q_SIGNALS:
    void correctionChanged();
};

/// In-memory customisation store; counts the writes that changed something.
class MemoryCustomizationStore : public tavrin::design::CustomizationStore {
    Q_OBJECT
    QML_ELEMENT

public:
    using CustomizationStore::CustomizationStore;

    const UICustomizationState& ui() const override { return ui_; }
    AppAppearance appearance() const override { return appearance_; }
    void setAppearance(AppAppearance appearance) override;
    void setTheme(const Theme& theme) override;
    void setModule(AppSection section, bool visible) override;
    void moveModules(const std::set<int>& fromOffsets, int toOffset) override;
    void resetModuleCustomization() override;
    void setUI(const UICustomizationState& ui);
    int writes() const { return writes_; }

private:
    UICustomizationState ui_;
    AppAppearance appearance_ = AppAppearance::system;
    int writes_ = 0;
};

/// In-memory correction store.
class MemoryCorrectionStore : public tavrin::design::CorrectionStore {
    Q_OBJECT
    QML_ELEMENT

public:
    using CorrectionStore::CorrectionStore;

    const CorrectionState& correction() const override { return correction_; }
    void setCorrection(const CorrectionState& correction) override;
    void setCorrectionEnabled(bool enabled) override;
    int writes() const { return writes_; }

private:
    CorrectionState correction_;
    int writes_ = 0;
};

/// The engine facts the status badge and banner show, and the master switch the
/// banner's button turns on. The application keeps it in step with its engine.
/// QML type `EngineStatus`. [main thread]
class EngineStatus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int status READ status WRITE setStatus NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(QString failureMessage READ failureMessage WRITE setFailureMessage NOTIFY changed)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY changed)

public:
    enum Status { Stopped, Running, Failed };
    Q_ENUM(Status)

    using QObject::QObject;

    int status() const { return status_; }
    void setStatus(int value);
    bool running() const { return status_ == Running; }
    QString failureMessage() const { return failureMessage_; }
    void setFailureMessage(const QString& value);
    bool isEnabled() const { return isEnabled_; }
    /// Follows the application's switch; asks for nothing.
    void setEnabled(bool value);
    /// The banner's button: shows the switch on and asks the application for it, which
    /// may refuse and set it back.
    Q_INVOKABLE void requestEnable();

Q_SIGNALS:
    void changed();
    /// The user asked to turn processing on (the banner's button).
    void enableRequested();

private:
    int status_ = Stopped;
    QString failureMessage_;
    bool isEnabled_ = false;
};

} // namespace tavrin::design
