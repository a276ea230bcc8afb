#include "features/pluginhost/Lv2PluginInstance.h"

#include "features/pluginhost/Lv2StateReader.h"
#include "features/pluginhost/TurtleProbe.h"
#include "features/pluginhost/detail/HostLog.h"
#include "features/pluginhost/detail/Lv2StatePaths.h"
#include "features/pluginhost/detail/Lv2UridMap.h"
#include "features/pluginhost/detail/MessageRing.h"
#include "platform/log/Log.h"
#include "state/NameLimit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

namespace tavrin {

namespace {

constexpr std::size_t kAtomCapacity = 8192;
constexpr const char* kStateUri = "urn:tavrin:plugin-state";

// Set while a render call runs on this thread: a plug-in that logs from its render
// call is not written out (logging there would lock and allocate).
thread_local bool tInRender = false;

enum class PortKind { none, audioIn, audioOut, controlIn, controlOut, atomIn, atomOut };

} // namespace

/// One lilv instance (two for dual mono) and what it is connected to.
struct Slot {
    Lv2PluginInstance::Impl* owner = nullptr;
    LilvInstance* instance = nullptr;
    std::vector<float> controls; ///< one per port index; the plug-in reads and writes it
    std::vector<std::vector<std::uint8_t>> atoms; ///< one per port index (atom ports only)
    LV2_Worker_Schedule schedule{};
    LV2_Feature scheduleFeature{};
    std::vector<const LV2_Feature*> features; ///< null-terminated
    const LV2_Worker_Interface* worker = nullptr;
    detail::MessageRing<32, 4096> requests;  ///< render → worker thread
    detail::MessageRing<32, 4096> responses; ///< worker thread → render
};

struct Lv2PluginInstance::Impl {
    std::vector<PortKind> kinds;
    std::vector<std::uint32_t> audioIns;
    std::vector<std::uint32_t> audioOuts;
    std::vector<std::uint32_t> controlIns;
    std::vector<std::string> symbols;
    std::vector<float> defaults;
    std::unique_ptr<std::atomic<float>[]> targets; ///< control inputs as the main side sets them
    std::vector<std::uint32_t> controlOuts;
    std::unique_ptr<std::atomic<float>[]> outputs; ///< control outputs after the last render
    std::vector<float> snapshot;                   ///< control values handed to a state save
    int latencyPort = -1;
    bool inPlaceBroken = false;
    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<float> in[2];
    std::vector<float> out[2];

    // Features shared by the slots.
    LV2_Feature mapFeature{};
    LV2_Feature unmapFeature{};
    LV2_Feature optionsFeature{};
    LV2_Feature boundedFeature{};
    LV2_Feature logFeature{};
    LV2_Feature makePathFeature{};
    LV2_Feature mapPathFeature{};
    LV2_Log_Log log{};
    LV2_State_Make_Path makePath{};
    LV2_State_Map_Path mapPath{};
    std::int32_t minBlock = 1;
    std::int32_t maxBlock = 8192;
    std::int32_t nominalBlock = 512;
    float sampleRate = 48000.0f;
    std::vector<LV2_Options_Option> options;
    LV2_URID atomSequence = 0;
    LV2_URID atomChunk = 0;
    LV2_URID atomFloat = 0;
    QString filesDirectory;
    QStringList stateFileFolders;
    /// Set by the map-path feature during a restore when the plug-in asked for a path
    /// it is not given (why, for logs); read when the restore returns. The plug-in may map
    /// paths from threads of its own too.
    std::mutex refusedMutex;
    QString refusedPath;
};

namespace {

int logPrintf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...);

int logVprintf(LV2_Log_Handle, LV2_URID, const char* fmt, va_list ap) {
    if (tInRender || fmt == nullptr)
        return 0;
    char line[1024];
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    detail::auHostLog().info("Plug-in says: {}", text);
    return n;
}

int logPrintf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = logVprintf(h, type, fmt, ap);
    va_end(ap);
    return n;
}

char* makePathIn(LV2_State_Make_Path_Handle h, const char* path) {
    auto* impl = static_cast<Lv2PluginInstance::Impl*>(h);
    // The plug-in names a file relative to its own folder; nothing it names may leave it.
    const QString base = QDir::cleanPath(impl->filesDirectory);
    const QString full = QDir::cleanPath(base + '/' + QString::fromUtf8(path ? path : ""));
    if (!full.startsWith(base + '/'))
        return nullptr;
    QDir().mkpath(QFileInfo(full).absolutePath());
    // Nor through a link that leads out of it, nor to a FIFO or a device already there.
    if (detail::unsafeStatePath(full.toStdString(), base, {base}))
        return nullptr;
    return strdup(full.toUtf8().constData());
}

char* abstractPath(LV2_State_Map_Path_Handle, const char* absolute) {
    return strdup(absolute ? absolute : "");
}

