#pragma once

#include "app/ShellCommands.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tavrin {

class AppState;

namespace app {

/// The main window's toolbar (QML type `ToolbarModel`): the output-device menu, the
/// engine-problem button while the engine has failed, the master volume while there is
/// an active output, and the power switch. It keeps nothing: every read goes to the
/// state, the device manager or the engine.
///
/// `signature` (0…3) changes exactly when an optional item comes or goes: 2 with an
/// active output, plus 1 while the engine has failed.
///
/// Threading: main thread.
class ToolbarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
    Q_PROPERTY(QString activeOutputUID READ activeOutputText NOTIFY changed)
    Q_PROPERTY(bool hasActiveOutput READ hasActiveOutput NOTIFY changed)
    Q_PROPERTY(QString deviceTitle READ deviceTitle NOTIFY changed)
    Q_PROPERTY(QString deviceSymbol READ deviceSymbol NOTIFY changed)
    Q_PROPERTY(QString deviceAccessibleValue READ deviceAccessibleValue NOTIFY changed)
    Q_PROPERTY(bool engineFailed READ engineFailed NOTIFY changed)
    Q_PROPERTY(QString problemHelp READ problemHelp NOTIFY changed)
    Q_PROPERTY(QString problemAccessibleName READ problemAccessibleName NOTIFY changed)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(QString powerState READ powerStateName NOTIFY changed)
    Q_PROPERTY(bool powerLit READ powerLit NOTIFY changed)
    Q_PROPERTY(QString powerHelp READ powerHelp NOTIFY changed)
    Q_PROPERTY(QString powerAccessibleName READ powerAccessibleName NOTIFY changed)
    Q_PROPERTY(int signature READ signature NOTIFY changed)

public:
    ToolbarModel(AppState& state, ShellCommands commands, QObject* parent = nullptr);

    QVariantList devices() const;
    std::optional<QString> activeOutputUID() const;
    QString activeOutputText() const { return activeOutputUID().value_or(QString()); }
    bool hasActiveOutput() const { return activeOutputUID().has_value(); }
    QString deviceTitle() const;
    QString deviceSymbol() const;
    QString deviceAccessibleValue() const;
    bool engineFailed() const;
    QString failureMessage() const;
    QString problemHelp() const;
    QString problemAccessibleName() const;
    bool isEnabled() const;
    void setEnabled(bool enabled);
    /// "off", "processing", "waiting", "needsSetup" or "failed": what the engine does,
    /// not what the switch asks for.
    QString powerStateName() const;
    /// The switch shows itself on only while the engine carries audio.
    bool powerLit() const;
    QString powerHelp() const;
    QString powerAccessibleName() const;
    int signature() const;

    /// Every choice with an identifier goes to the state, the active device's too.
    Q_INVOKABLE void chooseDevice(const QString& uid);
    /// The engine-problem button: the plug-in's repair when the engine runs on the
    /// plug-in's leg right now, the first-run window otherwise.
    Q_INVOKABLE void fixProblem();
    /// The power switch's click: with setup unfinished and the engine held back it opens
    /// the first-run window (switching off would not be what the user asked for);
    /// otherwise it flips the switch.
    Q_INVOKABLE void pressPower();

Q_SIGNALS:
    void changed();
    void driverRepairRequested();
    void onboardingRequested();

private:
    AppState& state_;
    ShellCommands commands_;
};

/// The master volume of the active output (QML type `ToolbarVolumeModel`), rebuilt by
/// the toolbar whenever the output changes.
///
/// Threading: main thread.
class ToolbarVolumeModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString deviceUID READ deviceUID WRITE setDeviceUID NOTIFY changed)
    Q_PROPERTY(double volume READ volume WRITE setVolume NOTIFY changed)
    Q_PROPERTY(int volumePercent READ volumePercent NOTIFY changed)
    Q_PROPERTY(bool muted READ muted NOTIFY changed)
    Q_PROPERTY(bool boosting READ boosting NOTIFY changed)
    Q_PROPERTY(QString speakerSymbol READ speakerSymbol NOTIFY changed)
    Q_PROPERTY(QString muteHelp READ muteHelp NOTIFY changed)
    Q_PROPERTY(QString sliderAccessibleValue READ sliderAccessibleValue NOTIFY changed)
    Q_PROPERTY(bool canChange READ canChange CONSTANT)

public:
    ToolbarVolumeModel(AppState& state, ShellCommands commands, QObject* parent = nullptr);

    QString deviceUID() const { return deviceUID_; }
    void setDeviceUID(const QString& uid);
    /// The stored volume, 1.0 without a record; 1.0 is 100 %.
    double volume() const;
    /// Writes through the state (clamped there to 0…2).
    void setVolume(double volume);
    int volumePercent() const;
    bool muted() const;
    /// Above 1.000001 with a stored record: the limiter holds the boost in check.
    bool boosting() const;
    QString speakerSymbol() const;
    QString muteHelp() const;
    QString sliderAccessibleValue() const;
    bool canChange() const { return commands_.setVolume && commands_.setMuted; }
    Q_INVOKABLE void toggleMute();

Q_SIGNALS:
    void changed();

private:
    AppState& state_;
    ShellCommands commands_;
    QString deviceUID_;
};

} // namespace app
} // namespace tavrin
