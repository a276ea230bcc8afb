#pragma once

#include "pages/output/OutputControl.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavrin::pages::output {

/// One output device's volume (to a 200 % boost), mute and balance, with the symbol and
/// sentences its control shows. It keeps only the device's UID: every value is read
/// from the control when asked, so a device that was unplugged keeps its stored level.
/// [main thread]
class VolumeBalanceViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the device page")
    Q_PROPERTY(QString deviceUID READ deviceUID CONSTANT)
    Q_PROPERTY(double balanceSnap READ balanceSnap CONSTANT)
    Q_PROPERTY(double volume READ volume WRITE setVolume NOTIFY changed)
    Q_PROPERTY(double balance READ balance WRITE setBalance NOTIFY changed)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY changed)
    Q_PROPERTY(bool isBoosting READ isBoosting NOTIFY changed)
    Q_PROPERTY(int volumePercent READ volumePercent NOTIFY changed)
    Q_PROPERTY(double volumeDB READ volumeDB NOTIFY changed)
    Q_PROPERTY(QString speakerSymbol READ speakerSymbol NOTIFY changed)
    Q_PROPERTY(QString deviceTitle READ deviceTitle NOTIFY changed)
    Q_PROPERTY(QString balanceLabel READ balanceLabel NOTIFY changed)
    Q_PROPERTY(bool isCentered READ isCentered NOTIFY changed)
    Q_PROPERTY(QString volumeAccessibilityValue READ volumeAccessibilityValue NOTIFY changed)
    Q_PROPERTY(QString volumeFieldText READ volumeFieldText NOTIFY changed)
    Q_PROPERTY(QString boostCaption READ boostCaption NOTIFY changed)
    Q_PROPERTY(QString volumeLabel READ volumeLabel NOTIFY changed)
    Q_PROPERTY(QString balanceAccessibilityLabel READ balanceAccessibilityLabel NOTIFY changed)
    Q_PROPERTY(QString muteLabel READ muteLabel NOTIFY changed)
    Q_PROPERTY(QString levelNote READ levelNote NOTIFY changed)
    Q_PROPERTY(QString levelNoteSymbol READ levelNoteSymbol NOTIFY changed)
    Q_PROPERTY(QString softwareVolumeNote READ softwareVolumeNote NOTIFY changed)

public:
    /// A balance within this of the centre while dragging becomes exactly the centre.
    static constexpr double kBalanceSnap = 0.045;

    /// `control` outlives the model.
    VolumeBalanceViewModel(OutputControl& control, QString deviceUID, QObject* parent = nullptr);

    QString deviceUID() const { return uid_; }
    double balanceSnap() const { return kBalanceSnap; }
    /// 1 without an entry.
    double volume() const;
    void setVolume(double volume);
    /// 0 without an entry.
    double balance() const;
    void setBalance(double balance);
    bool isMuted() const;
    bool isBoosting() const;
    int volumePercent() const;
    double volumeDB() const;
    QString speakerSymbol() const;
    /// The device's name, "Output Device" for a UID the device list does not know.
    QString deviceTitle() const;
    QString balanceLabel() const;
    bool isCentered() const;
    QString volumeAccessibilityValue() const;
    QString volumeFieldText() const;
    QString boostCaption() const;
    QString volumeLabel() const;
    QString balanceAccessibilityLabel() const;
    /// "Mute", or "Unmute" while muted.
    QString muteLabel() const;
    QString levelNote() const;
    QString levelNoteSymbol() const;
    /// Empty unless the device is known and has no hardware volume.
    QString softwareVolumeNote() const;

    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void center();

Q_SIGNALS:
    void changed();

private:
    const AudioOutputDevice* device() const;

    OutputControl& control_;
    QString uid_;
};

} // namespace tavrin::pages::output
