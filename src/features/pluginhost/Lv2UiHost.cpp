/*
 * Runs a plug-in's own X11 UI inside a window of the caller and carries control values both ways
 * between it and the plug-in instance. open() loads the UI's library, hands the UI the address of
 * an Impl as controller and resize handle, and sends the first values through update(). Later the
 * UI's changes arrive in Impl::write(), while the caller keeps calling idle() and update() to run
 * the UI and pass on the instance's changes. Both directions share the known table, so a value the
 * instance took unchanged is not echoed to the UI.
 */
#include "features/pluginhost/Lv2UiHost.h"

#include "features/pluginhost/Lv2PluginInstance.h"
#include "features/pluginhost/detail/Lv2UridMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <optional>

namespace tavrin {

// The UI holds this object's address, and features points at the members beside it, so it must
// stay where it is: it is built on the heap and only the unique_ptr to it moves.
struct Lv2UiHost::Impl {
    std::weak_ptr<Lv2PluginInstance> instance;
    /// Kept alive for the UI, which may map URIs until its cleanup.
    std::shared_ptr<detail::Lv2UridMap> urids;
    // A position in this list, not the port's LV2 index, pairs a port with its entry in known.
    std::vector<Lv2ControlPort> ports;
    /// What the UI last heard (or wrote) of each port; none before the first update.
    std::vector<std::optional<float>> known;
    ResizeHandler onResize;

    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    const LV2UI_Idle_Interface* idleInterface = nullptr;

    LV2UI_Resize resizeFeatureData{};
    LV2_Feature mapFeature{};
    LV2_Feature unmapFeature{};
    LV2_Feature parentFeature{};
    LV2_Feature resizeFeature{};
    LV2_Feature idleFeature{};
    const LV2_Feature* features[6] = {};

    // Also runs on a half-built Impl when open() fails, hence the null checks. Members are
    // destroyed after this body, so urids still serves the UI during its cleanup.
    ~Impl() {
        // The UI tidies its window while the parent still exists; its code goes after.
        if (handle != nullptr && descriptor->cleanup != nullptr)
            descriptor->cleanup(handle);
        if (library != nullptr)
            dlclose(library);
    }

    static void write(LV2UI_Controller controller, uint32_t portIndex, uint32_t bufferSize,
                      uint32_t protocol, const void* buffer) {
        auto* self = static_cast<Impl*>(controller);
        // Only plain control values: events and atoms are not offered to the UI.
        if (protocol != 0 || bufferSize != sizeof(float) || buffer == nullptr)
            return;
        float value;
        std::memcpy(&value, buffer, sizeof value);
        const auto port =
            std::find_if(self->ports.begin(), self->ports.end(),
                         [&](const Lv2ControlPort& p) { return p.index == portIndex; });
        // NaN has to stop here, because std::clamp() below would hand it on unchanged.
        if (port == self->ports.end() || !port->isInput || !std::isfinite(value))
            return;
        const auto instance = self->instance.lock();
        if (!instance)
            return;
        // The UI knows what it wrote; a clamped value differs and is sent back.
        self->known[std::size_t(port - self->ports.begin())] = value;
        // With a range of 0 to 1, a write of 1.5 leaves 1.5 in known and gives the instance 1.0.
        // Once the instance reports 1.0, update() sees the two differ and moves the UI's control
        // back to 1.0.
        instance->setControl(port->symbol, std::clamp(value, port->minimum, port->maximum));
    }