char* absolutePath(LV2_State_Map_Path_Handle h, const char* abstract) {
    auto* impl = static_cast<Lv2PluginInstance::Impl*>(h);
    // A path the plug-in kept in its state is looked at as the state's own paths are;
    // one it may not have names nothing (the plug-in opens no file), and the restore
    // under way is refused.
    const std::string_view path = abstract ? abstract : "";
    if (auto unsafe = detail::unsafeStatePath(path, impl->filesDirectory, impl->stateFileFolders)) {
        const std::lock_guard lock(impl->refusedMutex);
        if (impl->refusedPath.isEmpty())
            impl->refusedPath = *unsafe;
        return strdup("");
    }
    return strdup(detail::absoluteStatePath(path, impl->filesDirectory).toUtf8().constData());
}

LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle h, std::uint32_t size, const void* data) {
    auto* slot = static_cast<Slot*>(h);
    if (!tInRender) {
        // Outside a render call (instantiation, state restore) the work runs at once,
        // on the calling thread, and its answer is delivered right away.
        if (slot->worker == nullptr || slot->worker->work == nullptr)
            return LV2_WORKER_ERR_UNKNOWN;
        auto respond = [](LV2_Worker_Respond_Handle rh, std::uint32_t n, const void* d) {
            auto* s = static_cast<Slot*>(rh);
            if (s->worker->work_response != nullptr)
                s->worker->work_response(lilv_instance_get_handle(s->instance), n, d);
            return LV2_WORKER_SUCCESS;
        };
        return slot->worker->work(lilv_instance_get_handle(slot->instance), respond, slot, size,
                                  data);
    }
    return slot->requests.push(data, size) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

const void* portValue(const char* symbol, void* user, std::uint32_t* size, std::uint32_t* type) {
    auto* impl = static_cast<Lv2PluginInstance::Impl*>(user);
    for (std::uint32_t i : impl->controlIns) {
        if (impl->symbols[i] == symbol) {
            *size = sizeof(float);
            *type = impl->atomFloat;
            return &impl->snapshot[i];
        }
    }
    *size = 0;
    *type = 0;
    return nullptr;
}

void setPortValue(const char* symbol, void* user, const void* value, std::uint32_t size,
                  std::uint32_t type) {
    auto* impl = static_cast<Lv2PluginInstance::Impl*>(user);
    if (value == nullptr || size != sizeof(float) || type != impl->atomFloat)
        return;
    float v;
    std::memcpy(&v, value, sizeof v);
    if (!std::isfinite(v))
        return;
    for (std::uint32_t i : impl->controlIns) {
        if (impl->symbols[i] == symbol)
            impl->targets[i].store(v);
    }
}

/// The unit symbols of the LV2 units vocabulary a parameter editor shows.
QString unitSymbolOf(const QString& uri) {
    static const std::pair<const char*, const char*> known[] = {
        {"db", "dB"},
        {"hz", "Hz"},
        {"khz", "kHz"},
        {"mhz", "MHz"},
        {"ms", "ms"},
        {"s", "s"},
        {"min", "min"},
        {"pc", "%"},
        {"bpm", "BPM"},
        {"cent", "ct"},
        {"oct", "oct"},
        {"degree", "°"},
        {"semitone12TET", "semi"},
        {"bar", "bars"},
        {"beat", "beats"},
        {"frame", "frames"},
        {"m", "m"},
        {"cm", "cm"},
        {"mm", "mm"},
        {"km", "km"},
    };
    const QString prefix = QStringLiteral("http://lv2plug.in/ns/extensions/units#");
    if (!uri.startsWith(prefix))
        return {};
    const QString name = uri.mid(prefix.size());
    for (const auto& [key, symbol] : known) {
        if (name == QLatin1String(key))
            return QString::fromUtf8(symbol);
    }
    return {};
}

std::vector<Lv2ControlPort> describeControlPorts(LilvWorld* world, const LilvPlugin* plugin,
                                                 const Lv2World::Nodes& n,
                                                 const std::vector<float>& mins,
                                                 const std::vector<float>& maxs,
                                                 const std::vector<float>& defs) {
    auto uri = [world](const char* text) {
        return lilv_new_uri(world, text);
    };
    LilvNode* toggled = uri(LV2_CORE__toggled);
    LilvNode* integer = uri(LV2_CORE__integer);
    LilvNode* enumeration = uri(LV2_CORE__enumeration);
    LilvNode* logarithmic = uri("http://lv2plug.in/ns/ext/port-props#logarithmic");
    LilvNode* unitProperty = uri("http://lv2plug.in/ns/extensions/units#unit");
    LilvNode* unitSymbol = uri("http://lv2plug.in/ns/extensions/units#symbol");
    std::vector<Lv2ControlPort> ports;
    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (!lilv_port_is_a(plugin, port, n.controlPort))
            continue;
        Lv2ControlPort p;
        p.index = i;
        // Names, units and labels come from the bundle's description: bounded as every
        // name from a file.
        p.symbol =
            boundedName(QString::fromUtf8(lilv_node_as_string(lilv_port_get_symbol(plugin, port))));
        LilvNode* name = lilv_port_get_name(plugin, port);
        p.name = name ? boundedName(QString::fromUtf8(lilv_node_as_string(name))) : p.symbol;
        lilv_node_free(name);
        p.isInput = lilv_port_is_a(plugin, port, n.inputPort);
        p.toggled = lilv_port_has_property(plugin, port, toggled);
        p.integer = lilv_port_has_property(plugin, port, integer);
        p.enumeration = lilv_port_has_property(plugin, port, enumeration);
        p.logarithmic = lilv_port_has_property(plugin, port, logarithmic);
        // A port without a usable range still needs one an editor can draw.
        p.minimum = std::isfinite(mins[i]) ? mins[i] : 0.0f;
        p.maximum = std::isfinite(maxs[i]) && maxs[i] > p.minimum ? maxs[i] : p.minimum + 1.0f;
        p.defaultValue =
            std::isfinite(defs[i]) ? std::clamp(defs[i], p.minimum, p.maximum) : p.minimum;
        if (LilvNodes* units = lilv_port_get_value(plugin, port, unitProperty)) {
            const LilvNode* unit =
                lilv_nodes_size(units) > 0 ? lilv_nodes_get_first(units) : nullptr;
            if (unit != nullptr && lilv_node_is_uri(unit))
                p.unit = unitSymbolOf(QString::fromUtf8(lilv_node_as_uri(unit)));
            if (unit != nullptr && p.unit.isEmpty()) {
                if (LilvNode* symbol = lilv_world_get(world, unit, unitSymbol, nullptr)) {
                    p.unit = boundedName(QString::fromUtf8(lilv_node_as_string(symbol)));
                    lilv_node_free(symbol);
                }
            }
            lilv_nodes_free(units);
        }
        if (LilvScalePoints* points = lilv_port_get_scale_points(plugin, port)) {
            LILV_FOREACH(scale_points, it, points) {
                const LilvScalePoint* point = lilv_scale_points_get(points, it);
                const LilvNode* value = lilv_scale_point_get_value(point);
                const LilvNode* label = lilv_scale_point_get_label(point);
                if (value == nullptr || label == nullptr ||
                    (!lilv_node_is_float(value) && !lilv_node_is_int(value)))
                    continue;
                p.scalePoints.emplace_back(
                    lilv_node_as_float(value),
                    boundedName(QString::fromUtf8(lilv_node_as_string(label))));
            }
            lilv_scale_points_free(points);
            std::sort(p.scalePoints.begin(), p.scalePoints.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        // An enumeration without labelled values is only a number.
        p.enumeration = p.enumeration && !p.scalePoints.empty();
        ports.push_back(std::move(p));
    }
    for (LilvNode* node : {toggled, integer, enumeration, logarithmic, unitProperty, unitSymbol})
        lilv_node_free(node);
    return ports;
}

} // namespace

std::unique_ptr<Lv2PluginInstance> Lv2PluginInstance::create(const Context& context,
                                                             const QString& uri, double sampleRate,
                                                             QString* error) {
    const LilvPlugin* plugin = context.world ? context.world->plugin(uri) : nullptr;
    if (plugin == nullptr) {
        if (error)
            *error =
                QCoreApplication::translate("Lv2", "The plug-in “%1” isn’t installed.").arg(uri);
        return nullptr;
    }
    Lv2PluginFacts facts = context.world->facts(plugin);
    if (!facts.isHostable()) {
        if (error)
            *error = facts.refusal();
        return nullptr;
    }
    std::unique_ptr<Lv2PluginInstance> self(
        new Lv2PluginInstance(context, plugin, std::move(facts)));
    if (!self->instantiate(sampleRate, error))
        return nullptr;
    return self;
}

Lv2PluginInstance::Lv2PluginInstance(const Context& context, const LilvPlugin* plugin,
                                     Lv2PluginFacts facts)
    : context_(context)
    , plugin_(plugin)
    , facts_(std::move(facts))
    , impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    const Lv2World::Nodes& n = context_.world->nodes();
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin_);
    d.kinds.assign(ports, PortKind::none);
    d.symbols.resize(ports);
    d.defaults.assign(ports, 0.0f);
    std::vector<float> mins(ports), maxs(ports), defs(ports);
    lilv_plugin_get_port_ranges_float(plugin_, mins.data(), maxs.data(), defs.data());
    for (std::uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
        d.symbols[i] = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
        const bool input = lilv_port_is_a(plugin_, port, n.inputPort);
        if (lilv_port_is_a(plugin_, port, n.audioPort)) {
            d.kinds[i] = input ? PortKind::audioIn : PortKind::audioOut;
            (input ? d.audioIns : d.audioOuts).push_back(i);
        } else if (lilv_port_is_a(plugin_, port, n.controlPort)) {
            d.kinds[i] = input ? PortKind::controlIn : PortKind::controlOut;
            if (input)
                d.controlIns.push_back(i);
            else
                d.controlOuts.push_back(i);
            if (!input && lilv_port_has_property(plugin_, port, n.reportsLatency))
                d.latencyPort = int(i);
            const float def =
                std::isfinite(defs[i]) ? defs[i] : (std::isfinite(mins[i]) ? mins[i] : 0.0f);
            d.defaults[i] = def;
        } else if (lilv_port_is_a(plugin_, port, n.atomPort)) {
            d.kinds[i] = input ? PortKind::atomIn : PortKind::atomOut;
        }
    }
    LilvNode* inPlaceBroken = lilv_new_uri(context_.world->world(), LV2_CORE__inPlaceBroken);
    d.inPlaceBroken = lilv_plugin_has_feature(plugin_, inPlaceBroken);
    lilv_node_free(inPlaceBroken);
    d.targets = std::make_unique<std::atomic<float>[]>(ports);
    d.outputs = std::make_unique<std::atomic<float>[]>(ports);
    for (std::uint32_t i = 0; i < ports; ++i) {
        d.targets[i].store(d.defaults[i]);
        d.outputs[i].store(d.defaults[i]);
    }
    controlPorts_ = describeControlPorts(context_.world->world(), plugin_, n, mins, maxs, defs);
    d.snapshot.assign(ports, 0.0f);

    detail::Lv2UridMap& urids = *context_.urids;
    d.atomSequence = urids.map(LV2_ATOM__Sequence);
    d.atomChunk = urids.map(LV2_ATOM__Chunk);
    d.atomFloat = urids.map(LV2_ATOM__Float);
    d.filesDirectory = context_.filesDirectory;
    d.stateFileFolders = context_.stateFileFolders;
    // The plug-in's own bundle too: a state names the samples or responses it ships.
    d.stateFileFolders.append(lv2PathOfUri(lilv_plugin_get_bundle_uri(plugin_)));
    d.mapFeature = {LV2_URID__map, urids.mapFeature()};
    d.unmapFeature = {LV2_URID__unmap, urids.unmapFeature()};
    d.boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    d.log = {impl_.get(), logPrintf, logVprintf};
    d.logFeature = {LV2_LOG__log, &d.log};
    d.makePath = {impl_.get(), makePathIn};
    d.makePathFeature = {LV2_STATE__makePath, &d.makePath};
    d.mapPath = {impl_.get(), abstractPath, absolutePath};
    d.mapPathFeature = {LV2_STATE__mapPath, &d.mapPath};
    const LV2_URID intType = urids.map(LV2_ATOM__Int);
    const LV2_URID floatType = d.atomFloat;
    d.options = {
        {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), sizeof(std::int32_t),
         intType, &d.minBlock},
        {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t),
         intType, &d.maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(std::int32_t),
         intType, &d.nominalBlock},
        {LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_PARAMETERS__sampleRate), sizeof(float), floatType,
         &d.sampleRate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    d.optionsFeature = {LV2_OPTIONS__options, d.options.data()};
}

