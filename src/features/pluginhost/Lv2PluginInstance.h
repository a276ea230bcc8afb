#pragma once

#include "features/pluginhost/Lv2StateReader.h"
#include "features/pluginhost/Lv2World.h"
#include "features/pluginhost/PluginInstance.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <lv2/core/lv2.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavrin {

namespace detail {
class Lv2UridMap;
}

/// One control port as a parameter editor shows it, read from the plug-in's Turtle data
/// when the instance is made. A plain value; any thread.
struct Lv2ControlPort {
    /// The port's index in the plug-in (what a plug-in's own UI addresses it by).
    std::uint32_t index = 0;
    QString symbol;
    QString name;
    bool isInput = true;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    bool toggled = false;
    bool integer = false;
    bool logarithmic = false;
    /// The unit's symbol ("dB", "Hz", "ms"); empty when the port names none.
    QString unit;
    /// Labelled values; with `enumeration` they are the only values the port takes.
    std::vector<std::pair<float, QString>> scalePoints;
    bool enumeration = false;

    bool operator==(const Lv2ControlPort&) const = default;
};

/// One hosted LV2 effect behind the stage's PluginInstance seam: a stereo plug-in as
/// one lilv instance, a mono one as two (dual mono). It gives the plug-in the features
/// hosts are expected to give: URID map and unmap, options (sample rate, nominal,
/// minimum and maximum block length) with bounded block length, log, state make-path
/// and map-path, and the worker (a thread of its own; requests and responses cross
/// through lock-free rings).
///
/// The sample rate is fixed when an LV2 plug-in is instantiated: setUp() at another
/// rate is refused, and the host makes a new instance at that rate and carries the
/// state over (saveState() of the old one, restoreState() into the new one).
///
/// State: saveState() gives the plug-in's state (its control values and whatever its
/// state interface stores) as Turtle text, or for dual mono one such text per instance
/// (each side keeps its own); restoreState() applies such a record to this same
/// instance, and a single text to every side. A restore never overlaps a render call: render()
/// enters through an atomic gate that restoreState() closes first; a render that finds it closed
/// passes its block through unchanged. Nor does it overlap activation: setUp() waits for it,
/// while tearDown() (as when quitting) does not, and leaves the deactivation to the save or
/// restore under way.
///
/// Threading: create() (which connects the ports), saveState(), restoreState() and the
/// destructor use the lilv world, so they run on the host's plug-in thread (the one
/// thread that owns the world: lilv counts a plug-in library's users without a lock, and
/// an instance freed elsewhere while another is made can unload the library under it);
/// setUp() and tearDown() on the main thread while the stage does not render the
/// instance; setControl() and control() from any thread; render() on the render thread.
/// render() takes no lock, allocates nothing and makes no system call.
class Lv2PluginInstance final : public PluginInstance {
public:
    /// Where a plug-in runs: the world it is found in, the host's URID table, the
    /// folder in which it may create files (state make-path) and the folders the files a
    /// restored state names must be in (detail::unsafeStatePath()), besides the plug-in's
    /// own bundle.
    struct Context {
        std::shared_ptr<Lv2World> world;
        std::shared_ptr<detail::Lv2UridMap> urids;
        QString filesDirectory;
        QStringList stateFileFolders{};
    };

    /// Status of a render while the plug-in could not be instantiated again.
    static constexpr std::int32_t kNotInstantiatedStatus = -10867;
    /// Status of a setUp() for blocks longer than kMaxFrames.
    static constexpr std::int32_t kTooManyFramesStatus = -10874;
    /// The longest block an instance renders (its ports' own buffers are this long).
    static constexpr std::int32_t kMaxFrames = 8192;

    /// Instantiates `uri` at `sampleRate`; null with `error` set (a sentence) when the
    /// plug-in is unknown, cannot be hosted or fails to instantiate.
    static std::unique_ptr<Lv2PluginInstance> create(const Context& context, const QString& uri,
                                                     double sampleRate, QString* error);
    ~Lv2PluginInstance() override;
    Lv2PluginInstance(const Lv2PluginInstance&) = delete;
    Lv2PluginInstance& operator=(const Lv2PluginInstance&) = delete;

    std::int32_t setUp(double sampleRate, std::int32_t maxFrames) override;
    void tearDown() override;
    std::int32_t render(float* left, float* right, std::int32_t frames) noexcept override;
    double latencySeconds() const override;
    std::optional<double> boundSampleRate() const override { return rate_; }

    /// The state as Turtle text; none when lilv cannot describe it. [plug-in thread]
    std::optional<QByteArray> saveState();
    /// Applies state text made by saveState() (of this plug-in): prepareRestore(), then
    /// applyRestore() on the calling thread. [plug-in thread]
    bool restoreState(const QByteArray& state, QString* problem = nullptr);

