#pragma once

#include "analysis/AnalysisStream.h"
#include "appstate/AnalysisOverlayPresenter.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <set>

class QQmlEngine;
class QQuickView;

namespace tavrin::pages::analysis {

class AnalysisControl;
class OverlayViewModel;

/// The floating meter panel: a frameless tool window that stays on top and never takes
/// focus, 260 points wide, 132 high (208 with the spectrum strip), on every workspace and
/// moved by dragging its background. While shown it holds
/// the meters stream (and spectrum with the strip) with the hub, exactly once each; it
/// remembers where the user left it and keeps itself on a screen when screens change.
/// The state makes it on the first show and keeps it.
///
/// Threading: [main thread].
class FloatingMeterOverlay final : public QObject, public AnalysisOverlayPresenter {
    Q_OBJECT

public:
    FloatingMeterOverlay();
    ~FloatingMeterOverlay() override;

    void show(AppState& appState) override;
    void refresh() override;
    void orderOut() override;
    void unregisterStreams() override;

    /// The panel (null before the first show).
    QQuickView* window() const { return view_.get(); }
    const std::set<AnalysisStream>& registered() const { return registered_; }
    /// What the panel shows (null before the first show).
    const OverlayViewModel* model() const { return model_.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeWindow();
    void applySize();
    void fitContent();
    void place();
    void syncStreams();

    QPointer<AppState> state_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<AnalysisControl> control_;
    std::unique_ptr<OverlayViewModel> model_;
    std::unique_ptr<QQuickView> view_;
    std::set<AnalysisStream> registered_;
    bool placing_ = false;
};

} // namespace tavrin::pages::analysis