Lv2PluginInstance::~Lv2PluginInstance() {
    tearDown();
    freeInstances();
}

bool Lv2PluginInstance::instantiate(double sampleRate, QString* error) {
    Impl& d = *impl_;
    d.sampleRate = float(sampleRate);
    const int count = facts_.layout == Lv2Layout::dualMono ? 2 : 1;
    for (int c = 0; c < count; ++c) {
        auto slot = std::make_unique<Slot>();
        slot->owner = impl_.get();
        slot->schedule = {slot.get(), scheduleWork};
        slot->scheduleFeature = {LV2_WORKER__schedule, &slot->schedule};
        slot->features = {&d.mapFeature,     &d.unmapFeature,        &d.optionsFeature,
                          &d.boundedFeature, &d.logFeature,          &d.makePathFeature,
                          &d.mapPathFeature, &slot->scheduleFeature, nullptr};
        slot->instance = lilv_plugin_instantiate(plugin_, sampleRate, slot->features.data());
        if (slot->instance == nullptr) {
            d.slots.clear();
            freeInstances();
            if (error)
                *error = QCoreApplication::translate("Lv2", "“%1” could not be started.")
                             .arg(facts_.name);
            return false;
        }
        slot->worker = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(slot->instance, LV2_WORKER__interface));
        slot->controls.assign(d.kinds.size(), 0.0f);
        slot->atoms.resize(d.kinds.size());
        for (std::size_t i = 0; i < d.kinds.size(); ++i) {
            slot->controls[i] = d.targets[i].load();
            if (d.kinds[i] == PortKind::atomIn || d.kinds[i] == PortKind::atomOut)
                slot->atoms[i].assign(kAtomCapacity, 0);
        }
        d.slots.push_back(std::move(slot));
    }
    for (int c = 0; c < 2; ++c) {
        d.in[c].assign(std::size_t(kMaxFrames), 0.0f);
        d.out[c].assign(std::size_t(kMaxFrames), 0.0f);
    }
    // Connected where it is made: the render call only moves the audio ports to the
    // blocks it is handed.
    connectPorts();
    rate_ = sampleRate;
    instantiatedOn_ = std::this_thread::get_id();
    workerInterface_ = d.slots.front()->worker;
    if (workerInterface_ != nullptr)
        startWorker();
    return true;
}

