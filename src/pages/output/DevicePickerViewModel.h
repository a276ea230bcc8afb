/*
 * Gives QML the output page as plain strings, flags and indexes. A binding reads through a getter
 * that asks the control, a gesture goes back to the control as a command, and the page sees the
 * outcome once `changed` makes its bindings read again. Two parts stand outside that signal: the
 * device rows, held in a list model, and the volume card's model, which has `volumeChanged`. Since
 * values are read afresh rather than stored, getters should stay cheap and free of side effects.
 */
#pragma once

#include "pages/output/DeviceListModel.h"
#include "pages/output/OutputControl.h"
#include "pages/output/OutputMetersViewModel.h"
#include "pages/output/VolumeBalanceViewModel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tavrin::pages::output {

/// The output device page's model: the device rows, the device in use and every card
/// the page shows for it (volume and balance, loudness and Night mode, preset pin,
/// sample rate and pipeline, volume-keys notice) and the virtual output card. It keeps
/// nothing of its own besides the rows it hands to the list: every value is read from
/// the control when asked, every gesture is a command. [main thread]
class DevicePickerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(tavrin::pages::output::DeviceListModel* devices READ devices CONSTANT)
    Q_PROPERTY(bool engineRunning READ engineRunning NOTIFY changed)
    Q_PROPERTY(tavrin::pages::output::OutputMetersViewModel* meters READ meters CONSTANT)

    Q_PROPERTY(bool hasActiveDevice READ hasActiveDevice NOTIFY changed)
    Q_PROPERTY(QString activeUID READ activeUID NOTIFY changed)
    Q_PROPERTY(QString activeName READ activeName NOTIFY changed)
    Q_PROPERTY(QString activeSymbol READ activeSymbol NOTIFY changed)
    Q_PROPERTY(QString activeTransport READ activeTransport NOTIFY changed)
    Q_PROPERTY(QString activeSubtitle READ activeSubtitle NOTIFY changed)
    Q_PROPERTY(
        tavrin::pages::output::VolumeBalanceViewModel* volume READ volume NOTIFY volumeChanged)

    Q_PROPERTY(bool showsVolumeKeysNotice READ showsVolumeKeysNotice NOTIFY changed)
    Q_PROPERTY(QString volumeKeysSymbol READ volumeKeysSymbol NOTIFY changed)
    Q_PROPERTY(QString volumeKeysTint READ volumeKeysTint NOTIFY changed)
    Q_PROPERTY(QString volumeKeysTitle READ volumeKeysTitle NOTIFY changed)
    Q_PROPERTY(QString volumeKeysExplanation READ volumeKeysExplanation NOTIFY changed)
    Q_PROPERTY(QString volumeKeysButton READ volumeKeysButton NOTIFY changed)

    Q_PROPERTY(bool showsRatePicker READ showsRatePicker NOTIFY changed)
    Q_PROPERTY(QStringList rateChoices READ rateChoices NOTIFY changed)
    Q_PROPERTY(int selectedRateIndex READ selectedRateIndex NOTIFY changed)
    Q_PROPERTY(QString rateText READ rateText NOTIFY changed)
    Q_PROPERTY(bool hasClockLine READ hasClockLine NOTIFY changed)
    Q_PROPERTY(QString clockText READ clockText NOTIFY changed)
    Q_PROPERTY(bool clockConverting READ clockConverting NOTIFY changed)
    Q_PROPERTY(bool hasPipelineLine READ hasPipelineLine NOTIFY changed)
    Q_PROPERTY(QString pipelineText READ pipelineText NOTIFY changed)
    Q_PROPERTY(bool bitPerfect READ bitPerfect NOTIFY changed)
    Q_PROPERTY(bool hasLatencyLine READ hasLatencyLine NOTIFY changed)
    Q_PROPERTY(QString latencyText READ latencyText NOTIFY changed)
    Q_PROPERTY(QString latencyDescription READ latencyDescription NOTIFY changed)

    Q_PROPERTY(bool loudnessEnabled READ loudnessEnabled WRITE setLoudnessEnabled NOTIFY changed)
    Q_PROPERTY(
        double loudnessStrength READ loudnessStrength WRITE setLoudnessStrength NOTIFY changed)
    Q_PROPERTY(QString loudnessStrengthText READ loudnessStrengthText NOTIFY changed)
    Q_PROPERTY(bool hasReference READ hasReference NOTIFY changed)
    Q_PROPERTY(QString referenceText READ referenceText NOTIFY changed)
    Q_PROPERTY(QString loudnessStatusText READ loudnessStatusText NOTIFY changed)
    Q_PROPERTY(bool loudnessStatusIsPrimary READ loudnessStatusIsPrimary NOTIFY changed)

    Q_PROPERTY(double loudnessDefaultStrength READ loudnessDefaultStrength CONSTANT)
    Q_PROPERTY(double nightDefaultStrength READ nightDefaultStrength CONSTANT)
    Q_PROPERTY(bool nightEnabled READ nightEnabled WRITE setNightEnabled NOTIFY changed)
    Q_PROPERTY(double nightStrength READ nightStrength WRITE setNightStrength NOTIFY changed)
    Q_PROPERTY(QString nightStrengthText READ nightStrengthText NOTIFY changed)
    Q_PROPERTY(QString nightAccessibleValue READ nightAccessibleValue NOTIFY changed)

    Q_PROPERTY(bool virtualOutputOn READ virtualOutputOn WRITE setVirtualOutputOn NOTIFY changed)
    Q_PROPERTY(QString virtualOutputNotice READ virtualOutputNotice NOTIFY changed)
    Q_PROPERTY(bool hasVirtualStatus READ hasVirtualStatus NOTIFY changed)
    Q_PROPERTY(QString virtualStatusSymbol READ virtualStatusSymbol NOTIFY changed)
    Q_PROPERTY(QString virtualStatusTint READ virtualStatusTint NOTIFY changed)
    Q_PROPERTY(QString virtualStatusTitle READ virtualStatusTitle NOTIFY changed)
    Q_PROPERTY(QString virtualStatusDetail READ virtualStatusDetail NOTIFY changed)
    Q_PROPERTY(QString virtualStatusButton READ virtualStatusButton NOTIFY changed)
    Q_PROPERTY(QString virtualStatusHelp READ virtualStatusHelp NOTIFY changed)

    Q_PROPERTY(bool hasPresets READ hasPresets NOTIFY changed)
    Q_PROPERTY(QStringList pinChoices READ pinChoices NOTIFY changed)
    Q_PROPERTY(int selectedPinIndex READ selectedPinIndex NOTIFY changed)
    Q_PROPERTY(QString pinSymbol READ pinSymbol NOTIFY changed)
    Q_PROPERTY(QString pinCaption READ pinCaption NOTIFY changed)
    Q_PROPERTY(bool pinPaused READ pinPaused NOTIFY changed)
    Q_PROPERTY(bool showsAutoSwitch READ showsAutoSwitch NOTIFY changed)