    /// A state read whole and looked at, for applyRestore() of the same instance.
    struct PreparedState {
        std::vector<Lv2StateReader::State> states; ///< one per instance (dual mono: two)
    };
    /// Reads state text made by saveState() (of this plug-in) and looks at every file it
    /// names. None, with `problem` saying why (for logs), when the text cannot be read
    /// whole (Lv2StateReader), names another plug-in or names a file that is no plain
    /// file in the context's folders (a FIFO, a device, a link out): the plug-in is handed
    /// nothing of it. [plug-in thread]
    /// `probeFailure`, when given, says why the Turtle probe refused it (none when it
    /// did not).
    std::optional<PreparedState> prepareRestore(const QByteArray& state, QString* problem = nullptr,
                                                TurtleProbe::Failure* probeFailure = nullptr) const;
    /// Hands a prepared state to the plug-in: its state interface, then its controls.
    /// False, with `problem`, when the instance was abandoned, or the plug-in asked its
    /// map-path feature for a file it may not have (it was answered with none). Any
    /// thread but the render thread, never beside another save or restore of this
    /// instance; the plug-in may take its time here, which is why a host runs it where it
    /// can stop waiting for it (abandon()).
    bool applyRestore(const PreparedState& prepared, QString* problem = nullptr);
    /// Gives the instance up while an applyRestore() of it is still under way: from now
    /// on setUp() refuses it, saveState() answers none and a later restore is refused, so
    /// nothing waits for the plug-in; the restore under way ends when the plug-in returns.
    /// The owner keeps the instance alive until that restore has returned. Any thread.
    void abandon();
    bool isAbandoned() const { return abandoned_.load(); }
    /// Sets an input control by its port symbol; false when there is none. Any thread.
    bool setControl(const QString& symbol, float value);
    /// The current value of an input control; none when there is no such port.
    std::optional<float> control(const QString& symbol) const;
    /// The control ports, inputs and outputs, in port order.
    const std::vector<Lv2ControlPort>& controlPorts() const { return controlPorts_; }
    /// The value an output control had after the last render (of the first side for dual
    /// mono); none when there is no such output. Any thread.
    std::optional<float> output(const QString& symbol) const;

    const Lv2PluginFacts& facts() const { return facts_; }
    /// The host's URID table, which the plug-in's own UI shares.
    const std::shared_ptr<detail::Lv2UridMap>& urids() const { return context_.urids; }
    double instantiatedRate() const { return rate_; }
    /// The thread that instantiated the plug-in.
    std::thread::id instantiatedOn() const { return instantiatedOn_; }

    /// For tests: whether a worker thread runs for this plug-in.
    bool hasWorker() const { return workerInterface_ != nullptr; }

    struct Impl;

private:
    Lv2PluginInstance(const Context& context, const LilvPlugin* plugin, Lv2PluginFacts facts);
    bool instantiate(double sampleRate, QString* error);
    std::optional<QByteArray> saveSlotState(std::size_t index);
    void freeInstances();
    void deactivate();
    void connectPorts();
    void stopWorker();
    void startWorker();

    Context context_;
    const LilvPlugin* plugin_;
    Lv2PluginFacts facts_;
    std::vector<Lv2ControlPort> controlPorts_;
    std::unique_ptr<Impl> impl_;
    double rate_ = 0.0;
    std::thread::id instantiatedOn_;
    std::int32_t maxFrames_ = 0;
    bool active_ = false;
    const void* workerInterface_ = nullptr;
    std::thread worker_;
    std::atomic<bool> workerRunning_{false};
    /// Keeps the plug-in's instantiation-class calls apart: activation and deactivation
    /// (main thread) never overlap a state save or restore (plug-in thread). Never taken
    /// by render().
    std::timed_mutex lifecycle_;
    /// A tearDown() that found a save or restore holding the plug-in: that one
    /// deactivates it when done.
    std::atomic<bool> deactivateWhenFree_{false};
    /// Given up during a restore that took too long (abandon()).
    std::atomic<bool> abandoned_{false};
    /// Holds the plug-in for a save or restore, and deactivates it on the way out when a
    /// tearDown() asked meanwhile.
    struct Held {
        explicit Held(Lv2PluginInstance& instance)
            : owner(instance)
            , lock(instance.lifecycle_) {}
        ~Held() { release(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        void release();
        Lv2PluginInstance& owner;
        std::lock_guard<std::timed_mutex> lock;
    };
    /// 0: idle; 1: the render thread is inside; 2: a restore holds the plug-in.
    std::atomic<int> gate_{0};
    std::atomic<float> latencyFrames_{0.0f};
};

} // namespace tavrin
