#pragma once

#include "design/DesignStores.h"
#include "pages/sources/SourcesControl.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tavrin::pages::sources {

/// The sources page's model: which source feeds the chain, the texts and decisions of
/// the input device and audio file bodies, and their commands. No state of its own:
/// every member reads the control afresh. [main thread]
class AudioSourcesViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(tavrin::design::EngineStatus* engine READ engine CONSTANT)
    Q_PROPERTY(int kind READ kind NOTIFY changed)
    Q_PROPERTY(QVariantList kindItems READ kindItems CONSTANT)
    Q_PROPERTY(QString headerSymbol READ headerSymbol NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(int sourceStatus READ sourceStatus NOTIFY changed)
    // Input device.
    Q_PROPERTY(QStringList inputDeviceNames READ inputDeviceNames NOTIFY changed)
    Q_PROPERTY(int inputDeviceIndex READ inputDeviceIndex NOTIFY changed)
    Q_PROPERTY(int channelMode READ channelMode NOTIFY changed)
    Q_PROPERTY(QVariantList channelModeItems READ channelModeItems CONSTANT)
    Q_PROPERTY(int selectedInputChannels READ selectedInputChannels NOTIFY changed)
    Q_PROPERTY(bool showsLevel READ showsLevel NOTIFY changed)
    Q_PROPERTY(double levelLeftDB READ levelLeftDB NOTIFY changed)
    Q_PROPERTY(double levelRightDB READ levelRightDB NOTIFY changed)
    Q_PROPERTY(QString levelAccessibleValue READ levelAccessibleValue NOTIFY changed)
    Q_PROPERTY(bool micAccessDenied READ micAccessDenied NOTIFY changed)
    Q_PROPERTY(bool showsFeedbackWarning READ showsFeedbackWarning NOTIFY changed)
    // Audio file.
    Q_PROPERTY(QString fileDisplayName READ fileDisplayName NOTIFY changed)
    Q_PROPERTY(bool fileMissing READ fileMissing NOTIFY changed)
    Q_PROPERTY(bool canRevealFile READ canRevealFile NOTIFY changed)
    Q_PROPERTY(QString formatCaption READ formatCaption NOTIFY changed)
    Q_PROPERTY(bool isLossless READ isLossless NOTIFY changed)
    Q_PROPERTY(int rateNote READ rateNote NOTIFY changed)
    Q_PROPERTY(QString nativeRateText READ nativeRateText NOTIFY changed)
    Q_PROPERTY(QString resampledText READ resampledText NOTIFY changed)
    Q_PROPERTY(bool canRunDeviceAtFileRate READ canRunDeviceAtFileRate NOTIFY changed)
    Q_PROPERTY(QString runDeviceText READ runDeviceText NOTIFY changed)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY changed)
    Q_PROPERTY(double seekFraction READ seekFraction NOTIFY changed)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    Q_PROPERTY(bool fileLoops READ fileLoops WRITE setFileLoops NOTIFY changed)
    Q_PROPERTY(QVariantList recentFiles READ recentFiles NOTIFY changed)
    Q_PROPERTY(bool hasOtherRecentFiles READ hasOtherRecentFiles NOTIFY changed)

public:
    enum SourceStatus { None = 0, Live = 1, FellBack = 2 };
    Q_ENUM(SourceStatus)
    enum RateNote { NoRateNote = 0, NativeRate = 1, Resampled = 2 };
    Q_ENUM(RateNote)

    /// `control` outlives the model.
    explicit AudioSourcesViewModel(SourcesControl& control, QObject* parent = nullptr);

    design::EngineStatus* engine() { return &engine_; }
    int kind() const { return static_cast<int>(control_.sources().kind); }
    QStringList kindTitles() const;
    /// The picker's segments: {value, label}.
    QVariantList kindItems() const;
    QString headerSymbol() const;
    /// Empty while the system audio is the source.
    QString statusMessage() const;
    int sourceStatus() const;

    QStringList inputDeviceNames() const;
    /// −1 when the stored device is not listed (or none is stored).
    int inputDeviceIndex() const;
    int channelMode() const { return static_cast<int>(control_.sources().inputChannelMode); }
    QStringList channelModeTitles() const;
    QVariantList channelModeItems() const;
    /// The selected device's channel count; 0 without a listed device.
    int selectedInputChannels() const;
    bool showsLevel() const;
    double levelLeftDB() const { return levelDB(control_.inputLevelLeft()); }
    double levelRightDB() const { return levelDB(control_.inputLevelRight()); }
    QString levelAccessibleValue() const;
    bool micAccessDenied() const { return control_.micAccessDenied(); }
    bool showsFeedbackWarning() const;

    /// Empty without a stored file.
    QString fileDisplayName() const;
    bool fileMissing() const;
    /// A stored file that exists can be shown in the file manager.
    bool canRevealFile() const;
    QString formatCaption() const;
    bool isLossless() const;
    int rateNote() const;
    QString nativeRateText() const;
    QString resampledText() const;
    bool canRunDeviceAtFileRate() const;
    QString runDeviceText() const;
    bool isPlaying() const;
    double seekFraction() const;
    QString timeText() const;
    bool fileLoops() const { return control_.sources().fileLoops; }
    void setFileLoops(bool loops) { control_.setFileLoops(loops); }
    /// Each entry: path, title (with " — missing" when gone), isCurrent.
    QVariantList recentFiles() const;
    bool hasOtherRecentFiles() const;

    /// −60 dB at a level of 0.001 or below (or not a number), else 20·log10, not below −60.
    static double levelDB(float level);
    /// The bar's share for a level: 0 at −60 dB, 1 at 0 dB and above.
    static double barFraction(double db);
    /// "48 kHz", "44.1 kHz".
    static QString formatRate(double hertz);
    /// "3:25", minutes unlimited; negative times read 0:00.
    static QString formatTime(double seconds);
    /// The knob's place for a transport: played over total, within 0…1.
    static double transportFraction(const std::optional<FilePlayerSource::Transport>& transport);

    Q_INVOKABLE void selectKind(int kind);
    /// The first dropped file whose extension is an audio type becomes the source file.
    Q_INVOKABLE bool handleDrop(const QList<QUrl>& urls);
    Q_INVOKABLE bool acceptsDrop(const QList<QUrl>& urls) const;
    Q_INVOKABLE void selectInputDevice(int index);
    /// The permission row's way back: asks again and rebuilds the input when allowed.
    Q_INVOKABLE void checkMicrophoneAccess();
    Q_INVOKABLE void selectChannelMode(int mode);
    Q_INVOKABLE void chooseFile(const QUrl& url);
    Q_INVOKABLE void openRecent(const QString& path);
    /// Shows the stored file in the file manager; nothing when it is gone.
    Q_INVOKABLE void revealFile();
    Q_INVOKABLE void togglePlayPause();
    Q_INVOKABLE void restart();
    Q_INVOKABLE void seek(double fraction);
    Q_INVOKABLE void runDeviceAtFileRate();
    /// The page's 0.1 s poll while it is shown.
    Q_INVOKABLE void refresh();
    /// The page's file-information task: when shown and when the path changes.
    Q_INVOKABLE void refreshFileInfo();

Q_SIGNALS:
    void changed();

private:
    void followEngine();
    const AudioInputDevice* selectedInputDevice() const;
    const AudioOutputDevice* activeOutputDevice() const;
    std::optional<bool> playsAtNativeRate() const;

    SourcesControl& control_;
    design::EngineStatus engine_;
};

} // namespace tavrin::pages::sources
