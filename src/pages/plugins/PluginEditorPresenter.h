#pragma once

#include "pages/plugins/PluginChainControl.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUuid>

class QQmlEngine;

namespace tavrin::pages::plugins {

class PluginEditorModel;

/// Owns the plug-ins' editor windows: at most one per hosted unit. A second request
/// brings the open window to the front; a window the user closes is forgotten (and
/// deleted); a unit that leaves the chain or loses its instance takes its window with it.
/// The editor is the plug-in's own X11 window when it ships one and the display is X11,
/// else the generic parameter editor built from the plug-in's ports, or a sentence when
/// the unit offers nothing to edit. [main thread]
class PluginEditorPresenter : public QObject {
    Q_OBJECT

public:
    /// Smallest content of an editor window, in points.
    static constexpr int kMinimumWidth = 360;
    static constexpr int kMinimumHeight = 240;

    /// `control` outlives the presenter.
    explicit PluginEditorPresenter(PluginChainControl& control, QObject* parent = nullptr);
    ~PluginEditorPresenter() override;

    /// Opens the unit's editor in a window made by `engine`, or raises the open one.
    /// Nothing happens for a unit that is not in the chain.
    void show(QQmlEngine& engine, const QUuid& unit, const QString& title);
    /// The unit's open window, or null.
    QQuickWindow* window(const QUuid& unit) const;
    int openCount() const { return int(windows_.size()); }
    void close(const QUuid& unit);

private:
    PluginChainControl& control_;
    QHash<QUuid, QPointer<QQuickWindow>> windows_;
};

} // namespace tavrin::pages::plugins