void Lv2PluginInstance::freeInstances() {
    stopWorker();
    for (auto& slot : impl_->slots) {
        if (slot->instance != nullptr)
            lilv_instance_free(slot->instance);
    }
    impl_->slots.clear();
    workerInterface_ = nullptr;
}

void Lv2PluginInstance::startWorker() {
    workerRunning_.store(true);
    worker_ = std::thread([this] {
        // Polls rather than being woken: waking a thread from the render thread would
        // be a system call there. Quickly while the plug-in asks for work, then less
        // often, so an idle plug-in does not wake a core a thousand times a second.
        constexpr auto kBusyStep = std::chrono::milliseconds(1);
        constexpr auto kIdleStep = std::chrono::milliseconds(16);
        auto step = kBusyStep;
        while (workerRunning_.load()) {
            bool any = false;
            for (auto& slot : impl_->slots) {
                Slot* s = slot.get();
                while (s->requests.pop([s](const void* data, std::uint32_t size) {
                    auto respond = [](LV2_Worker_Respond_Handle rh, std::uint32_t n,
                                      const void* d) {
                        return static_cast<Slot*>(rh)->responses.push(d, n)
                                   ? LV2_WORKER_SUCCESS
                                   : LV2_WORKER_ERR_NO_SPACE;
                    };
                    s->worker->work(lilv_instance_get_handle(s->instance), respond, s, size, data);
                }))
                    any = true;
            }
            if (any) {
                step = kBusyStep;
                continue;
            }
            std::this_thread::sleep_for(step);
            step = std::min<std::chrono::milliseconds>(step * 2, kIdleStep);
        }
    });
}

