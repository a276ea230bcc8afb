/*
 * Turns the audio server's process list into mixer rows, lane plans and lane levels, with tracked_
 * as the one shared store. Listener notices, the grace timer and the poll timer all end in
 * refreshAndRestage(), which reads the processes anew, stages a plan and, while engaged, applies
 * it with its levels. refreshProcesses() is the only place that fills tracked_; publishApps() and
 * lanePlan() derive their results from it. Notices from other threads carry no data across: they
 * post to the main queue, so the state needs no lock.
 */
#include "capture/AppAudioCapture.h"

#include "capture/ProcessObjects.h"

#include <QCollator>
#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <set>
#include <unistd.h>

namespace tavrin {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;

namespace {

using ::tavrin::platform::audio::globalAddress;

// Keeps the joined fields apart: without it, key "ab" with name "c" and key "a" with name "bc"
// would give the same signature.
constexpr char kSignatureSeparator = '\x01';

} // namespace

AppAudioCapture::AppAudioCapture(QObject* parent)
    : QObject(parent)
    , source_(std::make_shared<AppAudioTapSource>())
    , listenerQueue_(std::make_shared<dispatch::SerialQueue>(kListenerQueueName))
    , alive_(std::make_shared<AppAudioCapture*>(this)) {
    // Callbacks hold the token weakly: a strong copy inside one would keep it alive after the
    // destructor resets alive_, and lock() would go on succeeding.
    std::weak_ptr<AppAudioCapture*> weak = alive_;
    source_->setOnModeChanged([weak](AppMixerCaptureMode mode) {
        if (const auto self = weak.lock()) {
            AppAudioCapture* capture = *self;
            dispatch::mainQueue().post([capture, mode] { capture->setModeFromSource(mode); },
                                       capture);
        }
    });
}

// The order matters: the token expires first, so blocks that start later do nothing, and the
// listeners go before the drain, so that no new block is queued behind it.
AppAudioCapture::~AppAudioCapture() {
    alive_.reset();
    rebuildTask_.cancel();
    graceTask_.cancel();
    pollTask_.cancel();
    processListListener_.reset();
    processListeners_.clear();
    // No listener block runs past this point, so none can post for a dead object.
    listenerQueue_->drain();
    // The source is shared and may outlive this object in the hands of whoever got it from
    // setEngaged().
    source_->setOnModeChanged({});
}

void AppAudioCapture::setLevelsProvider(LevelsProvider provider) {
    levelsProvider_ = provider;
    if (!provider) {
        source_->setStagedLevel({});
        return;
    }
    // The lambda owns a copy of the provider and does not capture this, so the source can still
    // ask for levels after the capture is gone. Lanes already running keep their levels until
    // applyLevels() is called.
    source_->setStagedLevel(
        [provider](const std::string& key) { return laneLevel(key, provider); });
}

void AppAudioCapture::setFallbackFactory(AppAudioTapSource::FallbackFactory factory) {
    source_->setFallbackFactory(std::move(factory));
}

// --- Engagement and monitoring -------------------------------------------------------

std::shared_ptr<EngineInputSource> AppAudioCapture::setEngaged(bool engaged,
                                                               CapturePosture posture) {
    if (engaged_ != engaged) {
        engaged_ = engaged;
        Q_EMIT engagedChanged();
    }
    // Must follow the change of engaged_, which isWatching() reads. Disengaging stops the
    // listeners only if neither monitoring nor a live viewer still needs them.
    decideListening();
    if (!engaged)
        return nullptr;
    source_->capturePosture = posture;
    // Needed even after decideListening(): when listening was already on, startListening() returns
    // without a refresh, and the plan would be staged from older data. The plan is only staged
    // here; applyPlan() is left to refreshAndRestage().
    refreshProcesses();
    stageLanePlan();
    if (onMembershipChanged)
        onMembershipChanged();
    return source_;
}

void AppAudioCapture::setMonitoring(bool on) {
    if (monitoring_ == on)
        return;
    monitoring_ = on;
    Q_EMIT monitoringChanged();
    decideListening();
    if (on) {
        refreshProcesses();
        return;
    }
    // Off: the rows shrink to "System / Other", also while engaged (the next refresh of
    // the engaged capture fills them again).
    tracked_.clear();
    publishApps();
}

// Call after any change to monitoring_, engaged_ or liveViewers_. Repeated calls are harmless:
// starting returns early when the list listener exists, and stopping finds nothing left to
// release.
void AppAudioCapture::decideListening() {
    if (isWatching())
        startListening();
    else
        stopListening();
}

// --- Listening -----------------------------------------------------------------------

AudioPropertyListener::Block AppAudioCapture::listenerBlock() {
    std::weak_ptr<AppAudioCapture*> weak = alive_;
    // The arguments are ignored because the pass that follows reads the whole process list again,
    // so one block serves both the list and the running-state listeners.
    return [weak](std::uint32_t, const audio::PropertyAddress*) {
        if (const auto self = weak.lock()) {
            AppAudioCapture* capture = *self;
            dispatch::mainQueue().post([capture] { capture->scheduleRebuild(); }, capture);
        }
    };
}

void AppAudioCapture::startListening() {
    if (processListListener_)
        return;
    auto listener = std::make_unique<AudioPropertyListener>(
        audio::kSystemObject, globalAddress(audio::kPropertyProcessObjectList), listenerQueue_,
        listenerBlock());
    // A listener that failed to register is not kept, so isListening() stays false and the next
    // decideListening() tries again. The refresh below runs either way.
    if (listener->registered())
        processListListener_ = std::move(listener);
    refreshProcesses();
}

// Leaves pollTask_ alone: updatePolling() owns it and follows the viewer count, not the listeners.
void AppAudioCapture::stopListening() {
    processListListener_.reset();
    processListeners_.clear();
    rebuildTask_.cancel();
    rebuildTask_ = {};
    graceTask_.cancel();
    graceTask_ = {};
}

void AppAudioCapture::syncProcessListeners(const std::vector<audio::AudioObjectID>& objects) {
    // refreshProcesses() is public and may run while nothing watches; listeners added then would
    // stay until some later stop.
    if (!isWatching())
        return;
    const std::set<audio::AudioObjectID> present(objects.begin(), objects.end());
    // Only the difference is touched: with listeners on 5 and 7 and objects 7 and 9 present, 5 is
    // dropped, 7 keeps its registration and 9 is added. Silent processes get one too, since it is
    // their start of playback that must be noticed.
    std::erase_if(processListeners_,
                  [&](const auto& entry) { return present.count(entry.first) == 0; });
    for (const auto object : objects) {
        if (object == audio::kUnknownObject || processListeners_.count(object) != 0)
            continue;
        auto listener = std::make_unique<AudioPropertyListener>(
            object, globalAddress(audio::kPropertyProcessIsRunning), listenerQueue_,
            listenerBlock());
        if (listener->registered())
            processListeners_.emplace(object, std::move(listener));
    }
}

// --- Passes --------------------------------------------------------------------------

void AppAudioCapture::scheduleRebuild() {
    // Each notice restarts the wait: notices at 0, 0.1 and 0.3 s give a first pass at about 0.65 s
    // and a second at about 1.35 s. Both passes use the same handle, so a notice between them also
    // replaces the second.
    rebuildTask_.cancel();
    rebuildTask_ = dispatch::mainQueue().postAfter(
        dispatch::Seconds(kDebounceSeconds),
        [this] {
            refreshAndRestage();
            rebuildTask_ = dispatch::mainQueue().postAfter(
                dispatch::Seconds(kSecondPassSeconds), [this] { refreshAndRestage(); }, this);
        },
        this);
}

void AppAudioCapture::scheduleGraceCheck() {
    graceTask_.cancel();
    graceTask_ = {};
    // The check renews itself, as its pass ends in refreshProcesses(), which calls this again. The
    // chain stops once no inactive entry is left.
    const bool anyInactive = std::any_of(tracked_.begin(), tracked_.end(),
                                         [](const auto& entry) { return !entry.second.isActive; });
    if (!anyInactive)
        return;
    graceTask_ = dispatch::mainQueue().postAfter(
        dispatch::Seconds(kGraceSeconds),
        [this] {
            // A refresh made while nothing watches can still arm this timer; its tick then does
            // nothing and the chain ends.
            if (isWatching())
                refreshAndRestage();
        },
        this);
}

void AppAudioCapture::refreshAndRestage() {
    refreshProcesses();
    stageLanePlan();
    if (onMembershipChanged)
        onMembershipChanged();
    // Read after the callback, so a handler that disengages the capture keeps the plan from being
    // applied. Levels follow the plan because they are set per lane, by the plan's keys.
    if (engaged_) {
        source_->applyPlan(lanePlan());
        applyLevels();
    }
}

void AppAudioCapture::stageLanePlan() {
    source_->stagePlan(lanePlan());
}

void AppAudioCapture::refreshProcesses() {
    const double now = dispatch::mainQueue().now();
    const pid_t selfPID = getpid();
    const auto objects = processObjectIDs();
    // Holds silent processes as well, which is how a paused process is told from one that has
    // gone.
    const std::set<audio::AudioObjectID> present(objects.begin(), objects.end());
    // Every playing process of an application joins its row: a program that plays from
    // several processes (a browser's, two instances of one player) is one row whose mute,
    // level, equalizer and routing reach each of them.
    std::map<std::string, std::pair<std::string, std::set<audio::AudioObjectID>>> seen;
    for (const auto object : objects) {
        if (!processIsRunningOutput(object))
            continue;
        const auto pid = processPID(object);
        if (!pid || *pid <= 0 || *pid == selfPID)
            continue;
        const auto application =
            AudioProcessIdentity::make(object, *pid, selfPID).resolvedApplication();
        if (!application)
            continue;
        const auto& [key, name] = *application;
        auto& entry = seen[key];
        // The first playing process in list order names the row; later ones only add their object.
        if (entry.second.empty())
            entry.first = name;
        entry.second.insert(object);
    }
    for (auto& [key, entry] : seen) {
        Tracked& tracked = tracked_[key];
        // A process that paused keeps its place while it exists, so its return changes
        // no plan; one that is gone leaves it.
        std::erase_if(tracked.objects,
                      [&](audio::AudioObjectID object) { return present.count(object) == 0; });
        tracked.objects.insert(entry.second.begin(), entry.second.end());
        tracked.name = std::move(entry.first);
        tracked.bundleID = key;
        tracked.lastActive = now;
        tracked.isActive = true;
    }
    for (auto it = tracked_.begin(); it != tracked_.end();) {
        // Applications seen in this pass were stamped above. The others age: one last active at
        // 10.0 s is still kept at 14.0 s, since the comparison is strict, and goes at the first
        // pass after that.
        if (seen.count(it->first) != 0) {
            ++it;
        } else if (now - it->second.lastActive > kRemovalSeconds) {
            it = tracked_.erase(it);
        } else {
            it->second.isActive = false;
            ++it;
        }
    }
    syncProcessListeners(objects);
    publishApps();
    scheduleGraceCheck();
}

// The pointers refer to entries inside tracked_, so use the result before anything is erased from
// the map.
std::vector<const std::pair<const std::string, AppAudioCapture::Tracked>*>
AppAudioCapture::sortedTracked(bool activeFirst) const {
    std::vector<const std::pair<const std::string, Tracked>*> entries;
    for (const auto& entry : tracked_)
        entries.push_back(&entry);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Being stable, the sort leaves equal names in the map's key order, so the result does not
    // vary between passes.
    std::stable_sort(entries.begin(), entries.end(), [&](const auto* a, const auto* b) {
        if (activeFirst && a->second.isActive != b->second.isActive)
            return a->second.isActive;
        return collator.compare(QString::fromStdString(a->second.name),
                                QString::fromStdString(b->second.name)) < 0;
    });
    return entries;
}

void AppAudioCapture::publishApps() {
    const auto sorted = sortedTracked(true);
    std::vector<std::string> signature;
    for (const auto* entry : sorted)
        signature.push_back(entry->first + kSignatureSeparator + entry->second.name +
                            kSignatureSeparator + (entry->second.isActive ? "true" : "false"));
    // The signature is an empty optional before the first call, which differs from an empty list,
    // so the first publish goes out even with no applications. The icon is not part of it: a
    // changed icon alone publishes nothing.
    if (publishedSignature_ == signature)
        return;
    publishedSignature_ = signature;

    std::vector<MixerApp> rows;
    for (const auto* entry : sorted) {
        MixerApp row;
        row.key = entry->first;
        row.name = entry->second.name;
        row.bundleID = entry->second.bundleID;
        if (entry->second.bundleID)
            if (const auto apps = runningApplications(*entry->second.bundleID); !apps.empty())
                row.icon = apps.front().iconName;
        row.isActive = entry->second.isActive;
        rows.push_back(std::move(row));
    }
    MixerApp other;
    other.key = kSystemOtherKey;
    other.name = QCoreApplication::translate("AppAudioCapture", "System / Other").toStdString();
    other.icon = kSystemSymbol;
    other.isSystemBucket = true;
    other.isActive = true;
    rows.push_back(std::move(other));
    // Replaced before the signal, so that handlers calling apps() read the new rows.
    apps_ = std::move(rows);
    Q_EMIT appsChanged();
}

std::vector<LanePlan> AppAudioCapture::lanePlan() const {
    std::vector<LanePlan> plan;
    // Activity is left out of the order, so an application that pauses or resumes does not move
    // its lane.
    for (const auto* entry : sortedTracked(false))
        plan.push_back(
            {entry->first, {entry->second.objects.begin(), entry->second.objects.end()}});
    // Filled in place: GCC 12 misreads the copy of a braced temporary's key at -O3.
    plan.emplace_back().key = kSystemOtherKey;
    return plan;
}

// --- Levels --------------------------------------------------------------------------

void AppAudioCapture::applyLevels() {
    if (!levelsProvider_)
        return;
    // One snapshot serves all lanes, so they cannot mix two states of the store.
    const AppMixerState state = levelsProvider_();
    for (const auto& lane : lanePlan()) {
        const auto it = state.levels.find(QString::fromStdString(lane.key));
        const AppLevel& level = it != state.levels.end() ? it->second : AppLevel::defaultLevel();
        source_->setLaneGain(level.isMuted ? 0.0f : float(level.volume), lane.key);
        source_->setLaneEQ(level.eq.gainsDB, lane.key, level.eq.preampDB);
    }
}

AppAudioTapSource::LaneLevel AppAudioCapture::laneLevel(const std::string& key,
                                                        const LevelsProvider& provider) {
    const AppMixerState state = provider ? provider() : AppMixerState{};
    const auto it = state.levels.find(QString::fromStdString(key));
    const AppLevel& level = it != state.levels.end() ? it->second : AppLevel::defaultLevel();
    // Muting leaves the stored volume as it is: a volume of 0.8 gives 0 while muted and 0.8 again
    // afterwards.
    return {level.isMuted ? 0.0f : float(level.volume), level.eq};
}

// --- Viewers and polling -------------------------------------------------------------

void AppAudioCapture::addLiveViewer() {
    const bool wasWatching = isWatching();
    ++liveViewers_;
    Q_EMIT liveViewersChanged();
    // Only the step from unwatched to watched refreshes at once; otherwise the new viewer sees the
    // current rows until the next pass.
    if (!wasWatching) {
        decideListening();
        refreshProcesses();
    }
    updatePolling();
}

void AppAudioCapture::removeLiveViewer() {
    // A removal without a matching add stops at zero and emits no count change.
    const int next = std::max(0, liveViewers_ - 1);
    if (next != liveViewers_) {
        liveViewers_ = next;
        Q_EMIT liveViewersChanged();
    }
    updatePolling();
    if (!isWatching()) {
        decideListening();
        tracked_.clear();
        publishApps();
    }
}

void AppAudioCapture::updatePolling() {
    // A valid, uncancelled handle means the loop is running, so a second viewer does not start
    // another one.
    const bool polling = pollTask_.isValid() && !pollTask_.isCancelled();
    if (!polling && liveViewers_ > 0) {
        schedulePoll();
    } else if (polling && liveViewers_ < 1) {
        pollTask_.cancel();
        pollTask_ = {};
    }
}

void AppAudioCapture::schedulePoll() {
    pollTask_ = dispatch::mainQueue().postAfter(
        dispatch::Seconds(kPollSeconds),
        [this] {
            // If this pass leads a callback to remove the last viewer, updatePolling() empties
            // pollTask_ and the check below ends the loop.
            if (isWatching())
                refreshAndRestage();
            // The next pass counts from the end of this one.
            if (pollTask_.isValid() && !pollTask_.isCancelled())
                schedulePoll();
        },
        this);
}

// --- Mode ----------------------------------------------------------------------------

void AppAudioCapture::setModeFromSource(AppMixerCaptureMode mode) {
    // A repeated report of the same mode emits no signal but still reaches the callback.
    if (mode_ != mode) {
        mode_ = mode;
        Q_EMIT modeChanged();
    }
    if (onModeChanged)
        onModeChanged(mode);
}

// --- Self-check ----------------------------------------------------------------------

AppAudioTapSource&
AppAudioCapture::installTestPlan(const std::vector<audio::AudioObjectID>& objects) {
    std::vector<LanePlan> plan;
    for (std::size_t i = 0; i < objects.size(); ++i)
        plan.push_back({"test." + std::to_string(i), {objects[i]}});
    plan.push_back({kSystemOtherKey, {}});
    // Goes to the same staging call as lanePlan(), so a later refreshAndRestage() or engagement
    // stages the real plan in turn.
    source_->stagePlan(std::move(plan));
    return *source_;
}

} // namespace tavrin

#include "moc_AppAudioCapture.cpp"
