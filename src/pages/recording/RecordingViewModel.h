#pragma once

#include "design/DesignStores.h"
#include "pages/output/OutputMetersViewModel.h"
#include "pages/recording/RecentRecordingsModel.h"
#include "pages/recording/RecordingControl.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace tavrin::pages::recording {

/// The recording page's model: the hero's state and texts, the running file's figures,
/// the format and folder rows, the recent list, and every command of the page. Keeps
/// only the sentence of a start that failed; everything else is read from the control.
/// [main thread]
class RecordingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
    Q_PROPERTY(bool isReady READ isReady NOTIFY changed)
    Q_PROPERTY(bool canToggle READ canToggle NOTIFY changed)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY changed)
    Q_PROPERTY(QString statusDetail READ statusDetail NOTIFY changed)
    Q_PROPERTY(QString nextRecordingLine READ nextRecordingLine NOTIFY changed)
    Q_PROPERTY(QString nextRecordingLabel READ nextRecordingLabel NOTIFY changed)
    Q_PROPERTY(bool showsTurnOn READ showsTurnOn NOTIFY changed)
    Q_PROPERTY(QString recordHelp READ recordHelp NOTIFY changed)
    Q_PROPERTY(QString recordLabel READ recordLabel NOTIFY changed)
    Q_PROPERTY(QStringList formatNames READ formatNames CONSTANT)
    Q_PROPERTY(int formatIndex READ formatIndex NOTIFY changed)
    Q_PROPERTY(QString formatCaption READ formatCaption NOTIFY changed)
    Q_PROPERTY(QString destinationPath READ destinationPath NOTIFY changed)
    Q_PROPERTY(bool showsReset READ showsReset NOTIFY changed)
    Q_PROPERTY(QAbstractListModel* recent READ recent CONSTANT)
    Q_PROPERTY(int recentCount READ recentCount NOTIFY changed)
    Q_PROPERTY(QString emptyBlurb READ emptyBlurb NOTIFY changed)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)
    Q_PROPERTY(tavrin::pages::output::OutputMetersViewModel* meters READ meters CONSTANT)
    Q_PROPERTY(QString fileName READ fileName NOTIFY changed)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY progressChanged)
    Q_PROPERTY(QString elapsedValue READ elapsedValue NOTIFY progressChanged)
    Q_PROPERTY(QString liveDetail READ liveDetail NOTIFY progressChanged)
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
    Q_PROPERTY(QString levelValue READ levelValue NOTIFY levelChanged)
    Q_PROPERTY(QString clippedText READ clippedText NOTIFY levelChanged)
    Q_PROPERTY(QStringList saveFilters READ saveFilters CONSTANT)
    Q_PROPERTY(tavrin::design::EngineStatus* engine READ engine CONSTANT)

public:
    /// `control` outlives the model.
    explicit RecordingViewModel(RecordingControl& control, QObject* parent = nullptr);

    /// The levels card's meters: the output's, after the limiter, which is what the file
    /// receives. Given once by the page's adapter before the page is shown; the model
    /// then owns them.
    output::OutputMetersViewModel* meters() const { return meters_; }
    void setMeters(std::unique_ptr<output::OutputMetersViewModel> meters);

    bool isRecording() const { return control_.isRecording(); }
    bool isReady() const;
    bool canToggle() const { return isRecording() || isReady(); }
    QString statusTitle() const;
    QString statusDetail() const;
    /// Empty unless ready.
    QString nextRecordingLine() const;
    QString nextRecordingLabel() const;
    bool showsTurnOn() const;
    QString recordHelp() const;
    QString recordLabel() const;
    QStringList formatNames() const;
    int formatIndex() const;
    QString formatCaption() const;
    QString destinationPath() const { return control_.recordingsDirectory(); }
    bool showsReset() const { return control_.hasDestinationPath(); }
    QAbstractListModel* recent() { return &recent_; }
    const RecentRecordingsModel& recentRows() const { return recent_; }
    int recentCount() const { return recent_.rowCount(); }
    QString emptyBlurb() const;
    /// The sentence of the last start or recording that failed; empty: none.
    QString failure() const;
    QString fileName() const;
    QString elapsedText() const;
    QString elapsedValue() const;
    QString liveDetail() const;
    double level() const;
    QString levelValue() const;
    /// Empty while nothing clipped.
    QString clippedText() const;
    /// One name filter per format, in the picker's order.
    QStringList saveFilters() const;
    design::EngineStatus* engine() { return &engine_; }

    /// The record button: stops a running recording, else starts a quick one.
    Q_INVOKABLE void toggleRecording();
    Q_INVOKABLE void turnOn();
    /// The save panel's file, in the format of the chosen filter (its index in
    /// `saveFilters`); the extension is added when the name lacks it.
    Q_INVOKABLE void recordTo(const QUrl& file, int filterIndex);
    /// "Record to…": the application's save panel when it has one (true); false asks the
    /// page to use its own dialog. Nothing opens unless a recording could start.
    Q_INVOKABLE bool openRecordTo();
    Q_INVOKABLE void chooseFormat(int index);
    Q_INVOKABLE void resetDestination();
    Q_INVOKABLE void setDestinationFolder(const QUrl& folder);
    /// The row's play button: opens a recording file, else shows its folder.
    Q_INVOKABLE void play(int row);
    Q_INVOKABLE void reveal(int row);
    /// The page came on screen.
    Q_INVOKABLE void pageShown();
    /// The running card's clock (every 0.25 s): the level every time, the progress line
    /// every other time.
    Q_INVOKABLE void tick();

Q_SIGNALS:
    void changed();
    void progressChanged();
    void levelChanged();

private:
    void refresh();
    void noteStart(const CommandResult& result);
    QString folderName() const;

    RecordingControl& control_;
    RecentRecordingsModel recent_;
    design::EngineStatus engine_;
    QString startFailure_;
    int ticks_ = 0;
    output::OutputMetersViewModel* meters_ = nullptr;
};

} // namespace tavrin::pages::recording
