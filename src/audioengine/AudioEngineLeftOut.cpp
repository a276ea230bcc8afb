// The applications the system tap's leg leaves out: each plays on an output of its own.
// The leg is a global tap that hears every process but Tavrin, and mutes them where they
// play; a sent application heard there would play in the main mix as well as on its own
// output, whatever its row in the app mixer says, as the rows are not that leg.
#include "audioengine/AudioEngine.h"
#include "audioengine/detail/Addresses.h"
#include "audioengine/detail/EngineLog.h"
#include "capture/SystemTapCaptureSource.h"
#include "devices/AudioPropertyListener.h"

#include <QPointer>
#include <algorithm>

namespace tavrin {

namespace audio = platform::audio;
using detail::engineLog;
using detail::global;

namespace {
/// A switch under way builds its leg from the set as it was: looked at again this soon.
constexpr double kLeaveOutRetrySeconds = 0.1;
} // namespace

void AudioEngine::setApplicationsLeftOut(std::set<std::string> bundleIDs) {
    if (bundleIDs == applicationsLeftOut_)
        return;
    applicationsLeftOut_ = std::move(bundleIDs);
    if (applicationsLeftOut_.empty()) {
        leftOutProcessesListener_.reset();
    } else if (!leftOutProcessesListener_) {
        // A process of a sent application that starts later is left out too.
        const QPointer<AudioEngine> self(this);
        auto listener = std::make_unique<AudioPropertyListener>(
            audio::kSystemObject, global(audio::kPropertyProcessObjectList), listenerQueue_,
            [self](std::uint32_t, const audio::PropertyAddress*) {
                platform::dispatch::mainQueue().post([self] {
                    if (self)
                        self->leaveApplicationsOut();
                });
            });
        if (listener->registered())
            leftOutProcessesListener_ = std::move(listener);
    }
    leaveApplicationsOut();
}

void AudioEngine::leaveApplicationsOut() {
    leaveOutRetry_.cancel();
    // A bridge of someone else's leg (a measurement, a self-check) is not the main mix.
    const auto* leg = dynamic_cast<const SystemTapCaptureSource*>(inputSource_.get());
    if (!status_.isRunning() || !ownsUserAudio_ || leg == nullptr ||
        leg->role() != SystemTapCaptureSource::Role::capture)
        return;
    // A process of theirs that has gone is heard by no tap: only a new one needs a new tap.
    const auto& built = leg->processesLeftOut();
    const auto now = SystemTapCaptureSource::processesOf(applicationsLeftOut_);
    if (leg->applicationsLeftOut() == applicationsLeftOut_ &&
        std::all_of(now.begin(), now.end(), [&](audio::AudioObjectID process) {
            return std::find(built.begin(), built.end(), process) != built.end();
        }))
        return;
    if (isReconfiguring_ || startingSource_ || handOverSource_) {
        leaveOutRetry_ = platform::dispatch::mainQueue().postAfter(
            platform::dispatch::Seconds(kLeaveOutRetrySeconds), [this] { leaveApplicationsOut(); },
            this);
        return;
    }
    engineLog().info("The system tap's leg is built again to leave out {} application(s) played "
                     "on outputs of their own.",
                     applicationsLeftOut_.size());
    reroute(RerouteReason::inputSourceChanged);
}

} // namespace tavrin
