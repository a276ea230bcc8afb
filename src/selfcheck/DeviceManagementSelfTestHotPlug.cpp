// The device suite's hot-plug checks: an output plugged in and pulled out as another
// program or the user's hardware would, noticed by the device list, and a volume and a
// mute written from Tavrin onto it as the audio server's own tools show them.
#include "devices/AudioProperties.h"
#include "devices/DeviceManager.h"
#include "platform/audio/AudioServer.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/audio/pipewire/GraphDump.h"
#include "platform/dispatch/Dispatch.h"
#include "selfcheck/DeviceManagementSelfTest.h"
#include "selfcheck/detail/SessionTools.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <sys/prctl.h>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;

namespace {

using Clock = std::chrono::steady_clock;

// A device is noticed within this; the wait goes on longer only to say how long it took.
constexpr double kNoticeSeconds = 1.0;
constexpr dispatch::Seconds kWaitLimit{10.0};

constexpr const char* kPluggedName = "Tavrin Check Plugged";
// One fixed name: a session manager that remembers each node's volume keeps one entry.
constexpr const char* kPluggedNodeName = "tavrin-selfcheck-plugged";
constexpr const char* kSimulatedPluggedUID = "TavrinCheckPlugged";

using sessiontools::onPipeWire;

/// An output of two channels plugged in while it lives, as hardware or another program
/// would add one: on PipeWire a null sink that stands for a USB card, made by `pw-cli`
/// (it goes with that process, which goes with ours); on the simulated machine a device
/// of its own. Nothing where neither can be done. [main thread]
class PluggedOutput {
public:
    /// Why no output can be plugged on this machine; empty when one can.
    static std::string unavailableReason() {
        if (dynamic_cast<audio::SimulatedAudioServer*>(&audio::AudioServer::current()))
            return {};
        if (!onPipeWire())
            return "this audio server offers no way to plug a device in";
        if (sessiontools::find("pw-cli").isEmpty())
            return "plugging a device in needs PipeWire's own tool pw-cli, which is not "
                   "installed here";
        return {};
    }

    ~PluggedOutput() { (void)unplug(); }

    /// Plugs it in; false when the server or the tool refused.
    bool plug() {
        if (auto* simulated =
                dynamic_cast<audio::SimulatedAudioServer*>(&audio::AudioServer::current())) {
            audio::DeviceDescription description;
            description.uid = kSimulatedPluggedUID;
            description.name = kPluggedName;
            description.manufacturer = "Simulated Audio";
            description.transport = audio::kTransportUSB;
            description.outputChannels = 2;
            simulated_ = simulated;
            uid_ = kSimulatedPluggedUID;
            return simulated->addDevice(description) != 0;
        }
        tool_ = std::make_unique<QProcess>();
        tool_->setProgram(sessiontools::find("pw-cli"));
        // Its node lives as long as this connection: the process must never outlive ours.
        tool_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        tool_->start();
        if (!sessiontools::started(*tool_))
            return false;
        uid_ = kPluggedNodeName;
        const std::string command =
            fmt::format("create-node adapter {{ factory.name=support.null-audio-sink node.name={} "
                        "node.description=\"{}\" media.class=Audio/Sink audio.position=[ FL FR ] "
                        "device.api=alsa device.bus=usb priority.session=1 priority.driver=1 "
                        "monitor.channel-volumes=true }}\n",
                        kPluggedNodeName, kPluggedName);
        return tool_->write(command.c_str()) == qint64(command.size()) &&
               sessiontools::written(*tool_);
    }

    /// Pulls it out; true once the server no longer has it (or it never was).
    bool unplug() {
        if (simulated_ != nullptr)
            return std::exchange(simulated_, nullptr)->removeDevice(uid_);
        if (!tool_)
            return true;
        const auto tool = std::move(tool_);
        if (tool->state() == QProcess::NotRunning)
            return true;
        tool->write("quit\n");
        tool->closeWriteChannel();
        // Killed past the limit: gone all the same once it has ended.
        sessiontools::finished(*tool);
        return tool->state() == QProcess::NotRunning;
    }

    const std::string& uid() const { return uid_; }

