#include "pages/plugins/PluginEditorPresenter.h"

#include "pages/plugins/PluginEditorModel.h"
#include "pages/plugins/PluginOwnEditor.h"
#include "platform/log/Log.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <algorithm>

namespace tavrin::pages::plugins {

namespace {
const platform::log::Logger& windowLog() {
    static const platform::log::Logger logger = platform::log::makeLogger("au-window");
    return logger;
}
} // namespace

PluginEditorPresenter::PluginEditorPresenter(PluginChainControl& control, QObject* parent)
    : QObject(parent)
    , control_(control) {
    connect(&control_, &PluginChainControl::unitInvalidated, this,
            [this](const QUuid& unit) { close(unit); });
}

PluginEditorPresenter::~PluginEditorPresenter() {
    for (const QPointer<QQuickWindow>& window : std::as_const(windows_))
        delete window.data();
}

QQuickWindow* PluginEditorPresenter::window(const QUuid& unit) const {
    return windows_.value(unit).data();
}

void PluginEditorPresenter::close(const QUuid& unit) {
    QPointer<QQuickWindow> window = windows_.take(unit);
    if (window) {
        window->hide();
        window->deleteLater();
    }
}

void PluginEditorPresenter::show(QQmlEngine& engine, const QUuid& unit, const QString& title) {
    if (QQuickWindow* open = window(unit)) {
        open->show();
        open->raise();
        open->requestActivate();
        return;
    }
    const auto& hosted = control_.hosted();
    if (std::none_of(hosted.begin(), hosted.end(),
                     [&](const auto& hostedUnit) { return hostedUnit->id() == unit; }))
        return;
    auto* model = new PluginEditorModel(control_, unit, title);
    QQmlComponent component(
        &engine, QUrl(QStringLiteral("qrc:/Tavrin/Pages/Plugins/PluginEditorWindow.qml")));
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("editor"), QVariant::fromValue(model)}});
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        windowLog().error("The editor window could not be made: {}",
                          component.errorString().toStdString());
        delete object;
        delete model;
        return;
    }
    model->setParent(window);
    window->setTitle(title);
    window->setMinimumSize(QSize(kMinimumWidth, kMinimumHeight));
    window->resize(window->size().expandedTo(QSize(kMinimumWidth, kMinimumHeight)));
    // The plug-in's own window first; the generic editor when it cannot be shown.
    if (const auto instance = control_.instance(unit);
        instance && PluginOwnEditor::isPossible(*instance)) {
        QString why;
        if (PluginOwnEditor::embed(*window, instance, &why))
            model->setOwnWindowShown(true);
        else
            windowLog().notice(
                "The window of '{}' could not be shown ({}); its controls stand in for it",
                title.toStdString(), why.toStdString());
    }
    windows_.insert(unit, window);
    // A closed window is forgotten: the next request makes a fresh one.
    connect(window, &QWindow::visibleChanged, this, [this, unit, window](bool visible) {
        if (!visible && windows_.value(unit) == window) {
            windows_.remove(unit);
            window->deleteLater();
        }
    });
    window->show();
    window->raise();
    window->requestActivate();
    windowLog().info("Opened native editor for AU '{}'", title.toStdString());
}

} // namespace tavrin::pages::plugins

#include "moc_PluginEditorPresenter.cpp"
