#pragma once

#include "menubar/StateMenuBarControl.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QSize>
#include <memory>

class QQmlEngine;

namespace tavrin::menubar {

class MenuBarViewModel;

/// The tray panel's window: a frameless popup placed under the tray icon (or at the
/// pointer when the desktop gives no icon geometry), kept on the screen. It closes on a
/// click outside it, on losing focus and on Escape; the view model and its list flags
/// live as long as one opening. [main thread]
class MenuBarPanelWindow final : public QObject {
    Q_OBJECT

public:
    MenuBarPanelWindow(AppState& state, QQmlEngine& engine, MenuBarShell shell,
                       QObject* parent = nullptr);
    ~MenuBarPanelWindow() override;

    /// Opens the panel at `anchor` (the tray icon's rectangle; empty: at the pointer),
    /// or closes it when it is open.
    void toggle(const QRect& anchor);
    void open(const QRect& anchor);
    bool isOpen() const;
    QQuickWindow* window() const { return window_; }
    MenuBarViewModel* viewModel() const { return viewModel_.get(); }

    /// Where a panel of `size` goes: centred under the anchor, above it when there is no
    /// room below, or at the pointer without an anchor; always inside `screen`.
    static QPoint placement(const QRect& anchor, QPoint pointer, const QRect& screen, QSize size);

public Q_SLOTS:
    void close();

Q_SIGNALS:
    void openChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppState& state_;
    QQmlEngine& engine_;
    MenuBarShell shell_;
    std::unique_ptr<MenuBarViewModel> viewModel_;
    QPointer<QQuickWindow> window_;
};

} // namespace tavrin::menubar
