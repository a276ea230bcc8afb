#include "pages/analysis/FloatingMeterOverlay.h"

#include "appstate/AppState.h"
#include "design/DesignModule.h"
#include "pages/analysis/AnalysisStateControl.h"
#include "pages/analysis/AnalysisTexts.h"
#include "pages/analysis/OverlayViewModel.h"
#include "platform/workspace/AllWorkspaces.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

namespace tavrin::pages::analysis {

FloatingMeterOverlay::FloatingMeterOverlay() = default;

FloatingMeterOverlay::~FloatingMeterOverlay() {
    unregisterStreams();
    // The window's items go before the model and the engine they were made with.
    view_.reset();
    model_.reset();
}

void FloatingMeterOverlay::makeWindow() {
    if (view_)
        return;
    // An engine of its own: the panel lives as long as the state, which may outlive
    // the main window's engine.
    engine_ = std::make_unique<QQmlEngine>();
    design::registerDesignModule(*engine_);
    control_ = makeAnalysisControl(*state_);
    model_ = std::make_unique<OverlayViewModel>(*control_);
    view_ = std::make_unique<QQuickView>(engine_.get(), nullptr);
    view_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                    Qt::WindowDoesNotAcceptFocus);
    view_->setTitle(tr("Tavrin Meters"));
    view_->setColor(Qt::transparent);
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(model_.get())}});
    view_->setSource(QUrl(QStringLiteral("qrc:/Tavrin/Pages/Analysis/AnalysisOverlayContent.qml")));
    connect(view_.get(), &QWindow::widthChanged, this, &FloatingMeterOverlay::fitContent);
    connect(view_.get(), &QWindow::heightChanged, this, &FloatingMeterOverlay::fitContent);
    const auto saveOrigin = [this] {
        if (!placing_ && state_ && view_->isVisible())
            state_->preferences().saveAnalysisOverlayOrigin(view_->x(), view_->y());
    };
    connect(view_.get(), &QWindow::xChanged, this, saveOrigin);
    connect(view_.get(), &QWindow::yChanged, this, saveOrigin);
    // A platform close gives the streams back and turns the switch off; the window
    // itself is kept for the next show.
    view_->installEventFilter(this);
    const auto replace = [this] {
        if (view_ && view_->isVisible())
            place();
    };
    connect(qGuiApp, &QGuiApplication::screenAdded, this, replace);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, replace);
}

bool FloatingMeterOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_.get() && event->type() == QEvent::Close) {
        unregisterStreams();
        if (state_)
            state_->preferences().setOverlayVisible(false);
    }
    return QObject::eventFilter(watched, event);
}

void FloatingMeterOverlay::show(AppState& appState) {
    state_ = &appState;
    makeWindow();
    applySize();
    place();
    // On every workspace, as a meter that follows the user should be. Set before each
    // map: a window manager forgets a withdrawn window's state.
    if (!view_->isVisible())
        platform::workspace::setOnAllWorkspaces(view_->winId(), false);
    // Shown without activation: the window does not accept focus.
    view_->show();
    syncStreams();
}

void FloatingMeterOverlay::refresh() {
    if (!state_ || !view_ || !view_->isVisible())
        return;
    applySize();
    syncStreams();
}

void FloatingMeterOverlay::orderOut() {
    if (view_)
        view_->hide();
}

void FloatingMeterOverlay::unregisterStreams() {
    if (state_)
        for (AnalysisStream stream : registered_)
            state_->analysisHub().unregisterViewer(stream);
    registered_.clear();
}

void FloatingMeterOverlay::applySize() {
    const int height = overlayHeight(state_->preferences().analysis().overlayShowsSpectrum);
    if (view_->width() != kOverlayWidth || view_->height() != height) {
        // The top edge stays where it was.
        placing_ = true;
        view_->resize(kOverlayWidth, height);
        placing_ = false;
    }
    fitContent();
}

void FloatingMeterOverlay::fitContent() {
    // The view sizes its content only when the platform reports the new geometry, which
    // an X server without a window manager does not do for a shrinking tool window: the
    // content kept the taller size and hung out of the panel.
    if (QQuickItem* root = view_->rootObject())
        root->setSize(QSizeF(view_->size()));
}

void FloatingMeterOverlay::place() {
    const AnalysisState& analysis = state_->preferences().analysis();
    std::optional<QPointF> saved;
    if (analysis.overlayOriginX && analysis.overlayOriginY)
        saved = QPointF(*analysis.overlayOriginX, *analysis.overlayOriginY);
    std::vector<QRectF> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.push_back(screen->geometry());
    std::optional<QRectF> primary;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        primary = screen->availableGeometry();
    const auto origin = overlayPlacement(saved, QSizeF(view_->size()), screens, primary);
    if (!origin)
        return;
    view_->setPosition(origin->toPoint());
    if (state_ && view_->isVisible())
        state_->preferences().saveAnalysisOverlayOrigin(origin->x(), origin->y());
}

void FloatingMeterOverlay::syncStreams() {
    std::set<AnalysisStream> wanted{AnalysisStream::meters};
    if (state_->preferences().analysis().overlayShowsSpectrum)
        wanted.insert(AnalysisStream::spectrum);
    AnalysisHub& hub = state_->analysisHub();
    for (AnalysisStream stream : wanted)
        if (!registered_.count(stream))
            hub.registerViewer(stream);
    for (AnalysisStream stream : registered_)
        if (!wanted.count(stream))
            hub.unregisterViewer(stream);
    registered_ = std::move(wanted);
}

} // namespace tavrin::pages::analysis

#include "moc_FloatingMeterOverlay.cpp"