void Lv2PluginInstance::stopWorker() {
    workerRunning_.store(false);
    if (worker_.joinable())
        worker_.join();
}

void Lv2PluginInstance::connectPorts() {
    Impl& d = *impl_;
    for (std::size_t c = 0; c < d.slots.size(); ++c) {
        Slot& slot = *d.slots[c];
        for (std::size_t i = 0; i < d.kinds.size(); ++i) {
            void* buffer = nullptr;
            switch (d.kinds[i]) {
            case PortKind::audioIn:
            case PortKind::audioOut: {
                const bool in = d.kinds[i] == PortKind::audioIn;
                const auto& list = in ? d.audioIns : d.audioOuts;
                // Dual mono: slot c takes channel c; stereo: the n-th port takes channel n.
                const std::size_t n =
                    std::size_t(std::find(list.begin(), list.end(), i) - list.begin());
                const std::size_t channel = d.slots.size() == 2 ? c : std::min<std::size_t>(n, 1);
                buffer = (in ? d.in : d.out)[channel].data();
                break;
            }
            case PortKind::controlIn:
            case PortKind::controlOut:
                buffer = &slot.controls[i];
                break;
            case PortKind::atomIn:
            case PortKind::atomOut:
                buffer = slot.atoms[i].data();
                break;
            case PortKind::none:
                break;
            }
            lilv_instance_connect_port(slot.instance, std::uint32_t(i), buffer);
        }
    }
}

std::int32_t Lv2PluginInstance::setUp(double sampleRate, std::int32_t maxFrames) {
    Impl& d = *impl_;
    // A restore holds the plug-in for a while at most: one that took longer was given
    // up, and so was the instance (it is never set up again).
    std::unique_lock lock(lifecycle_, std::defer_lock);
    while (!lock.try_lock_for(std::chrono::milliseconds(5)))
        if (abandoned_.load())
            return kNotInstantiatedStatus;
    if (abandoned_.load())
        return kNotInstantiatedStatus;
    deactivateWhenFree_.store(false);
    deactivate();
    // The rate is fixed at instantiation, and instantiating belongs to the plug-in
    // thread: another rate takes a new instance, which the host makes there.
    if (d.slots.empty() || sampleRate != rate_)
        return kNotInstantiatedStatus;
    // The ports were connected when the instance was made, to buffers of kMaxFrames.
    if (maxFrames > kMaxFrames)
        return kTooManyFramesStatus;
    maxFrames_ = std::max<std::int32_t>(maxFrames, 1);
    d.maxBlock = maxFrames_;
    d.nominalBlock = std::min<std::int32_t>(512, maxFrames_);
    for (auto& slot : d.slots)
        lilv_instance_activate(slot->instance);
    active_ = true;
    if (d.latencyPort >= 0) {
        // A plug-in reports its latency from its render call: one silent frame tells.
        render(d.in[0].data(), d.in[1].data(), 1);
        std::fill(d.in[0].begin(), d.in[0].end(), 0.0f);
        std::fill(d.in[1].begin(), d.in[1].end(), 0.0f);
    }
    return 0;
}

