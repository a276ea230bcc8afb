// The routing engine's plans: links between virtual devices, lanes, monitors and the
// master feed, and the standard predicates over the audio server.
#include "capture/ProcessObjects.h"
#include "devices/AudioProperties.h"
#include "routing/RoutingDriverSlots.h"
#include "routing/RoutingEngine.h"

#include <algorithm>
#include <map>
#include <set>

namespace tavrin {

namespace audio = platform::audio;

namespace {

// Turns configured virtual devices into plans that a routing unit can open, and puts into
// sentences what could not be honoured. resolveVirtualInputs works on the whole device list, since
// it replaces links between virtual devices with slot UIDs that lanes can treat like other inputs;
// the links it refuses are handed to sourceProblems by index. lanes, monitorPlans and
// masterFeedPlan each reduce one device to a bounded plan, and the first two ask about the audio
// server just through the predicates they are given. The functions at the end answer such
// questions from the live audio server, and sourceProblems calls them directly.
constexpr int kMaxLanes = 32;
constexpr int kMaxMonitorPlans = 8;
constexpr int kMaxLaneChannels = 8;
// A link to another virtual device is stored as an input device whose UID is this prefix followed
// by the target's UUID. The prefix is what tells such a link from a real input throughout this
// code.
const QString kVirtualPrefix = QString::fromLatin1(RoutingSourceKind::virtualDevicePrefix);

// Rows beyond the limit are cut, but a shorter matrix is returned as it is, without padding: 6
// rows with a limit of 2 give 2, and 1 row stays 1. The limit must not be negative, or the end
// iterator would fall before the beginning; both callers pass at least 1.
ChannelMatrix firstRows(const ChannelMatrix& matrix, int rows) {
    return ChannelMatrix(matrix.begin(),
                         matrix.begin() + std::min<std::ptrdiff_t>(matrix.size(), rows));
}

/// The UUID after the prefix in its 36-character form, or nothing.
std::optional<QUuid> linkedDeviceID(const QString& uid) {
    if (!uid.startsWith(kVirtualPrefix))
        return std::nullopt;
    const QString rest = uid.mid(kVirtualPrefix.size());
    // QUuid also parses the braced form, which is 38 characters long, so the length test is what
    // limits links to a single spelling.
    if (rest.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(rest);
    // fromString reports text it cannot parse as a null UUID, so this test also catches 36
    // characters that are not a UUID.
    if (id.isNull())
        return std::nullopt;
    return id;
}

/// Whether `from` is reachable from `start` in `edges` (start itself included).
bool reaches(const std::map<QUuid, std::set<QUuid>>& edges, const QUuid& start, const QUuid& from) {
    // The visited set keeps the walk finite even if the edges contain a cycle, and expands a
    // device reached by two paths just once.
    std::set<QUuid> visited;
    std::vector<QUuid> pending{start};
    while (!pending.empty()) {
        const QUuid at = pending.back();
        pending.pop_back();
        if (at == from)
            return true;
        if (!visited.insert(at).second)
            continue;
        if (const auto it = edges.find(at); it != edges.end())
            pending.insert(pending.end(), it->second.begin(), it->second.end());
    }
    return false;
}

} // namespace

// Links are accepted one by one in device and source order, so of the links that would form a loop
// the last one met is refused. A refused source keeps its prefixed UID, which lanes skips. The
// enabled flag is not consulted here, so a disabled link is resolved too and its edge counts in
// the loop test.
std::vector<VirtualDevice>
RoutingEngine::resolveVirtualInputs(const std::vector<VirtualDevice>& devices,
                                    std::vector<DroppedLink>* dropped) {
    std::map<QUuid, const VirtualDevice*> byID;
    // emplace keeps the first device when an identifier repeats. The pointers refer to the
    // caller's vector, which is not changed during the call.
    for (const auto& d : devices)
        byID.emplace(d.id, &d);
    // An edge runs from the device that takes sound to the device it takes it from, and is added
    // just for links that were accepted.
    std::map<QUuid, std::set<QUuid>> edges;
    std::vector<VirtualDevice> result = devices;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& device = devices[i];
        for (std::size_t s = 0; s < device.sources.size(); ++s) {
            const auto& kind = device.sources[s].kind;
            if (kind.kind() != RoutingSourceKind::Case::inputDevice ||
                !kind.uid().startsWith(kVirtualPrefix))
                continue;
            const auto target = linkedDeviceID(kind.uid());
            // The indices refer to the input list, so a reader of the dropped links must use that
            // same list in the same order. The target is empty when the UID held no valid UUID.
            const auto drop = [&](DroppedLink::Reason reason) {
                if (dropped)
                    dropped->push_back({i, s, reason, target});
            };
            // This test must come before the loop test, because reaches counts its start as
            // reached and would report a self link as a loop.
            if (target && *target == device.id) {
                drop(DroppedLink::Reason::itself);
                continue;
            }
            const auto it = target ? byID.find(*target) : byID.end();
            if (it == byID.end()) {
                drop(DroppedLink::Reason::unknownDevice);
                continue;
            }
            const auto slot = it->second->driverSlot;
            const auto slotUID = slot ? RoutingDriverSlots::slotUID(*slot) : std::nullopt;
            if (!slotUID) {
                drop(DroppedLink::Reason::noSlot);
                continue;
            }
            // Linking would close a loop when the target already reaches this device.
            if (reaches(edges, *target, device.id)) {
                drop(DroppedLink::Reason::loop);
                continue;
            }
            edges[device.id].insert(*target);
            result[i].sources[s].kind =
                RoutingSourceKind::inputDevice(QString::fromStdString(*slotUID));
        }
    }
    return result;
}

// The index must be the position this device had in the list given to resolveVirtualInputs, and
// the sources must be in the same order, because dropped links are matched by those two numbers.
// Disabled sources and monitors produce no sentence.
std::vector<RoutingEngine::Problem>
RoutingEngine::sourceProblems(const VirtualDevice& configured, std::size_t index,
                              const std::vector<VirtualDevice>& all,
                              const std::vector<DroppedLink>& dropped) const {
    const auto nameOf = [&](const std::optional<QUuid>& id) {
        for (const auto& d : all)
            if (id && d.id == *id)
                return d.name;
        return QString();
    };
    std::vector<Problem> result;
    for (std::size_t s = 0; s < configured.sources.size(); ++s) {
        const auto& source = configured.sources[s];
        if (!source.isEnabled)
            continue;
        const auto add = [&](QString sentence) {
            result.push_back({configured.id, source.id, {}, std::move(sentence)});
        };
        const auto link = std::find_if(dropped.begin(), dropped.end(), [&](const DroppedLink& l) {
            return l.device == index && l.source == s;
        });
        if (link != dropped.end()) {
            const QString target = nameOf(link->target);
            switch (link->reason) {
            case DroppedLink::Reason::itself:
                add(tr("“%1” cannot take its own sound as a source.").arg(configured.name));
                break;
            case DroppedLink::Reason::unknownDevice:
                add(tr("“%1” takes sound from a virtual device that no longer exists.")
                        .arg(configured.name));
                break;
            case DroppedLink::Reason::noSlot:
                // The two-argument form of arg fills both places in one pass, so a device name
                // that itself contains “%2” is not expanded again.
                add(tr("“%1” cannot take sound from “%2”, which has no slot.")
                        .arg(configured.name, target));
                break;
            case DroppedLink::Reason::loop:
                add(tr("“%1” cannot take sound from “%2”: that would close a loop.")
                        .arg(configured.name, target));
                break;
            }
            // A dropped link has had its sentence, so the checks on the source's kind are skipped
            // and it is reported once.
            continue;
        }
        switch (source.kind.kind()) {
        case RoutingSourceKind::Case::inputDevice:
            // A UID that still has the prefix here belongs to a link that was not dropped. It
            // names no audio server device, so looking it up would report a working link as
            // disconnected.
            if (!source.kind.uid().startsWith(kVirtualPrefix) &&
                !deviceHasInput(source.kind.uid().toStdString()))
                add(tr("“%1” cannot hear the input device “%2”: it is not connected.")
                        .arg(configured.name, source.kind.uid()));
            break;
        case RoutingSourceKind::Case::app:
            if (liveProcessObjects(source.kind.bundleID().toStdString()).empty())
                add(tr("“%1” cannot hear the application “%2”: it is not running.")
                        .arg(configured.name, source.kind.bundleID()));
            break;
        case RoutingSourceKind::Case::systemOther:
        case RoutingSourceKind::Case::passThru:
        case RoutingSourceKind::Case::masterMix:
        case RoutingSourceKind::Case::unknown:
            break;
        }
    }
    for (const auto& monitor : configured.monitors)
        if (monitor.isEnabled && !monitor.deviceUID.isEmpty() &&
            !isUsableMonitorDevice(monitor.deviceUID.toStdString()))
            result.push_back({configured.id,
                              {},
                              monitor.id,
                              tr("“%1” cannot play on “%2”: the output device is not available.")
                                  .arg(configured.name, monitor.deviceUID)});
    return result;
}

// Sources that cannot be opened now are left out silently; sourceProblems is where they are
// explained. An empty predicate or lookup counts as a no, so it yields no hardware lanes or no
// taps.
std::vector<RoutingLane> RoutingEngine::lanes(const VirtualDevice& device,
                                              const ProcessObjectsLookup& processObjects,
                                              const DevicePredicate& hasInput) {
    std::vector<RoutingLane> hardware;
    std::vector<RoutingLane> taps;
    std::optional<RoutingLane> global;
    for (const auto& source : device.sources) {
        if (!source.isEnabled)
            continue;
        // The count is held between 1 and 8 and the matrix is cut to match: a source with 12
        // channels gets 8 and at most 8 rows, and one with 0 gets 1.
        const int width = std::clamp(source.channelCount, 1, kMaxLaneChannels);
        const ChannelMatrix matrix = firstRows(source.routing, width);
        switch (source.kind.kind()) {
        case RoutingSourceKind::Case::app: {
            const std::string bundleID = source.kind.bundleID().toStdString();
            auto objects = processObjects ? processObjects(bundleID) : std::vector<std::uint32_t>{};
            if (objects.empty())
                break;
            taps.push_back({source.id, bundleID, width, matrix,
                            RoutingLane::Backing::processTap(std::move(objects))});
            break;
        }
        case RoutingSourceKind::Case::inputDevice: {
            const QString uid = source.kind.uid();
            // A prefix left at this point means the link was not resolved to a slot, so there is
            // no device to open.
            if (uid.startsWith(kVirtualPrefix))
                break;
            const std::string text = uid.toStdString();
            if (!hasInput || !hasInput(text))
                break;
            hardware.push_back(
                {source.id, text, width, matrix, RoutingLane::Backing::hardwareInput(text)});
            break;
        }
        case RoutingSourceKind::Case::systemOther:
            // One global tap serves the device: the first enabled source of this kind supplies its
            // width and matrix, and later ones are ignored.
            if (!global)
                global = RoutingLane{source.id, "system-other", width, matrix,
                                     RoutingLane::Backing::globalExceptTap()};
            break;
        case RoutingSourceKind::Case::passThru:
        case RoutingSourceKind::Case::masterMix:
        case RoutingSourceKind::Case::unknown:
            break;
        }
    }
    // Lanes are ordered hardware first, then taps, then the global tap, whatever the order of the
    // sources. Within the first two groups the source order is kept.
    std::vector<RoutingLane> result = std::move(hardware);
    result.insert(result.end(), taps.begin(), taps.end());
    if (global)
        result.push_back(*global);
    // The cut falls at the end, so the global tap goes first, then the last process taps. With 30
    // hardware lanes, 4 taps and the global one, 30 hardware lanes and 2 taps remain.
    if (result.size() > std::size_t(kMaxLanes))
        result.resize(std::size_t(kMaxLanes));
    return result;
}

// Each output device is planned once: when two monitors name the same UID, the first enabled one
// supplies the routing. At most 8 plans are kept, in the configured order.
std::vector<RoutingMonitorPlan> RoutingEngine::monitorPlans(const VirtualDevice& device,
                                                            const DevicePredicate& isUsable) {
    std::set<std::string> seen;
    std::vector<RoutingMonitorPlan> plans;
    for (const auto& monitor : device.monitors) {
        const std::string uid = monitor.deviceUID.toStdString();
        if (!monitor.isEnabled || uid.empty() || seen.count(uid) > 0)
            continue;
        if (!isUsable || !isUsable(uid))
            continue;
        seen.insert(uid);
        plans.push_back({monitor.id, uid, monitor.routing});
    }
    if (plans.size() > std::size_t(kMaxMonitorPlans))
        plans.resize(std::size_t(kMaxMonitorPlans));
    return plans;
}

// The first enabled master mix source decides and later ones are ignored. The feed is mono or
// stereo: a channel count of 1 or less gives 1, and 6 gives 2, with the matrix cut to as many
// rows.
std::optional<RoutingMasterFeedPlan> RoutingEngine::masterFeedPlan(const VirtualDevice& device,
                                                                   double chainRate) {
    for (const auto& source : device.sources) {
        if (!source.isEnabled || source.kind.kind() != RoutingSourceKind::Case::masterMix)
            continue;
        const int channels = source.channelCount < 2 ? 1 : 2;
        return RoutingMasterFeedPlan{source.id, firstRows(source.routing, channels), channels,
                                     chainRate};
    }
    return std::nullopt;
}

// One bundle identifier can match several process objects, so all matches are returned. Objects
// without a readable identifier are passed over, and an empty result is what sourceProblems
// reports as not running.
std::vector<std::uint32_t> RoutingEngine::liveProcessObjects(const std::string& bundleID) {
    std::vector<std::uint32_t> objects;
    for (const auto object : processObjectIDs())
        if (const auto id = processBundleID(object); id && *id == bundleID)
            objects.push_back(object);
    return objects;
}

bool RoutingEngine::deviceHasInput(const std::string& uid) {
    const auto device = deviceID(uid);
    return device && channelCount(*device, audio::kScopeInput) > 0;
}

// Having output channels is not enough: a device that counts as virtual is refused as a monitor.
bool RoutingEngine::isUsableMonitorDevice(const std::string& uid) {
    const auto device = deviceID(uid);
    return device && channelCount(*device, audio::kScopeOutput) > 0 && !isVirtualDevice(*device);
}

} // namespace tavrin
