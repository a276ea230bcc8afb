/*
 * Loads one LV2 plug-in through lilv, connects its audio, control and atom ports to memory held in
 * Impl, and runs it block by block. The constructor does the lookup, the instantiation and the
 * connecting; afterwards callers fill the buffers from audioInputs(), set controls by symbol, call
 * run() and read the buffers from audioOutputs(). The plug-in works directly on that memory, so it
 * must keep its address while the instance lives. A failed load leaves a null instance, which
 * isValid() reports and run() answers by returning at once.
 */
#include "LV2BenchHost.h"

#include <cmath>
#include <cstring>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>
#include <unordered_map>

namespace tavrin::bench {

namespace {

constexpr std::size_t kAtomCapacity = 8192;

struct UridMap {
    std::unordered_map<std::string, LV2_URID> ids;

    // A URI keeps its number: emplace leaves an existing entry alone and returns it. Numbering
    // starts at 1 because 0 means failure in LV2's URID mapping.
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri) {
        auto& ids = static_cast<UridMap*>(handle)->ids;
        const auto [it, added] = ids.emplace(uri, LV2_URID(ids.size() + 1));
        return it->second;
    }
};

} // namespace

struct LV2BenchHost::Impl {
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    bool active = false;
    UridMap urids;
    // Points at urids, and mapEntry points at this, so an Impl must not move once built.
    LV2_URID_Map mapFeature{&urids, &UridMap::map};
    LV2_Feature mapEntry{LV2_URID__map, &mapFeature};
    std::vector<float> controls;
    std::map<std::string, std::uint32_t> controlIndex;
    std::vector<std::vector<float>> audio;
    std::vector<float*> inputs;
    std::vector<float*> outputs;
    std::vector<std::vector<std::uint8_t>> atoms;
    std::vector<std::pair<std::uint32_t, bool>> atomPorts; // index into atoms, is input
    LV2_URID sequenceType = 0;
    LV2_URID chunkType = 0;

    // Needed before each block because a plug-in overwrites its output headers. An input becomes
    // an empty sequence, whose size counts the body header alone; an output announces its room
    // instead, 8192 - 8 = 8184 bytes after the atom header.
    void resetAtoms() {
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atoms[i].data());
            if (atomPorts[i].second) {
                seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
                seq->atom.type = sequenceType;
            } else {
                seq->atom.size = kAtomCapacity - sizeof(LV2_Atom);
                seq->atom.type = chunkType;
            }
            seq->body.unit = 0;
            seq->body.pad = 0;
        }
    }
};

LV2BenchHost::LV2BenchHost(const std::string& uri, double sampleRate, std::uint32_t maxFrames)
    : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.world = lilv_world_new();
    lilv_world_load_all(d.world);
    LilvNode* uriNode = lilv_new_uri(d.world, uri.c_str());
    d.plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(d.world), uriNode);
    lilv_node_free(uriNode);
    if (d.plugin == nullptr)
        return;
    d.sequenceType = UridMap::map(&d.urids, LV2_ATOM__Sequence);
    d.chunkType = UridMap::map(&d.urids, LV2_ATOM__Chunk);

    LilvNode* audioClass = lilv_new_uri(d.world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri(d.world, LV2_CORE__ControlPort);
    LilvNode* inputClass = lilv_new_uri(d.world, LV2_CORE__InputPort);
    LilvNode* atomClass = lilv_new_uri(d.world, LV2_ATOM__AtomPort);
    const std::uint32_t ports = lilv_plugin_get_num_ports(d.plugin);
    std::vector<float> defaults(ports, 0.0f);
    lilv_plugin_get_port_ranges_float(d.plugin, nullptr, nullptr, defaults.data());
    d.controls.assign(ports, 0.0f);
    const LV2_Feature* features[] = {&d.mapEntry, nullptr};
    d.instance = lilv_plugin_instantiate(d.plugin, sampleRate, features);
    if (d.instance != nullptr) {
        std::size_t audioCount = 0;
        for (std::uint32_t i = 0; i < ports; ++i)
            if (lilv_port_is_a(d.plugin, lilv_plugin_get_port_by_index(d.plugin, i), audioClass))
                ++audioCount;
        // Counted and sized before any pointer is taken, so that every buffer handed to the
        // plug-in stays put.
        d.audio.assign(audioCount, std::vector<float>(maxFrames, 0.0f));
        std::size_t nextAudio = 0;
        for (std::uint32_t i = 0; i < ports; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(d.plugin, i);
            const bool isInput = lilv_port_is_a(d.plugin, port, inputClass);
            if (lilv_port_is_a(d.plugin, port, audioClass)) {
                float* data = d.audio[nextAudio++].data();
                (isInput ? d.inputs : d.outputs).push_back(data);
                lilv_instance_connect_port(d.instance, i, data);
            } else if (lilv_port_is_a(d.plugin, port, controlClass)) {
                // lilv reports NaN for a port without a declared default; such a control starts at
                // 0.
                d.controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
                // Output controls are connected too but not indexed, so setControl() cannot reach
                // them.
                if (isInput)
                    d.controlIndex[lilv_node_as_string(lilv_port_get_symbol(d.plugin, port))] = i;
                lilv_instance_connect_port(d.instance, i, &d.controls[i]);
            } else if (lilv_port_is_a(d.plugin, port, atomClass)) {
                // Growing the outer vector moves the inner ones, which keep their heap blocks, so
                // ports connected earlier stay valid.
                d.atoms.emplace_back(kAtomCapacity, std::uint8_t(0));
                d.atomPorts.emplace_back(std::uint32_t(d.atoms.size() - 1), isInput);
                lilv_instance_connect_port(d.instance, i, d.atoms.back().data());
            } else {
                lilv_instance_connect_port(d.instance, i, nullptr);
            }
        }
    }
    lilv_node_free(audioClass);
    lilv_node_free(controlClass);
    lilv_node_free(inputClass);
    lilv_node_free(atomClass);
}

LV2BenchHost::~LV2BenchHost() {
    Impl& d = *impl_;
    // The instance goes before the world it was made from, and is deactivated only if run() ever
    // activated it.
    if (d.instance != nullptr) {
        if (d.active)
            lilv_instance_deactivate(d.instance);
        lilv_instance_free(d.instance);
    }
    lilv_world_free(d.world);
}

bool LV2BenchHost::isValid() const {
    return impl_->instance != nullptr;
}

bool LV2BenchHost::setControl(const std::string& symbol, float value) {
    const auto it = impl_->controlIndex.find(symbol);
    if (it == impl_->controlIndex.end())
        return false;
    // The port is connected to this element, so the plug-in sees the value at the next run(); it
    // is not clamped to the port's range.
    impl_->controls[it->second] = value;
    return true;
}

// `frames` must not exceed the constructor's maxFrames, the length of each audio buffer.
void LV2BenchHost::run(std::uint32_t frames) {
    Impl& d = *impl_;
    if (d.instance == nullptr)
        return;
    if (!d.active) {
        lilv_instance_activate(d.instance);
        d.active = true;
    }
    d.resetAtoms();
    lilv_instance_run(d.instance, frames);
}

std::vector<float*> LV2BenchHost::audioInputs() {
    return impl_->inputs;
}

std::vector<float*> LV2BenchHost::audioOutputs() {
    return impl_->outputs;
}

} // namespace tavrin::bench