void Lv2PluginInstance::tearDown() {
    // A save or restore holds the plug-in on the plug-in thread: it deactivates the
    // plug-in when it is done, so that tearing down (quitting) never waits for it.
    std::unique_lock lock(lifecycle_, std::try_to_lock);
    if (!lock.owns_lock()) {
        deactivateWhenFree_.store(true);
        return;
    }
    deactivate();
}

void Lv2PluginInstance::Held::release() {
    if (owner.deactivateWhenFree_.exchange(false))
        owner.deactivate();
}

void Lv2PluginInstance::deactivate() {
    if (!active_)
        return;
    for (auto& slot : impl_->slots)
        lilv_instance_deactivate(slot->instance);
    active_ = false;
}

std::int32_t Lv2PluginInstance::render(float* left, float* right, std::int32_t frames) noexcept {
    Impl& d = *impl_;
    if (!active_ || d.slots.empty())
        return kNotInstantiatedStatus;
    if (frames <= 0)
        return 0;
    frames = std::min(frames, maxFrames_);
    int idle = 0;
    if (!gate_.compare_exchange_strong(idle, 1))
        return 0; // the main thread restores state: the block passes as it came
    tInRender = true;
    // Outputs go straight into the caller's buffers (connecting is a render-thread
    // call); inputs too, unless the plug-in cannot work in place: then they are copies.
    float* const outs[2] = {left, right};
    float* const ins[2] = {d.inPlaceBroken ? d.in[0].data() : left,
                           d.inPlaceBroken ? d.in[1].data() : right};
    if (d.inPlaceBroken) {
        std::memcpy(ins[0], left, std::size_t(frames) * sizeof(float));
        std::memcpy(ins[1], right, std::size_t(frames) * sizeof(float));
    }
    for (std::size_t c = 0; c < d.slots.size(); ++c) {
        Slot& s = *d.slots[c];
        const bool dual = d.slots.size() == 2;
        for (std::size_t o = 0; o < d.audioOuts.size(); ++o)
            lilv_instance_connect_port(s.instance, d.audioOuts[o],
                                       outs[dual ? c : std::min<std::size_t>(o, 1)]);
        for (std::size_t i = 0; i < d.audioIns.size(); ++i)
            lilv_instance_connect_port(s.instance, d.audioIns[i],
                                       ins[dual ? c : std::min<std::size_t>(i, 1)]);
        for (std::uint32_t i : d.controlIns)
            s.controls[i] = d.targets[i].load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < d.kinds.size(); ++i) {
            if (d.kinds[i] == PortKind::atomIn) {
                auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(s.atoms[i].data());
                seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
                seq->atom.type = d.atomSequence;
                seq->body.unit = 0;
                seq->body.pad = 0;
            } else if (d.kinds[i] == PortKind::atomOut) {
                auto* atom = reinterpret_cast<LV2_Atom*>(s.atoms[i].data());
                atom->size = std::uint32_t(kAtomCapacity - sizeof(LV2_Atom));
                atom->type = d.atomChunk;
            }
        }
        lilv_instance_run(s.instance, std::uint32_t(frames));
        if (c == 0) {
            for (std::uint32_t i : d.controlOuts)
                d.outputs[i].store(s.controls[i], std::memory_order_relaxed);
        }
        if (s.worker != nullptr) {
            while (s.responses.pop([&](const void* data, std::uint32_t size) {
                if (s.worker->work_response != nullptr)
                    s.worker->work_response(lilv_instance_get_handle(s.instance), size, data);
            })) {
            }
            if (s.worker->end_run != nullptr)
                s.worker->end_run(lilv_instance_get_handle(s.instance));
        }
    }
    if (d.latencyPort >= 0)
        latencyFrames_.store(d.slots.front()->controls[std::size_t(d.latencyPort)],
                             std::memory_order_relaxed);
    tInRender = false;
    gate_.store(0);
    return 0;
}

double Lv2PluginInstance::latencySeconds() const {
    const float frames = latencyFrames_.load();
    return rate_ > 0 && std::isfinite(frames) && frames > 0 ? double(frames) / rate_ : 0.0;
}

