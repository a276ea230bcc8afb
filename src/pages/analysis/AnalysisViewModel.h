#pragma once

#include "analysis/AnalysisViewerRegistration.h"
#include "pages/analysis/AnalysisControl.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <cstdint>

namespace tavrin::design {
class WaterfallCanvas;
}

namespace tavrin::pages::analysis {

/// The analysis page's model: the spectrogram (as a map or a waterfall), the stereo
/// image with its correlation verdict, and the floating meter switch. While the page is
/// on screen it holds the spectrogram stream (its history goes on while scrolled away),
/// and the scope stream while the stereo image is in view; it never holds meters or
/// spectrum (the overlay does that for itself). [main thread]
class AnalysisViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY registrationChanged)
    Q_PROPERTY(bool scopeInView READ scopeInView WRITE setScopeInView NOTIFY registrationChanged)
    Q_PROPERTY(bool engineRunning READ engineRunning NOTIFY changed)
    Q_PROPERTY(double liveOpacity READ liveOpacity NOTIFY changed)
    Q_PROPERTY(bool overlayVisible READ overlayVisible WRITE setOverlayVisible NOTIFY changed)
    Q_PROPERTY(int styleIndex READ styleIndex WRITE setStyleIndex NOTIFY styleChanged)
    Q_PROPERTY(double spectrogramHeight READ spectrogramHeight NOTIFY styleChanged)
    Q_PROPERTY(QString footnote READ footnote NOTIFY styleChanged)
    Q_PROPERTY(QString footnoteSymbol READ footnoteSymbol NOTIFY styleChanged)
    Q_PROPERTY(QVariantList waterfallSlices READ waterfallSlices NOTIFY surfaceChanged)
    Q_PROPERTY(QList<double> waterfallOffsets READ waterfallOffsets NOTIFY surfaceChanged)
    Q_PROPERTY(QString spectrogramAccessibleValue READ spectrogramAccessibleValue NOTIFY
                   accessibleValueChanged)
    Q_PROPERTY(double minHz READ minHz NOTIFY rangeChanged)
    Q_PROPERTY(double maxHz READ maxHz NOTIFY rangeChanged)
    Q_PROPERTY(QObject* scope READ scope CONSTANT)
    Q_PROPERTY(double correlation READ correlation NOTIFY scopeChanged)
    Q_PROPERTY(bool hasSignal READ hasSignal NOTIFY scopeChanged)
    Q_PROPERTY(QString verdict READ verdict NOTIFY scopeChanged)
    Q_PROPERTY(QString goniometerAccessibleValue READ goniometerAccessibleValue NOTIFY scopeChanged)

public:
    /// `control` outlives the model.
    explicit AnalysisViewModel(AnalysisControl& control, QObject* parent = nullptr);

    bool onScreen() const { return onScreen_; }
    void setOnScreen(bool onScreen);
    /// Whether the stereo image is in view (true until the page says otherwise): the
    /// scope runs only while the page is on screen and its card in view.
    bool scopeInView() const { return scopeInView_; }
    void setScopeInView(bool inView);
    bool engineRunning() const;
    double liveOpacity() const;
    bool overlayVisible() const;
    void setOverlayVisible(bool visible);
    /// 0 map, 1 waterfall; starts at the map every time the page is made.
    int styleIndex() const { return styleIndex_; }
    void setStyleIndex(int index);
    double spectrogramHeight() const;
    QString footnote() const;
    QString footnoteSymbol() const;
    /// The map canvas the page shows: it is handed each new column as it comes, not
    /// the whole history each time. Null (or a page without it) feeds nothing.
    Q_INVOKABLE void feedMap(QObject* canvas);
    /// The newest columns as dB slices, oldest first, and their offsets in seconds.
    QVariantList waterfallSlices() const;
    QList<double> waterfallOffsets() const;
    QString spectrogramAccessibleValue() const;
    double minHz() const;
    double maxHz() const;
    QObject* scope() const;
    double correlation() const;
    bool hasSignal() const;
    QString verdict() const;
    QString goniometerAccessibleValue() const;

Q_SIGNALS:
    void changed();
    void styleChanged();
    /// Only for the presentation shown: a hidden canvas is not drawn again.
    void surfaceChanged();
    void accessibleValueChanged();
    void rangeChanged();
    void scopeChanged();
    void registrationChanged();

private:
    void spectrogramMoved();
    void feedNewColumns();

    AnalysisControl& control_;
    QPointer<design::WaterfallCanvas> map_;
    std::int64_t fedColumns_ = 0;
    QString accessibleValue_;
    AnalysisViewerRegistration spectrogram_;
    AnalysisViewerRegistration scope_;
    int styleIndex_ = 0;
    bool onScreen_ = false;
    bool scopeInView_ = true;
};

} // namespace tavrin::pages::analysis
