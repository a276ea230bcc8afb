#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tavrin {

class Lv2PluginInstance;
namespace detail {
class Lv2UridMap;
}

/// A plug-in's own X11 UI, loaded from its shared object (dlopen) and instantiated into
/// a native window the caller owns (`ui:parent`). It is given the host's URID map, the
/// parent window, `ui:resize` (the UI reports its size through `onResize`) and
/// `ui:idleInterface`; it is not given the plug-in instance itself.
///
/// What the UI writes to a control port goes through the instance's thread-safe control
/// path, clamped to the port's range; `update()` sends the UI the control values that
/// changed since it last heard of them (all of them the first time). A UI whose
/// instance has gone writes into nothing.
///
/// Destruction calls the UI's cleanup, then unloads the shared object: the parent
/// window must still exist then.
///
/// Threading: main thread only (the UI's calls come on it, from idle() and update()).
class Lv2UiHost {
public:
    /// The UI asks for a size of its window, in pixels.
    using ResizeHandler = std::function<void(int width, int height)>;

    /// Loads and instantiates the instance's X11 UI inside `parentWindow` (a native
    /// window id); null with `error` set (a sentence for the log) when the plug-in has
    /// none, the UI needs a feature that is not given, or loading or instantiating fails.
    static std::unique_ptr<Lv2UiHost> open(const std::shared_ptr<Lv2PluginInstance>& instance,
                                           std::uintptr_t parentWindow, ResizeHandler onResize,
                                           QString* error);
    ~Lv2UiHost();
    Lv2UiHost(const Lv2UiHost&) = delete;
    Lv2UiHost& operator=(const Lv2UiHost&) = delete;

    /// Lets the UI run its own events. False once the UI says it has been closed.
    bool idle();
    /// Sends the UI the control values (inputs and outputs) that changed.
    void update();
    /// The UI's own window (its X11 id); 0 when it gave none.
    std::uintptr_t widget() const;

    struct Impl;

private:
    explicit Lv2UiHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace tavrin