namespace {

// A dual-mono plug-in's state is one Turtle text per instance, left first, kept in one
// small JSON object. A plain Turtle text (one state for both) is still read.
constexpr const char* kDualMonoKey = "dualMonoStates";

QByteArray packDualMono(const std::vector<QByteArray>& states) {
    QJsonArray list;
    for (const QByteArray& s : states)
        list.append(QString::fromUtf8(s));
    return QJsonDocument(QJsonObject{{kDualMonoKey, list}}).toJson(QJsonDocument::Compact);
}

/// The per-instance texts of a dual-mono record; none when `bytes` is not one.
std::optional<std::vector<QByteArray>> unpackDualMono(const QByteArray& bytes) {
    if (!bytes.trimmed().startsWith('{'))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    const QJsonValue list = doc.object().value(kDualMonoKey);
    if (!list.isArray())
        return std::vector<QByteArray>{}; // a JSON text that holds no states: refused
    std::vector<QByteArray> states;
    for (const QJsonValue& v : list.toArray()) {
        if (!v.isString())
            return std::vector<QByteArray>{};
        states.push_back(v.toString().toUtf8());
    }
    return states;
}

} // namespace

std::optional<QByteArray> Lv2PluginInstance::saveSlotState(std::size_t index) {
    Impl& d = *impl_;
    // Saving may run beside the render call (the state interface allows it); only a
    // restore must not.
    const std::vector<const LV2_Feature*> features = {&d.mapPathFeature, &d.makePathFeature,
                                                      nullptr};
    LilvState* state = lilv_state_new_from_instance(
        plugin_, d.slots[index]->instance, context_.urids->mapFeature(), nullptr, nullptr, nullptr,
        nullptr, portValue, impl_.get(), LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    if (state == nullptr)
        return std::nullopt;
    char* text = lilv_state_to_string(context_.world->world(), context_.urids->mapFeature(),
                                      context_.urids->unmapFeature(), state, kStateUri, nullptr);
    lilv_state_free(state);
    if (text == nullptr)
        return std::nullopt;
    QByteArray bytes(text);
    lilv_free(text);
    return bytes;
}

std::optional<QByteArray> Lv2PluginInstance::saveState() {
    Impl& d = *impl_;
    // An abandoned restore may still hold the plug-in: asking it would wait as long.
    if (abandoned_.load())
        return std::nullopt;
    const Held held(*this);
    if (d.slots.empty())
        return std::nullopt;
    for (std::size_t i = 0; i < d.kinds.size(); ++i)
        d.snapshot[i] = d.targets[i].load();
    if (d.slots.size() == 1)
        return saveSlotState(0);
    std::vector<QByteArray> states;
    for (std::size_t i = 0; i < d.slots.size(); ++i) {
        std::optional<QByteArray> one = saveSlotState(i);
        if (!one)
            return std::nullopt;
        states.push_back(std::move(*one));
    }
    return packDualMono(states);
}

namespace {

/// What the plug-in's retrieve calls read: the properties of one state.
struct Retrieval {
    const Lv2StateReader::State* state;
    LV2_URID path;
};

const void* retrieveProperty(LV2_State_Handle handle, std::uint32_t key, std::size_t* size,
                             std::uint32_t* type, std::uint32_t* flags) {
    const auto* r = static_cast<const Retrieval*>(handle);
    const auto& properties = r->state->properties;
    const auto it = std::lower_bound(
        properties.begin(), properties.end(), key,
        [](const Lv2StateReader::Property& p, std::uint32_t k) { return p.key < k; });
    if (it == properties.end() || it->key != key)
        return nullptr;
    *size = it->value.body.size();
    *type = it->value.type;
    // A path is the host's to map, so it is not portable as it stands.
    *flags =
        it->value.type == r->path ? LV2_STATE_IS_POD : LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    // A property of no bytes still needs an address that is not "none".
    static const std::uint8_t empty = 0;
    return it->value.body.empty() ? &empty : it->value.body.data();
}

void freePath(LV2_State_Free_Path_Handle, char* path) {
    std::free(path);
}

} // namespace

std::optional<Lv2PluginInstance::PreparedState>
Lv2PluginInstance::prepareRestore(const QByteArray& bytes, QString* problem,
                                  TurtleProbe::Failure* probeFailure) const {
    const Impl& d = *impl_;
    const auto refuse = [&](const QString& why) -> std::optional<PreparedState> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    if (d.slots.empty())
        return refuse(QStringLiteral("the plug-in is not instantiated"));
    if (bytes.isEmpty())
        return refuse(QStringLiteral("the state is empty"));
    std::vector<QByteArray> texts;
    if (std::optional<std::vector<QByteArray>> dual = unpackDualMono(bytes)) {
        // One state per instance, or nothing: a record for another layout is refused.
        if (dual->size() != d.slots.size())
            return refuse(QStringLiteral("it holds %1 states for %2 instances")
                              .arg(dual->size())
                              .arg(d.slots.size()));
        texts = std::move(*dual);
    } else {
        texts.assign(d.slots.size(), bytes); // one state for every instance
    }
    // State comes from presets and state.json, written by anyone: it is read here once,
    // by the reader that judges it, and only a state read whole reaches the plug-in.
    PreparedState prepared;
    const std::string uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin_));
    // The libraries read it here only once they survived it in the probe.
    for (const QByteArray& text : texts)
        if (auto unsafe = TurtleProbe::problemInText(
                text, QStringLiteral("The saved state of “%1”").arg(facts_.name), probeFailure))
            return refuse(*unsafe);
    // The URIs a state names stay in the host's table only when it is restored.
    detail::Lv2UridMap::Provisional provisional(*context_.urids);
    for (const QByteArray& text : texts) {
        auto read = Lv2StateReader::read(text, *context_.urids->mapFeature());
        if (const auto* why = std::get_if<QString>(&read))
            return refuse(*why);
        auto& state = std::get<Lv2StateReader::State>(read);
        if (state.pluginUri != uri)
            return refuse(QStringLiteral("it is the state of another plug-in"));
        // Every file it names is looked at before the plug-in is handed any.
        for (const std::string& path : state.paths)
            if (auto unsafe = detail::unsafeStatePath(path, d.filesDirectory, d.stateFileFolders))
                return refuse(*unsafe);
        prepared.states.push_back(std::move(state));
    }
    provisional.keep();
    return prepared;
}