public:
    /// `control` outlives the model.
    explicit DevicePickerViewModel(OutputControl& control, QObject* parent = nullptr);

    // The address of a member, so it stays the same for the model's whole life and the property
    // can be CONSTANT. QML does not read the pointer again, so new rows have to reach the page
    // through the list model's own signals.
    DeviceListModel* devices() { return &devices_; }
    /// The output meters card of the page.
    OutputMetersViewModel* meters() { return &meters_; }
    bool engineRunning() const;

    /// The listed device whose UID is the active output's.
    std::optional<AudioOutputDevice> activeDevice() const;
    // Repeats the whole lookup and drops the device it finds. False both when the control knows no
    // active output and when it names a UID that is not in the device list.
    bool hasActiveDevice() const { return activeDevice().has_value(); }
    QString activeUID() const;
    QString activeName() const;
    QString activeSymbol() const;
    QString activeTransport() const;
    QString activeSubtitle() const;
    // Can be null, so bindings on the volume card have to allow for a missing model.
    VolumeBalanceViewModel* volume() const { return volume_; }

    /// Engine running, capturing through the system tap, and no hardware volume.
    bool showsVolumeKeysNotice(const AudioOutputDevice& device) const;
    // The property reads this overload, because a READ accessor is called without arguments. The
    // overload above serves callers that already hold a device, which need not be the active one.
    bool showsVolumeKeysNotice() const;
    QString volumeKeysSymbol() const;
    QString volumeKeysTint() const;
    QString volumeKeysTitle() const;
    QString volumeKeysExplanation() const;
    QString volumeKeysButton() const;

    // For C++ callers only: no property exposes it, and the page works with `selectedRateIndex`
    // instead.
    std::optional<double> selectedSampleRate() const;
    bool showsRatePicker() const;
    QStringList rateChoices() const;
    int selectedRateIndex() const;
    /// The device's rate as text when there is no picker; empty without a rate.
    QString rateText() const;
    // The control reports its conversion, stages and latency as optionals, which a QString
    // property cannot express. Each line therefore has a flag beside its text, and the page should
    // test the flag instead of the text.
    bool hasClockLine() const;
    QString clockText() const;
    bool clockConverting() const;
    bool hasPipelineLine() const;
    QString pipelineText() const;
    bool bitPerfect() const;
    bool hasLatencyLine() const;
    QString latencyText() const;
    QString latencyDescription() const;

    bool loudnessEnabled() const;
    // Nothing is stored here: the value goes to the control, which clamps it, so the getter may
    // afterwards return something other than what was written.
    void setLoudnessEnabled(bool enabled);
    double loudnessStrength() const;
    void setLoudnessStrength(double strength);
    QString loudnessStrengthText() const;
    bool hasReference() const;
    QString referenceText() const;
    QString loudnessStatusText() const;
    /// A boost above 0 dB is being added.
    bool loudnessStatusIsPrimary() const;

    /// What the strength fields reset to.
    double loudnessDefaultStrength() const { return LoudnessState{}.strength; }
    // Taken from a default-constructed state, so a new default in DynamicsState moves the reset
    // value along with it. Nothing at run time feeds it, which is why the property is CONSTANT.
    double nightDefaultStrength() const { return DynamicsState{}.strength; }
    bool nightEnabled() const;
    void setNightEnabled(bool enabled);
    double nightStrength() const;
    void setNightStrength(double strength);
    QString nightStrengthText() const;
    QString nightAccessibleValue() const;

    bool virtualOutputOn() const;
    void setVirtualOutputOn(bool on);
    QString virtualOutputNotice() const;
    bool hasVirtualStatus() const;
    QString virtualStatusSymbol() const;
    QString virtualStatusTint() const;
    QString virtualStatusTitle() const;
    QString virtualStatusDetail() const;
    QString virtualStatusButton() const;
    QString virtualStatusHelp() const;

    bool hasPresets() const;
    /// "None", then the saved presets in the store's order.
    QStringList pinChoices() const;
    // Counts in the rows of `pinChoices`, where "None" comes first: the preset at position 2 of
    // the store is row 3, and `choosePin(3)` leads back to position 2. The control reports no
    // preset both for a device without a pin and for a pin whose preset is gone.
    int selectedPinIndex() const;
    QString pinSymbol() const;
    QString pinCaption() const;
    bool pinPaused() const;
    bool showsAutoSwitch() const;

    // Row gestures carry the UID, which still names the same device after the rows have been
    // reordered or refreshed. The rate and pin pickers pass an index instead, so it only has
    // meaning together with the list that filled the picker.
    Q_INVOKABLE void selectDevice(const QString& uid);
    /// Pins the applied preset to the device of that row.
    Q_INVOKABLE void pinActivePreset(const QString& uid);
    Q_INVOKABLE void unpin(const QString& uid);
    Q_INVOKABLE void chooseRate(int index);
    Q_INVOKABLE void useCurrentVolumeAsReference();
    Q_INVOKABLE void resetReference();
    Q_INVOKABLE void virtualStatusAction();
    /// 0 is "None"; otherwise the preset at index − 1.
    Q_INVOKABLE void choosePin(int index);
    Q_INVOKABLE void openSuperPresetsSection();
    Q_INVOKABLE void openSettingsSection();
    Q_INVOKABLE void volumeKeysAction();
    /// Reads the pipeline's values afresh (the card asks once a second).
    Q_INVOKABLE void refreshStatus() { Q_EMIT changed(); }

Q_SIGNALS:
    // Carries no hint of what moved, so one emission makes QML read again every bound property
    // that names it. The active device depends on the device list as well as on the active UID,
    // and the control announces the list only by `devicesChanged`, so both of its signals matter
    // here.
    void changed();
    // Kept apart from `changed` so that the refresh once a second does not make the page read the
    // volume model's pointer again.
    void volumeChanged();

private:
    void refreshRows();
    void followActiveDevice();

    OutputControl& control_;
    DeviceListModel devices_;
    OutputMetersViewModel meters_;
    // Turns null by itself when the view model is deleted, so `volume()` never returns a dangling
    // pointer. Whoever assigns another one has to emit `volumeChanged`, since `changed` does not
    // cover this property.
    QPointer<VolumeBalanceViewModel> volume_;
};

} // namespace tavrin::pages::output
