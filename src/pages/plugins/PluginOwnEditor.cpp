#include "pages/plugins/PluginOwnEditor.h"

#include "features/pluginhost/Lv2PluginInstance.h"
#include "features/pluginhost/Lv2UiHost.h"
#include "pages/plugins/PluginEditorPresenter.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QQmlProperty>

namespace tavrin::pages::plugins {

bool PluginOwnEditor::isPossible(const Lv2PluginInstance& instance) {
    return instance.facts().x11UI.has_value() &&
           QGuiApplication::platformName() == QLatin1String("xcb");
}

PluginOwnEditor::PluginOwnEditor(QWindow& window)
    : QObject(&window)
    , window_(window) {
    timer_.setInterval(kIdleIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &PluginOwnEditor::tick);
}

PluginOwnEditor::~PluginOwnEditor() {
    close();
}

PluginOwnEditor* PluginOwnEditor::embed(QWindow& window,
                                        const std::shared_ptr<Lv2PluginInstance>& instance,
                                        QString* error) {
    if (!instance || !isPossible(*instance)) {
        if (error != nullptr)
            *error = QStringLiteral("no X11 window to show on this display");
        return nullptr;
    }
    auto* editor = new PluginOwnEditor(window);
    auto* container = new QWindow(&window);
    container->setObjectName(QStringLiteral("pluginOwnWindow"));
    editor->container_ = container;
    container->installEventFilter(editor);
    const auto parentId = std::uintptr_t(container->winId());
    editor->ui_ = Lv2UiHost::open(
        instance, parentId, [editor](int width, int height) { editor->uiResized(width, height); },
        error);
    if (!editor->ui_) {
        delete container;
        delete editor;
        return nullptr;
    }
    connect(&window, &QWindow::widthChanged, editor, &PluginOwnEditor::place);
    connect(&window, &QWindow::heightChanged, editor, &PluginOwnEditor::place);
    connect(&window, &QWindow::visibleChanged, editor, [editor](bool visible) {
        if (!visible)
            editor->close();
    });
    editor->place();
    container->show();
    editor->timer_.start();
    return editor;
}

void PluginOwnEditor::uiResized(int width, int height) {
    uiSize_ = QSize(width, height);
    const QSize size = uiSize_.expandedTo(
        QSize(PluginEditorPresenter::kMinimumWidth, PluginEditorPresenter::kMinimumHeight));
    // Written as QML writes it: the window's size binding (made for the parameter list)
    // gives way to the size the plug-in asks for.
    QQmlProperty::write(&window_, QStringLiteral("width"), size.width());
    QQmlProperty::write(&window_, QStringLiteral("height"), size.height());
    place();
}

void PluginOwnEditor::place() {
    if (!container_)
        return;
    // A UI that names no size fills the window; one that does sits in its middle.
    const QSize size = uiSize_.isEmpty() ? window_.size() : uiSize_;
    container_->setGeometry(std::max(0, (window_.width() - size.width()) / 2),
                            std::max(0, (window_.height() - size.height()) / 2), size.width(),
                            size.height());
}

void PluginOwnEditor::tick() {
    if (!ui_)
        return;
    if (!ui_->idle()) {
        // The UI closed itself: so does its editor window.
        close();
        window_.close();
        return;
    }
    ui_->update();
}

void PluginOwnEditor::close() {
    timer_.stop();
    ui_.reset();
}

bool PluginOwnEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == container_ && event->type() == QEvent::PlatformSurface &&
        static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
        close();
    return QObject::eventFilter(watched, event);
}

} // namespace tavrin::pages::plugins

#include "moc_PluginOwnEditor.cpp"