    static int resizeRequested(LV2UI_Feature_Handle handle, int width, int height) {
        auto* self = static_cast<Impl*>(handle);
        if (width <= 0 || height <= 0)
            return 1;
        if (self->onResize)
            self->onResize(width, height);
        return 0;
    }
};

Lv2UiHost::Lv2UiHost(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

Lv2UiHost::~Lv2UiHost() = default;

std::unique_ptr<Lv2UiHost> Lv2UiHost::open(const std::shared_ptr<Lv2PluginInstance>& instance,
                                           std::uintptr_t parentWindow, ResizeHandler onResize,
                                           QString* error) {
    const auto fail = [&](const QString& why) -> std::unique_ptr<Lv2UiHost> {
        if (error != nullptr)
            *error = why;
        return nullptr;
    };
    if (!instance)
        return fail(QStringLiteral("the plug-in has no live instance"));
    const Lv2PluginFacts& facts = instance->facts();
    if (!facts.x11UI)
        return fail(QStringLiteral("“%1” has no X11 window of its own").arg(facts.name));
    const Lv2X11UI& ui = *facts.x11UI;
    if (!ui.missingFeatures.isEmpty())
        return fail(QStringLiteral("its window needs %1").arg(ui.missingFeatures.join(", ")));
    if (ui.binaryPath.isEmpty() || ui.bundlePath.isEmpty())
        return fail(QStringLiteral("its window names no local binary"));

    auto impl = std::make_unique<Impl>();
    impl->instance = instance;
    impl->urids = instance->urids();
    impl->ports = instance->controlPorts();
    impl->known.resize(impl->ports.size());
    impl->onResize = std::move(onResize);

    // Clears any older error, so that the text read after a failed dlopen() belongs to that call.
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not in the
    // middle of a later call. RTLD_LOCAL keeps the UI's symbols from being used to resolve other
    // libraries.
    impl->library = dlopen(ui.binaryPath.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (impl->library == nullptr)
        return fail(QStringLiteral("%1 does not load: %2")
                        .arg(ui.binaryPath, QString::fromLocal8Bit(dlerror())));
    const auto entry =
        reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(impl->library, "lv2ui_descriptor"));
    if (entry == nullptr)
        return fail(QStringLiteral("%1 has no lv2ui_descriptor").arg(ui.binaryPath));
    const QByteArray uiUri = ui.uri.toUtf8();
    // One library may describe several UIs: the index counts up until the URI matches or a null
    // descriptor ends the list.
    for (uint32_t i = 0;; ++i) {
        const LV2UI_Descriptor* descriptor = entry(i);
        if (descriptor == nullptr)
            break;
        if (descriptor->URI != nullptr && uiUri == descriptor->URI) {
            impl->descriptor = descriptor;
            break;
        }
    }
    if (impl->descriptor == nullptr || impl->descriptor->instantiate == nullptr)
        return fail(QStringLiteral("%1 does not describe %2").arg(ui.binaryPath, ui.uri));

    Impl& d = *impl;
    d.resizeFeatureData = {&d, &Impl::resizeRequested};
    d.mapFeature = {LV2_URID__map, d.urids->mapFeature()};
    d.unmapFeature = {LV2_URID__unmap, d.urids->unmapFeature()};
    d.parentFeature = {LV2_UI__parent, reinterpret_cast<void*>(parentWindow)};
    d.resizeFeature = {LV2_UI__resize, &d.resizeFeatureData};
    d.idleFeature = {LV2_UI__idleInterface, nullptr};
    d.features[0] = &d.mapFeature;
    d.features[1] = &d.unmapFeature;
    d.features[2] = &d.parentFeature;
    d.features[3] = &d.resizeFeature;
    d.features[4] = &d.idleFeature;
    d.features[5] = nullptr;

    const QByteArray pluginUri = facts.uri.toUtf8();
    const QByteArray bundle = ui.bundlePath.toLocal8Bit();
    // The UI may call write() or the resize function before this returns, so the instance, ports,
    // known and onResize are all filled in earlier.
    d.handle = d.descriptor->instantiate(d.descriptor, pluginUri.constData(), bundle.constData(),
                                         &Impl::write, &d, &d.widget, d.features);
    if (d.handle == nullptr)
        return fail(QStringLiteral("%1 did not instantiate").arg(ui.uri));
    if (d.descriptor->extension_data != nullptr)
        d.idleInterface = static_cast<const LV2UI_Idle_Interface*>(
            d.descriptor->extension_data(LV2_UI__idleInterface));
    std::unique_ptr<Lv2UiHost> host(new Lv2UiHost(std::move(impl)));
    host->update();
    return host;
}

bool Lv2UiHost::idle() {
    if (impl_->idleInterface == nullptr || impl_->idleInterface->idle == nullptr)
        return true;
    return impl_->idleInterface->idle(impl_->handle) == 0;
}

void Lv2UiHost::update() {
    Impl& d = *impl_;
    if (d.descriptor->port_event == nullptr)
        return;
    const auto instance = d.instance.lock();
    if (!instance)
        return;
    for (std::size_t i = 0; i < d.ports.size(); ++i) {
        const Lv2ControlPort& port = d.ports[i];
        const std::optional<float> now =
            port.isInput ? instance->control(port.symbol) : instance->output(port.symbol);
        if (!now || (d.known[i] && *d.known[i] == *now))
            continue;
        // Recorded before the call, because a UI may answer port_event() by writing the port at
        // once. That newer value then stays in known and is not overwritten by this one.
        d.known[i] = *now;
        const float value = *now;
        d.descriptor->port_event(d.handle, port.index, sizeof value, 0, &value);
    }
}

std::uintptr_t Lv2UiHost::widget() const {
    return reinterpret_cast<std::uintptr_t>(impl_->widget);
}

} // namespace tavrin
