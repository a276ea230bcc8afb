/*
 * Opens a QML save dialog over a model filled from the recording controller. The controller's
 * saved format and folder are copied into a target, the target moves into the model, and the
 * dialog receives the model as an initial property. A confirmed name comes back through the
 * target's callback, which starts the recording on the controller.
 */
#include "menubar/RecordingSavePanel.h"

#include "appstate/AppState.h"
#include "appstate/RecordingController.h"
#include "menubar/RecordingSavePanelModel.h"
#include "platform/log/Log.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QWindow>

// Declared at global scope: inside the namespace this would name a different function.
void qml_register_types_Tavrin_MenuBar();

namespace tavrin::menubar {

QObject* RecordingSavePanel::present(AppState& state, QQmlEngine& engine, QWindow* parent) {
    // The static initialiser runs on the first call only, before the component below is loaded.
    static const bool registered = [] {
        qml_register_types_Tavrin_MenuBar();
        return true;
    }();
    (void)registered;
    RecordingController& recording = state.recording();
    RecordingSaveTarget target;
    target.savedFormat = recording.recordingSettings().format;
    target.recordingsDirectory = recording.recordingsDirectory();
    // The callback lives as long as the model, so it holds a guarded pointer: once the controller
    // is destroyed, it returns false.
    QPointer<RecordingController> weak(&recording);
    target.startRecording = [weak](const QString& path, RecordingFormat format) {
        // Refused while processing is off or a recording runs: nothing starts and the
        // saved format stays.
        return weak && weak->startRecording(path, format).ok();
    };
    auto* model = new RecordingSavePanelModel(std::move(target), QDateTime::currentDateTime());
    QQmlComponent component(&engine,
                            QUrl(QStringLiteral("qrc:/Tavrin/MenuBar/RecordingSavePanel.qml")),
                            QQmlComponent::PreferSynchronous);
    // A component that failed to load cannot be asked for its properties.
    QObject* dialog = component.isReady()
                          ? component.createWithInitialProperties(
                                {{QStringLiteral("model"), QVariant::fromValue(model)},
                                 {QStringLiteral("parentWindow"), QVariant::fromValue(parent)}})
                          : nullptr;
    if (!dialog) {
        platform::log::makeLogger("app").error("The record-to-file panel could not be made: {}",
                                               component.errorString().toStdString());
        // The model has no parent until a dialog exists, so this path must free it by hand.
        delete model;
        return nullptr;
    }
    model->setParent(dialog);
    // deleteLater waits for the event loop, so the dialog is not destroyed while it is still
    // emitting finished; its child model goes with it.
    QObject::connect(dialog, SIGNAL(finished()), dialog, SLOT(deleteLater()));
    QMetaObject::invokeMethod(dialog, "open");
    return dialog;
}

} // namespace tavrin::menubar
