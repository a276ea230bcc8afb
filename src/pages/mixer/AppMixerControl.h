#pragma once

#include "capture/AppMixerCaptureMode.h"
#include "capture/MixerApp.h"
#include "devices/TransportType.h"
#include "state/AppMixerState.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

namespace tavrin::pages::mixer {

/// One output an application can be sent to, as the device list gives it.
struct MixerOutput {
    QString uid;
    QString name;
    TransportType transport = TransportType::other;
};

/// What the app mixer page reads of the mixer, the capture, the engine and the outputs,
/// and the commands it gives: the narrow face of those domains the page depends on.
/// Each command stores, reaches the engine's lanes and is saved on the other side.
/// `changed` follows every value read here but the application list, which
/// `appsChanged` follows. [main thread]
class AppMixerControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const AppMixerState& appMixer() const = 0;
    /// The capture's rows, in its order, ending with the system-and-other row.
    virtual const std::vector<MixerApp>& apps() const = 0;
    virtual AppMixerCaptureMode captureMode() const = 0;
    virtual bool isEngineRunning() const = 0;
    virtual std::vector<MixerOutput> outputs() const = 0;
    /// The output an application is sent to, or none while it plays in the main mix.
    virtual std::optional<QString> sendOutputUID(const QString& key) const = 0;
    /// Why the last send of an application to its own output failed, or none.
    virtual std::optional<QString> sendNotice() const = 0;
    virtual bool isSoloed(const QString& key) const = 0;

    virtual void setAppMixer(const AppMixerState& section) = 0;
    virtual void setVolume(const QString& key, double volume) = 0;
    virtual void setMuted(const QString& key, bool muted) = 0;
    virtual void setSoloed(const QString& key, bool soloed) = 0;
    virtual void setEQGain(const QString& key, int band, double gainDB) = 0;
    virtual void setEQ(const QString& key, const std::vector<double>& gainsDB, double preampDB) = 0;
    virtual void resetLevels() = 0;
    virtual void sendToOutput(const QString& key, const QString& appName,
                              const QString& outputUID) = 0;
    virtual void stopSending(const QString& key) = 0;
    /// A page that shows the list keeps it live while it is registered.
    virtual void addLiveViewer() = 0;
    virtual void removeLiveViewer() = 0;
    /// Whether asking grants the capture permission here: the system has not answered
    /// yet, and setup's own step asks it.
    virtual bool canAskForCapture() const = 0;
    /// Asks as setup does; `changed` follows the answer.
    virtual void askForCapture() = 0;

Q_SIGNALS:
    void changed();
    void appsChanged();
};

} // namespace tavrin::pages::mixer