    /// Hands `command` to the tool that holds the node, on its standard input: a change
    /// made by a client of the desktop that stays connected, as the desktop's own volume
    /// slider is. False where there is no such tool or it refused the line.
    bool tell(const std::string& command) {
        if (!tool_ || tool_->state() != QProcess::Running)
            return false;
        const std::string line = command + "\n";
        return tool_->write(line.c_str()) == qint64(line.size()) && sessiontools::written(*tool_);
    }

private:
    audio::SimulatedAudioServer* simulated_ = nullptr;
    std::unique_ptr<QProcess> tool_;
    std::string uid_;
};

/// How long after `since` the device list shows (or no longer shows) `uid`, up to the
/// wait's limit; nothing when it never did.
std::optional<double> secondsUntilListed(const DeviceManager& manager, const std::string& uid,
                                         bool listed, Clock::time_point since) {
    const auto shows = [&] {
        return (manager.outputDevice(uid) != nullptr) == listed;
    };
    if (!dispatch::waitUntil(shows, kWaitLimit))
        return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string tookText(const std::optional<double>& seconds) {
    return seconds ? fmt::format("{:.0f} ms", *seconds * 1000.0)
                   : fmt::format("not within {:.0f} s", kWaitLimit.count());
}

/// A node's volume and mute as WirePlumber's `wpctl` prints them ("Volume: 0.40
/// [MUTED]"), the node found by its name in `pw-dump`.
struct ToolVolume {
    float volume = 0;
    bool muted = false;
};

std::optional<std::uint32_t> nodeIDNamed(const std::string& nodeName) {
    const auto dump = sessiontools::run(sessiontools::find("pw-dump"), {});
    const auto objects = dump ? audio::pipewire::parseGraphDump(*dump) : std::nullopt;
    if (!objects)
        return std::nullopt;
    for (const QJsonValue object : *objects) {
        const QJsonObject node = object.toObject();
        if (node.value(QStringLiteral("type")).toString() !=
            QStringLiteral("PipeWire:Interface:Node"))
            continue;
        const QJsonObject props =
            node.value(QStringLiteral("info")).toObject().value(QStringLiteral("props")).toObject();
        if (props.value(QStringLiteral("node.name")).toString().toStdString() == nodeName)
            return std::uint32_t(node.value(QStringLiteral("id")).toInt());
    }
    return std::nullopt;
}

std::optional<ToolVolume> toolVolume(std::uint32_t node) {
    const auto printed = sessiontools::run(sessiontools::find("wpctl"),
                                           {QStringLiteral("get-volume"), QString::number(node)});
    if (!printed)
        return std::nullopt;
    static const QRegularExpression line(QStringLiteral("Volume:\\s*([0-9.]+)(\\s*\\[MUTED\\])?"));
    const auto match = line.match(QString::fromUtf8(*printed));
    if (!match.hasMatch())
        return std::nullopt;
    return ToolVolume{match.captured(1).toFloat(), !match.captured(2).isEmpty()};
}

std::string toolText(const std::optional<ToolVolume>& shown) {
    return shown ? fmt::format("{:.2f}{}", shown->volume, shown->muted ? " [MUTED]" : "")
                 : std::string("nothing readable");
}

/// Plays a few cycles of silence on `device`. PipeWire 1.4 applies a volume or mute set on a
/// device node that has never run only at its first cycle, showing the old one meanwhile,
/// to Tavrin and to the desktop alike; the plugged null sink stands for hardware, which has
/// run by the time anyone sets its volume.
void runBriefly(AudioObjectID device) {
    using audio::AudioBufferList;
    using audio::AudioTimeStamp;
    auto& server = audio::AudioServer::current();
    std::atomic<int> cycles{0};
    const audio::AudioDeviceIOProc count =
        [](AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
           AudioBufferList*, const AudioTimeStamp*, void* data) -> audio::OSStatus {
        static_cast<std::atomic<int>*>(data)->fetch_add(1, std::memory_order_relaxed);
        return 0;
    };
    audio::IOProcID id = 0;
    if (server.createIOProc(device, count, &cycles, id) != 0)
        return;
    if (server.startIOProc(device, id) == 0) {
        dispatch::waitUntil([&] { return cycles.load(std::memory_order_relaxed) >= 4; },
                            kWaitLimit);
        server.stopIOProc(device, id);
    }
    server.destroyIOProc(device, id);
}

/// The volume and mute Tavrin writes onto the plugged output, read back by the session's
/// own tools as a desktop shows them.
void checkVolumeAsTheServerShowsIt(SelfCheckReport& report, AudioObjectID device,
                                   const std::string& nodeName) {
    if (!onPipeWire() || sessiontools::find("wpctl").isEmpty() ||
        sessiontools::find("pw-dump").isEmpty()) {
        report.log("   SKIP — a volume and a mute written from Tavrin are read back by the audio "
                   "server's own tools (pw-dump, wpctl), which only a PipeWire session has; "
                   "this machine is the " +
                   audio::AudioServer::current().kindName());
        return;
    }
    runBriefly(device);
    const auto node = nodeIDNamed(nodeName);
    const auto before = node ? toolVolume(*node) : std::nullopt;
    if (!before || !hasSettableVolume(device)) {
        report.check(false, "the plugged device's volume can be written from Tavrin and read by "
                            "wpctl (" +
                                std::string(node ? "" : "pw-dump does not list its node; ") +
                                "wpctl shows " + toolText(before) + "; settable in Tavrin: " +
                                (hasSettableVolume(device) ? "yes" : "no") + ")");
        return;
    }
    // A value the device does not hold yet, so that only Tavrin's write can show it.
    const float wanted = std::fabs(before->volume - 0.4f) < 0.05f ? 0.6f : 0.4f;
    std::optional<ToolVolume> shown;
    const auto showsVolume = [&] {
        shown = toolVolume(*node);
        return shown && std::fabs(shown->volume - wanted) < 0.015f;
    };
    const bool volumeShown =
        setOutputVolume(device, wanted) && dispatch::waitUntil(showsVolume, kWaitLimit);
    report.check(volumeShown, fmt::format("a volume of {:.2f} written from Tavrin reads back from "
                                          "wpctl (it shows {})",
                                          wanted, toolText(shown)));
    for (const bool muted : {!before->muted, before->muted}) {
        const auto showsMute = [&] {
            shown = toolVolume(*node);
            return shown && shown->muted == muted;
        };
        const bool muteShown =
            setOutputMuted(device, muted) && dispatch::waitUntil(showsMute, kWaitLimit);
        report.check(muteShown, std::string(muted ? "a mute" : "an unmute") +
                                    " written from Tavrin reads back from wpctl (it shows " +
                                    toolText(shown) + ")");
    }
}

/// What Tavrin lists of the plugged output is the device whole, not merely its name: its
/// two channels, and on PipeWire the volume the session's own tool shows.
void checkListedWhole(SelfCheckReport& report, AudioObjectID device, const std::string& nodeName) {
    const auto channels = channelCount(device, audio::kScopeOutput);
    const auto volume = outputVolume(device);
    std::optional<ToolVolume> shown;
    if (onPipeWire() && !sessiontools::find("wpctl").isEmpty() &&
        !sessiontools::find("pw-dump").isEmpty())
        if (const auto node = nodeIDNamed(nodeName))
            shown = toolVolume(*node);
    const bool volumeAgrees =
        volume && (!onPipeWire() || (shown && std::fabs(*volume - shown->volume) < 0.015f));
    report.check(channels == 2 && volumeAgrees,
                 fmt::format("the plugged device is listed with its 2 channels and its volume "
                             "(Tavrin lists {} channels and a volume of {}{})",
                             channels, volume ? fmt::format("{:.2f}", *volume) : "none",
                             onPipeWire() ? "; wpctl shows " + toolText(shown) : ""));
}

/// A volume and a mute set by a client outside Tavrin that stays connected (the
/// desktop's slider), through the tool that holds the plugged node: Tavrin's listed
/// device shows each within a second, heard from the daemon, not from a client that
/// comes or goes.
void checkChangesFromOutside(SelfCheckReport& report, PluggedOutput& plugged,
                             AudioObjectID device) {
    if (!onPipeWire() || sessiontools::find("pw-dump").isEmpty()) {
        report.log("   SKIP — a volume and a mute set by another client of the audio server "
                   "(pw-cli), which only a PipeWire session has; this machine is the " +
                   audio::AudioServer::current().kindName());
        return;
    }
    const auto node = nodeIDNamed(plugged.uid());
    if (!node) {
        report.check(false, "a volume set outside Tavrin is shown within a second (pw-dump does "
                            "not list the plugged node)");
        return;
    }
    struct Change {
        std::string props;
        std::string what;
        std::function<bool()> shown;
    };
    // 0.3 on each channel is what a desktop's slider at 67 % writes: Tavrin's volume,
    // like wpctl's, is the cube root of the channels' linear gain.
    const float expected = std::cbrt(0.3f);
    const std::vector<Change> changes = {
        {"{ channelVolumes: [ 0.3, 0.3 ] }", fmt::format("a volume ({:.2f})", expected),
         [&] {
             const auto volume = outputVolume(device);
             return volume && std::fabs(*volume - expected) < 0.01f;
         }},
        {"{ mute: true }", "a mute",
         [&] {
             return isOutputMuted(device) == std::optional(true);
         }},
        {"{ mute: false }", "an unmute",
         [&] {
             return isOutputMuted(device) == std::optional(false);
         }},
    };
    for (const auto& change : changes) {
        const auto since = Clock::now();
        const bool told = plugged.tell(fmt::format("set-param {} Props {}", *node, change.props));
        std::optional<double> after;
        if (told && dispatch::waitUntil(change.shown, kWaitLimit))
            after = std::chrono::duration<double>(Clock::now() - since).count();
        const auto volume = outputVolume(device);
        const auto muted = isOutputMuted(device);
        report.check(told && after && *after <= kNoticeSeconds,
                     fmt::format("{} set outside Tavrin (pw-cli, kept open) is shown within a "
                                 "second ({}; Tavrin shows {}{})",
                                 change.what, told ? tookText(after) : "pw-cli refused it",
                                 volume ? fmt::format("{:.2f}", *volume) : "no volume",
                                 muted.value_or(false) ? " [MUTED]" : ""));
    }
}

} // namespace

void DeviceManagementSelfTest::checkHotPlug(SelfCheckReport& report, const DeviceManager& manager) {
    if (const auto reason = PluggedOutput::unavailableReason(); !reason.empty()) {
        report.log("   SKIP — a device plugged in and pulled out: " + reason);
        return;
    }
    PluggedOutput plugged;
    const bool pluggedIn = plugged.plug();
    const auto pluggedAt = Clock::now();
    if (!pluggedIn) {
        report.check(false, std::string("a device plugged in (") + kPluggedName +
                                ") is listed — the machine refused to plug it in");
        return;
    }
    const auto listedAfter = secondsUntilListed(manager, plugged.uid(), true, pluggedAt);
    report.check(listedAfter && *listedAfter <= kNoticeSeconds,
                 std::string("a device plugged in (") + kPluggedName +
                     ") is listed within a second (" + tookText(listedAfter) + ")");
    if (const AudioOutputDevice* listed = manager.outputDevice(plugged.uid())) {
        checkListedWhole(report, listed->audioDeviceID, plugged.uid());
        checkVolumeAsTheServerShowsIt(report, listed->audioDeviceID, plugged.uid());
        checkChangesFromOutside(report, plugged, listed->audioDeviceID);
    } else {
        report.check(false, "the plugged device is listed with its 2 channels and its volume "
                            "(it is not listed)");
    }
    const auto unpluggedAt = Clock::now();
    const bool unplugged = plugged.unplug();
    const auto goneAfter = secondsUntilListed(manager, plugged.uid(), false, unpluggedAt);
    // Only a device that was listed can be seen to leave.
    report.check(listedAfter && unplugged && goneAfter && *goneAfter <= kNoticeSeconds,
                 std::string("the device pulled out leaves the list within a second (") +
                     (listedAfter ? tookText(goneAfter) : std::string("it was never listed")) +
                     ")");
}

} // namespace tavrin::selfcheck
