#pragma once

#include "devices/AudioProperties.h"
#include "devices/AudioPropertyListener.h"
#include "devices/TransportType.h"

#include <QObject>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrin::platform::dispatch {
class SerialQueue;
}

namespace tavrin {

/// One output device as pickers show it; identified by uid.
struct AudioOutputDevice {
    std::string uid;
    AudioObjectID audioDeviceID = 0; ///< at the time of the refresh; a replug changes it
    std::string name;
    TransportType transport = TransportType::other;
    bool hasHardwareVolume = false;
    double sampleRate = 0; ///< Hz; 0 when unreadable
    std::vector<double> availableSampleRates;

    bool operator==(const AudioOutputDevice&) const = default;
};

/// One input device; identified by uid. 'grup' is always aggregate here.
struct AudioInputDevice {
    std::string uid;
    AudioObjectID audioDeviceID = 0;
    std::string name;
    TransportType transport = TransportType::other;
    std::uint32_t channels = 0;

    bool operator==(const AudioInputDevice&) const = default;
};

/// The application's live picture of the audio hardware: the outputs a user may
/// choose (never the plug-in's device nor any virtual one), the inputs, and the UID
/// of the system's default output (which may be a hidden device). After start() it
/// re-reads everything whenever devices come or go, the default output changes or a
/// listed output's nominal rate changes. Reports nothing: unreadable values take their
/// fallbacks.
///
/// Threading: main thread only. Listener blocks run on the manager's own serial queue
/// and only post a refresh to the main thread, which checks that the manager still
/// exists.
class DeviceManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool started READ started NOTIFY startedChanged)

public:
    explicit DeviceManager(QObject* parent = nullptr);
    ~DeviceManager() override;

    /// First call: refresh, then listen to 'dev#' and 'dOut'. Later calls do nothing.
    void start();
    void refresh();
    const AudioOutputDevice* outputDevice(const std::string& uid) const;

    const std::vector<AudioOutputDevice>& outputDevices() const { return outputDevices_; }
    const std::vector<AudioInputDevice>& inputDevices() const { return inputDevices_; }
    const std::optional<std::string>& systemDefaultUID() const { return systemDefaultUID_; }
    bool started() const { return started_; }
    const std::vector<std::unique_ptr<AudioPropertyListener>>& listeners() const {
        return listeners_;
    }
    const std::map<AudioObjectID, std::unique_ptr<AudioPropertyListener>>& rateListeners() const {
        return rateListeners_;
    }

    /// Output order: transport raw value (plain string order), then name; input order:
    /// name. Names compare localized and case-insensitive; ties keep the server's order.
    static void sortOutputs(std::vector<AudioOutputDevice>& devices);
    static void sortInputs(std::vector<AudioInputDevice>& devices);

Q_SIGNALS:
    void outputDevicesChanged();
    void inputDevicesChanged();
    void systemDefaultUIDChanged();
    void startedChanged();
    void listenersChanged();
    void rateListenersChanged();

private:
    struct Liveness {
        DeviceManager* manager;
    };

    std::unique_ptr<AudioPropertyListener> makeListener(AudioObjectID object,
                                                        std::uint32_t selector);
    using ListenerMap = std::map<AudioObjectID, std::unique_ptr<AudioPropertyListener>>;
    /// Keeps one listener for `selector` per wanted device: kept when it exists, made
    /// when new, released when its device left. False when nothing changed.
    bool updateListeners(ListenerMap& map, const std::set<AudioObjectID>& wanted,
                         std::uint32_t selector);

    std::vector<AudioOutputDevice> outputDevices_;
    std::vector<AudioInputDevice> inputDevices_;
    std::optional<std::string> systemDefaultUID_;
    std::vector<std::unique_ptr<AudioPropertyListener>> listeners_;
    ListenerMap rateListeners_;
    // Renames are not announced by 'dev#': each listed device's name is watched too.
    ListenerMap nameListeners_;
    std::shared_ptr<platform::dispatch::SerialQueue> listenerQueue_;
    // Held weakly by every listener block and main-thread task: gone with the manager.
    std::shared_ptr<Liveness> liveness_;
    bool started_ = false;
};

} // namespace tavrin
