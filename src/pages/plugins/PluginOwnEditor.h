#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWindow>
#include <memory>

namespace tavrin {
class Lv2PluginInstance;
class Lv2UiHost;
} // namespace tavrin

namespace tavrin::pages::plugins {

/// A plug-in's own X11 window inside its editor window: a native child window whose id
/// the plug-in's UI gets as its parent, centred in the editor window and sized as the
/// UI asks (the editor window grows to hold it). A main-loop timer lets the UI run its
/// events and sends it the control values that changed.
///
/// The UI is cleaned up when the editor window hides and, at the latest, before the
/// child window's native window goes: its own window must never outlive its parent.
/// Lives as a child of the editor window. [main thread]
class PluginOwnEditor : public QObject {
    Q_OBJECT

public:
    /// About 30 times a second.
    static constexpr int kIdleIntervalMs = 33;

    /// Whether the plug-in's own window can be shown: it ships an X11 UI and the
    /// application runs on an X11 display.
    static bool isPossible(const Lv2PluginInstance& instance);
    /// Shows the instance's own window in `window`; null with `error` set (for the log)
    /// when it cannot.
    static PluginOwnEditor*
    embed(QWindow& window, const std::shared_ptr<Lv2PluginInstance>& instance, QString* error);
    ~PluginOwnEditor() override;

    /// The native child window the UI draws into.
    QWindow* container() const { return container_; }
    /// The size the UI asked for; empty while it asked for none.
    QSize uiSize() const { return uiSize_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit PluginOwnEditor(QWindow& window);
    void uiResized(int width, int height);
    void place();
    void tick();
    /// Cleans the UI up and unloads it; harmless twice.
    void close();

    QWindow& window_;
    QPointer<QWindow> container_;
    std::unique_ptr<Lv2UiHost> ui_;
    QTimer timer_;
    QSize uiSize_;
};

} // namespace tavrin::pages::plugins
