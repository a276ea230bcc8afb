/*
 * Presents the control's settings to QML as properties that share one change signal. A write from
 * the page goes through a setter or an invokable to the control, and the control's own changed
 * signal brings the page up to date. The only object kept here is the engine status, a mirror of
 * the control that is refreshed at construction and on each change. Lists of choices are constant,
 * and the position of an entry in a list is the index the matching select method takes.
 */
#pragma once

#include "design/DesignStores.h"
#include "pages/spatial/SpatialControl.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavrin::pages::spatial {

/// The spatial page's model: the four sections as bindable values (every write goes to
/// the control, which clamps, stores only a change, pushes it to the stage and saves)
/// and every read-out, caption and summary the cards show. No state of its own.
/// [main thread]
class SpatialViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(tavrin::design::EngineStatus* engine READ engine CONSTANT)
    // Room.
    Q_PROPERTY(bool isSpatialEnabled READ isSpatialEnabled WRITE setSpatialEnabled NOTIFY changed)
    Q_PROPERTY(double intensity READ intensity WRITE setIntensity NOTIFY changed)
    Q_PROPERTY(QString intensityText READ intensityText NOTIFY changed)
    Q_PROPERTY(int environmentIndex READ environmentIndex NOTIFY changed)
    Q_PROPERTY(QVariantList environments READ environments CONSTANT)
    Q_PROPERTY(QString environmentTitle READ environmentTitle NOTIFY changed)
    Q_PROPERTY(double roomSize READ roomSize NOTIFY changed)
    Q_PROPERTY(double preDelayMs READ preDelayMs NOTIFY changed)
    Q_PROPERTY(bool isPreviewActive READ isPreviewActive NOTIFY changed)
    Q_PROPERTY(QString reverbTimeText READ reverbTimeText NOTIFY changed)
    Q_PROPERTY(QString preDelayText READ preDelayText NOTIFY changed)
    Q_PROPERTY(QString reverbWidthText READ reverbWidthText NOTIFY changed)
    Q_PROPERTY(QString spaceSummary READ spaceSummary NOTIFY changed)
    // Crossfeed.
    Q_PROPERTY(
        bool isCrossfeedEnabled READ isCrossfeedEnabled WRITE setCrossfeedEnabled NOTIFY changed)
    Q_PROPERTY(
        double crossfeedCutoffHz READ crossfeedCutoffHz WRITE setCrossfeedCutoffHz NOTIFY changed)
    Q_PROPERTY(double crossfeedFeedDB READ crossfeedFeedDB WRITE setCrossfeedFeedDB NOTIFY changed)
    Q_PROPERTY(QString crossfeedCutoffText READ crossfeedCutoffText NOTIFY changed)
    Q_PROPERTY(QString crossfeedFeedText READ crossfeedFeedText NOTIFY changed)
    Q_PROPERTY(QString crossfeedCaption READ crossfeedCaption NOTIFY changed)
    Q_PROPERTY(int crossfeedProfileIndex READ crossfeedProfileIndex NOTIFY changed)
    Q_PROPERTY(QVariantList crossfeedProfiles READ crossfeedProfiles CONSTANT)
    // Crosstalk cancellation.
    Q_PROPERTY(
        bool isSpeakerXTCEnabled READ isSpeakerXTCEnabled WRITE setSpeakerXTCEnabled NOTIFY changed)
    Q_PROPERTY(double xtcStrength READ xtcStrength WRITE setXtcStrength NOTIFY changed)
    Q_PROPERTY(QString xtcStrengthText READ xtcStrengthText NOTIFY changed)
    Q_PROPERTY(
        double speakerSpanMeters READ speakerSpanMeters WRITE setSpeakerSpanMeters NOTIFY changed)
    Q_PROPERTY(double listeningDistanceMeters READ listeningDistanceMeters WRITE
                   setListeningDistanceMeters NOTIFY changed)
    Q_PROPERTY(QString speakerSpanText READ speakerSpanText NOTIFY changed)
    Q_PROPERTY(QString listeningDistanceText READ listeningDistanceText NOTIFY changed)
    Q_PROPERTY(QString geometryCaption READ geometryCaption NOTIFY changed)
    // Stereo tools.
    Q_PROPERTY(bool invertLeft READ invertLeft WRITE setInvertLeft NOTIFY changed)
    Q_PROPERTY(bool invertRight READ invertRight WRITE setInvertRight NOTIFY changed)
    Q_PROPERTY(bool swapChannels READ swapChannels WRITE setSwapChannels NOTIFY changed)
    Q_PROPERTY(double stereoWidth READ stereoWidth WRITE setStereoWidth NOTIFY changed)
    Q_PROPERTY(double channelDelayMs READ channelDelayMs WRITE setChannelDelayMs NOTIFY changed)
    Q_PROPERTY(QString stereoWidthText READ stereoWidthText NOTIFY changed)
    Q_PROPERTY(QString channelDelayText READ channelDelayText NOTIFY changed)
    Q_PROPERTY(QString alignmentCaption READ alignmentCaption NOTIFY changed)
    Q_PROPERTY(bool showsStereoReset READ showsStereoReset NOTIFY changed)

