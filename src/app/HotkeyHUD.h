#pragma once

#include "app/HotkeyHUDContent.h"
#include "platform/dispatch/Dispatch.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <memory>
#include <optional>

class QQmlEngine;

namespace tavrin::app {

/// The bezel that confirms a hotkey or volume-key action: a frameless, translucent tool
/// window near the bottom centre of the screen that never takes focus and lets the
/// pointer through. It goes 1.2 s after the last show (a 0.22 s fade, then hidden after
/// 0.24 s; at once under Reduce Motion). The window is made on the first show and reused.
///
/// Threading: main thread; the timers run on the main queue's clock.
class HotkeyHUD : public QObject {
    Q_OBJECT

public:
    static constexpr double kVisibleSeconds = 1.2;
    static constexpr double kFadeSeconds = 0.22;
    static constexpr double kFadeWaitSeconds = 0.24;
    /// Distance of the bezel's bottom edge above the bottom of the screen's free area.
    static constexpr int kBottomInset = 120;

    HotkeyHUD(QQmlEngine& engine, const AppState& state, QObject* parent = nullptr);
    ~HotkeyHUD() override;

    void show(const HotkeyHUDContent& content);
    /// The content for the state after `action`, shown.
    void showAction(HotkeyAction action);

    /// The bezel window once made.
    QQuickWindow* window() const { return window_; }
    bool isShowing() const;
    std::optional<HotkeyHUDContent> content() const { return content_; }

Q_SIGNALS:
    /// What a screen reader is asked to say (title, then ", " and the detail).
    void announced(const QString& text);

private:
    void ensureWindow();
    void position();
    void scheduleDismiss();

    QQmlEngine& engine_;
    const AppState& state_;
    QPointer<QQuickWindow> window_;
    std::optional<HotkeyHUDContent> content_;
    std::optional<platform::dispatch::CancelHandle> dismissTask_;
};

} // namespace tavrin::app
