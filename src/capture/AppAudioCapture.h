#pragma once

#include "capture/AppAudioTapSource.h"
#include "capture/AppMixerCaptureMode.h"
#include "capture/LanePlan.h"
#include "capture/MixerApp.h"
#include "devices/AudioPropertyListener.h"
#include "engine/realtime/CapturePosture.h"
#include "platform/dispatch/Dispatch.h"
#include "state/AppMixerState.h"

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrin {

/// The model behind the app mixer. It watches the audio server's process objects, keeps
/// the applications that play audio (or stopped less than 4 s ago), publishes them as
/// rows followed by the fixed "System / Other" row (one row per application, however many
/// of its processes play), turns them into the lane plan of
/// the per-application tap source it owns, and pushes each application's stored
/// volume, mute and equalizer into that source's lanes.
///
/// Listening (the process list and every process's running state) is on while the app
/// mixer is switched on (`monitoring`), its source is the engine's capture leg
/// (`engaged`) or a page shows the list (a live viewer): the list and its count follow
/// the applications whether or not per-app volume is on. A burst of notices gives two passes, 0.35
/// s after the last one and 0.7 s after that; an application that fell silent is re-examined every
/// second until it plays again or is dropped; while a page watches, the list is refreshed every
/// second. Times come from the main queue's clock.
///
/// Threading: every member on the main thread. Listener blocks run on the serial queue
/// "com.quarrowhill.tavrin.appmixer-listeners" and only post to the main thread; the
/// tap source's mode reports may come from any thread and are posted likewise. Delayed
/// work is guarded by this object: it never runs after it is gone.
class AppAudioCapture final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int liveViewers READ liveViewers NOTIFY liveViewersChanged)
    Q_PROPERTY(bool monitoring READ isMonitoring NOTIFY monitoringChanged)
    Q_PROPERTY(bool engaged READ isEngaged NOTIFY engagedChanged)

public:
    static constexpr double kRemovalSeconds = 4.0;
    static constexpr double kDebounceSeconds = 0.35;
    static constexpr double kSecondPassSeconds = 0.7;
    static constexpr double kGraceSeconds = 1.0;
    static constexpr double kPollSeconds = 1.0;
    static constexpr const char* kSystemOtherKey = LanePlan::systemOtherKey;
    static constexpr const char* kSystemSymbol = "speaker.wave.2.fill";
    static constexpr const char* kListenerQueueName = "com.quarrowhill.tavrin.appmixer-listeners";

    using LevelsProvider = std::function<AppMixerState()>;

    explicit AppAudioCapture(QObject* parent = nullptr);
    ~AppAudioCapture() override;

    /// The rows: empty before the first publish, then always ending with "System / Other".
    const std::vector<MixerApp>& apps() const { return apps_; }
    AppMixerCaptureMode mode() const { return mode_; }
    AppAudioTapSource& source() { return *source_; }
    const std::shared_ptr<AppAudioTapSource>& sharedSource() const { return source_; }
    int liveViewers() const { return liveViewers_; }
    bool isMonitoring() const { return monitoring_; }
    /// Whether the applications are followed at all (see above).
    bool isWatching() const { return monitoring_ || engaged_ || liveViewers_ > 0; }
    bool isEngaged() const { return engaged_; }
    bool isListening() const { return processListListener_ != nullptr; }
    std::size_t processListenerCount() const { return processListeners_.size(); }

    /// Installs the provider of the stored levels and, as the tap source's staged
    /// level, the same provider through laneLevel().
    void setLevelsProvider(LevelsProvider provider);
    /// Makes the tap source's fallback leg (the engine's factory for a posture).
    void setFallbackFactory(AppAudioTapSource::FallbackFactory factory);
    /// Called each time a new lane plan has been staged.
    std::function<void()> onMembershipChanged;
    /// Called with every mode the tap source reports, after `mode` is updated.
    std::function<void(AppMixerCaptureMode)> onModeChanged;

    /// Whether the tap source is (about to be) the engine's capture leg; returns it when
    /// engaged, else null. Never starts, stops or rebuilds it.
    std::shared_ptr<EngineInputSource> setEngaged(bool engaged, CapturePosture posture);
    void setMonitoring(bool on);
    void refreshProcesses();
    /// Every tracked application by name, then the reserved lane.
    std::vector<LanePlan> lanePlan() const;
    /// Pushes every lane's gain (0 when muted) and equalizer to the tap source.
    void applyLevels();
    /// The level a key starts at: 0 when muted, else its volume; the default level when
    /// the stored state has none for it.
    static AppAudioTapSource::LaneLevel laneLevel(const std::string& key,
                                                  const LevelsProvider& provider);
    /// Hear only the soloed applications while any is soloed (not stored).
    void setSolo(const std::string& key, bool soloed) { source_->setLaneSolo(key, soloed); }

    void addLiveViewer();
    void removeLiveViewer();

    /// Self-check hook: stages one lane per object ("test.0", "test.1", …) and the
    /// reserved lane; touches neither the rows nor a running plan.
    AppAudioTapSource& installTestPlan(const std::vector<platform::audio::AudioObjectID>& objects);

Q_SIGNALS:
    void appsChanged();
    void modeChanged();
    void liveViewersChanged();
    void monitoringChanged();
    void engagedChanged();

private:
    struct Tracked {
        /// Every process of the application seen playing that still exists: each one is
        /// tapped, muted and leveled with its row.
        std::set<platform::audio::AudioObjectID> objects;
        std::string name;
        std::optional<std::string> bundleID;
        double lastActive = 0;
        bool isActive = false;
    };

    void decideListening();
    void startListening();
    void stopListening();
    void syncProcessListeners(const std::vector<platform::audio::AudioObjectID>& objects);
    AudioPropertyListener::Block listenerBlock();
    void publishApps();
    void stageLanePlan();
    void scheduleRebuild();
    void scheduleGraceCheck();
    void refreshAndRestage();
    void updatePolling();
    void schedulePoll();
    void setModeFromSource(AppMixerCaptureMode mode);
    /// Tracked entries sorted by name (case-insensitive, locale-aware); `activeFirst`
    /// puts those seen playing before the others.
    std::vector<const std::pair<const std::string, Tracked>*> sortedTracked(bool activeFirst) const;

    std::vector<MixerApp> apps_;
    AppMixerCaptureMode mode_ = AppMixerCaptureMode::inactive;
    std::shared_ptr<AppAudioTapSource> source_;
    std::map<std::string, Tracked> tracked_;
    std::unique_ptr<AudioPropertyListener> processListListener_;
    std::map<platform::audio::AudioObjectID, std::unique_ptr<AudioPropertyListener>>
        processListeners_;
    std::shared_ptr<platform::dispatch::SerialQueue> listenerQueue_;
    /// Lets listener blocks and mode reports on other threads see that this is gone.
    std::shared_ptr<AppAudioCapture*> alive_;
    platform::dispatch::CancelHandle rebuildTask_;
    platform::dispatch::CancelHandle graceTask_;
    platform::dispatch::CancelHandle pollTask_;
    int liveViewers_ = 0;
    std::optional<std::vector<std::string>> publishedSignature_;
    bool engaged_ = false;
    bool monitoring_ = false;
    LevelsProvider levelsProvider_;
};

} // namespace tavrin