public:
    /// `control` outlives the model.
    explicit SpatialViewModel(SpatialControl& control, QObject* parent = nullptr);

    // Points at a member, so the address is the same for the model's whole life and the property
    // can be CONSTANT. The model keeps ownership.
    design::EngineStatus* engine() { return &engine_; }

    bool isSpatialEnabled() const { return control_.spatial().isEnabled; }
    // Stores nothing here: isSpatialEnabled keeps returning what the control says, so a write the
    // control does not accept never shows as accepted.
    void setSpatialEnabled(bool enabled) { control_.setSpatialEnabled(enabled); }
    double intensity() const { return control_.spatial().intensity; }
    // Passed on as it comes, without a range check in the model; intensityText reads 0.4 as 40%.
    void setIntensity(double value) { control_.setSpatialIntensity(value); }
    QString intensityText() const;
    // Has no write side as a property; the page changes the room through selectEnvironment.
    int environmentIndex() const;
    // Built anew on each call, though as a CONSTANT property it never announces a change, so its
    // texts must not depend on the settings.
    QVariantList environments() const;
    QString environmentTitle() const;
    // Looked up from the chosen environment, not stored. With preDelayMs and isPreviewActive it
    // matches inputs of SpatialDecayView in unit and range, so the preview can be bound to them
    // directly.
    double roomSize() const;
    double preDelayMs() const;
    bool isPreviewActive() const;
    // Derived from roomSize alone, so intensity and pre-delay do not move it.
    QString reverbTimeText() const;
    QString preDelayText() const;
    QString reverbWidthText() const;
    // Names the room and its figures while the section is on, and says that no space is added
    // while it is off.
    QString spaceSummary() const;

    bool isCrossfeedEnabled() const { return control_.crossfeed().isEnabled; }
    // Touches the switch alone; cutoff and separation stay as they are.
    void setCrossfeedEnabled(bool enabled) { control_.setCrossfeedEnabled(enabled); }
    double crossfeedCutoffHz() const { return control_.crossfeed().cutoffHz; }
    /// Clamped to 300…2000 Hz; only the cutoff changes, the switch stays.
    void setCrossfeedCutoffHz(double hz);
    double crossfeedFeedDB() const { return control_.crossfeed().feedDB; }
    /// Clamped to 1…15 dB; only the separation changes, the switch stays.
    void setCrossfeedFeedDB(double db);
    QString crossfeedCutoffText() const;
    QString crossfeedFeedText() const;
    // Not a property, so QML sees it only as part of crossfeedCaption.
    QString crossfeedInterauralDelayText() const;
    QString crossfeedCaption() const;
    /// The profile the stored pair matches, −1 for custom settings.
    int crossfeedProfileIndex() const;
    // Each entry carries title, blurb and readout; the readout joins the profile's cutoff and
    // separation, the pair that crossfeedProfileIndex compares with the stored one.
    QVariantList crossfeedProfiles() const;

    bool isSpeakerXTCEnabled() const { return control_.speakerXTC().isEnabled; }
    void setSpeakerXTCEnabled(bool enabled) { control_.setSpeakerXTCEnabled(enabled); }
    double xtcStrength() const { return control_.speakerXTC().strength; }
    void setXtcStrength(double value) { control_.setSpeakerXTCStrength(value); }
    QString xtcStrengthText() const;
    double speakerSpanMeters() const { return control_.speakerXTC().spanMeters; }
    // Sends the current listening distance along, since the control accepts the geometry only as a
    // pair; setListeningDistanceMeters does the same with the span.
    void setSpeakerSpanMeters(double meters);
    double listeningDistanceMeters() const { return control_.speakerXTC().distanceMeters; }
    void setListeningDistanceMeters(double meters);
    QString speakerSpanText() const;
    QString listeningDistanceText() const;
    // The angle of one speaker from straight ahead, not the angle between the two. Like
    // interauralDelayText it is no property and reaches the page through geometryCaption.
    QString speakerHalfAngleText() const;
    QString interauralDelayText() const;
    QString geometryCaption() const;

    bool invertLeft() const { return control_.stereoTools().invertLeft; }
    // Keeps the right channel's flag, which is sent in the same call; setInvertRight mirrors this.
    void setInvertLeft(bool value);
    bool invertRight() const { return control_.stereoTools().invertRight; }
    void setInvertRight(bool value);
    bool swapChannels() const { return control_.stereoTools().swapChannels; }
    void setSwapChannels(bool value);
    double stereoWidth() const { return control_.stereoTools().width; }
    void setStereoWidth(double value) { control_.setStereoWidth(value); }
    // Signed milliseconds: above zero the right channel is late, below zero the left one, and
    // exactly zero means no delay.
    double channelDelayMs() const { return control_.stereoTools().delayMs; }
    void setChannelDelayMs(double value) { control_.setStereoDelayMs(value); }
    QString stereoWidthText() const;
    QString channelDelayText() const;
    QString alignmentCaption() const;
    // True as soon as one of the five stereo values differs from neutral, with a width of 1 and a
    // delay of 0 counting as neutral.
    bool showsStereoReset() const;

    // An index outside the list is ignored, so a view with no selection may pass −1.
    Q_INVOKABLE void selectEnvironment(int index);
    Q_INVOKABLE void selectCrossfeedProfile(int index);
    // Puts all five stereo values back in a single write, so the page does not pass through
    // half-reset states.
    Q_INVOKABLE void resetStereoTools();

    /// The estimated reverb time of a room of this size, in seconds.
    static double reverbTimeSeconds(double roomSize);
    /// The interaural delay the speaker geometry stands for, in whole microseconds
    /// within 20…400.
    static int speakerInterauralDelayMicroseconds(double spanMeters, double distanceMeters);

Q_SIGNALS:
    // The one notifier for every property that can change, so a single edit makes QML read them
    // all again. Getters must therefore stay cheap and free of side effects.
    void changed();

private:
    // Has to run before changed is emitted, and once in the constructor, or the engine status lags
    // behind the control.
    void followEngine();

    // Not owned by this reference and read by nearly every getter, so it must stay valid as long
    // as the model does.
    SpatialControl& control_;
    design::EngineStatus engine_;
};

} // namespace tavrin::pages::spatial