bool Lv2PluginInstance::applyRestore(const PreparedState& prepared, QString* problem) {
    Impl& d = *impl_;
    const auto refuse = [&](const QString& why) {
        if (problem)
            *problem = why;
        return false;
    };
    // An abandoned restore may still hold the plug-in: this one would wait as long.
    if (abandoned_.load())
        return refuse(QStringLiteral("the instance was given up"));
    const Held held(*this);
    if (abandoned_.load())
        return refuse(QStringLiteral("the instance was given up"));
    if (d.slots.empty() || prepared.states.size() != d.slots.size())
        return refuse(QStringLiteral("the state was read for another instance"));
    // Close the gate: wait for a render call inside to leave (a block at most).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int idle = 0;
    while (!gate_.compare_exchange_weak(idle, 2)) {
        idle = 0;
        if (std::chrono::steady_clock::now() > deadline)
            return refuse(QStringLiteral("the plug-in did not stop rendering"));
        std::this_thread::yield();
    }
    LV2_State_Free_Path free{nullptr, freePath};
    const LV2_Feature freeFeature{LV2_STATE__freePath, &free};
    const std::vector<const LV2_Feature*> features = {&d.mapPathFeature, &d.makePathFeature,
                                                      &d.logFeature, &freeFeature, nullptr};
    const LV2_URID path = context_.urids->map(LV2_ATOM__Path);
    {
        const std::lock_guard lock(d.refusedMutex);
        d.refusedPath.clear();
    }
    for (std::size_t i = 0; i < d.slots.size(); ++i) {
        Slot& slot = *d.slots[i];
        // The plug-in's own state first, then its controls, as a state restore does.
        const auto* state = static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(slot.instance, LV2_STATE__interface));
        if (state != nullptr && state->restore != nullptr) {
            Retrieval retrieval{&prepared.states[i], path};
            state->restore(lilv_instance_get_handle(slot.instance), retrieveProperty, &retrieval, 0,
                           features.data());
        }
        for (const auto& port : prepared.states[i].ports)
            setPortValue(port.symbol.c_str(), impl_.get(), port.value.body.data(),
                         std::uint32_t(port.value.body.size()), port.value.type);
        for (std::uint32_t c : d.controlIns)
            slot.controls[c] = d.targets[c].load();
    }
    gate_.store(0);
    const std::lock_guard lock(d.refusedMutex);
    if (!d.refusedPath.isEmpty())
        return refuse(d.refusedPath);
    return true;
}

bool Lv2PluginInstance::restoreState(const QByteArray& bytes, QString* problem) {
    const std::optional<PreparedState> prepared = prepareRestore(bytes, problem);
    return prepared && applyRestore(*prepared, problem);
}

void Lv2PluginInstance::abandon() {
    abandoned_.store(true);
}

bool Lv2PluginInstance::setControl(const QString& symbol, float value) {
    const std::string s = symbol.toStdString();
    for (std::uint32_t i : impl_->controlIns) {
        if (impl_->symbols[i] == s) {
            impl_->targets[i].store(value);
            return true;
        }
    }
    return false;
}

std::optional<float> Lv2PluginInstance::output(const QString& symbol) const {
    const std::string s = symbol.toStdString();
    for (std::uint32_t i : impl_->controlOuts) {
        if (impl_->symbols[i] == s)
            return impl_->outputs[i].load(std::memory_order_relaxed);
    }
    return std::nullopt;
}

std::optional<float> Lv2PluginInstance::control(const QString& symbol) const {
    const std::string s = symbol.toStdString();
    for (std::uint32_t i : impl_->controlIns) {
        if (impl_->symbols[i] == s)
            return impl_->targets[i].load();
    }
    return std::nullopt;
}

} // namespace tavrin
