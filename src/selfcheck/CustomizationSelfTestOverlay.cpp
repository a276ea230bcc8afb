// The customization suite's last step: the floating meter panel registers exactly the
// analysis streams it shows, once, and releases all of them when it closes.
#include "analysis/AnalysisHub.h"
#include "appstate/PreferencesController.h"
#include "pages/analysis/FloatingMeterOverlay.h"
#include "pages/analysis/OverlayViewModel.h"
#include "selfcheck/CustomizationSelfTest.h"
#include "selfcheck/SelfTestAppState.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"

#include <QDir>
#include <QFile>
#include <QQuickView>
#include <cmath>

namespace tavrin::selfcheck {

namespace {
constexpr float kMeterToneAmplitude = 0.2f;
} // namespace

void CustomizationSelfTest::checkOverlayRegistration(SelfCheckReport& report) {
    report.stepHeader("6. ANALYSIS OVERLAY — the floating panel's viewer registration balances",
                      true);
    const QString stateFile = freshStateFile();
    const QString presets = freshPresetsFolder();
    {
        auto owner = makeSelfTestAppState(stateFile, presets);
        AppState& state = owner->state();
        AnalysisHub& hub = state.analysisHub();
        const auto count = [&hub](AnalysisStream stream) {
            return hub.viewerCount(stream);
        };

        report.check("nothing is armed before anything is on screen",
                     !hub.isAnyStreamRunning() && count(AnalysisStream::meters) == 0, {});

        // A tone the panel's meter must read: 0.2 peaks at −13.98 dBFS, its RMS −16.99.
        const auto output = eqcheck::pickLiveOutput();
        const bool playing =
            output && eqcheck::startToneBridge(state.engine(), *output, 440.0, kMeterToneAmplitude);

        pages::analysis::FloatingMeterOverlay overlay;
        overlay.show(state);
        report.check("the panel is on screen", overlay.window() && overlay.window()->isVisible(),
                     {});
        report.check("showing the overlay arms the meters",
                     count(AnalysisStream::meters) == 1 && hub.meter().isRunning(), {});
        eqcheck::pace(0.6);
        const double playedPeakDB = 20.0 * std::log10(double(kMeterToneAmplitude));
        const double playedRMSDB = playedPeakDB - 10.0 * std::log10(2.0);
        const pages::analysis::OverlayViewModel* shown = overlay.model();
        const bool reads = playing && shown && std::fabs(shown->peakLDB() - playedPeakDB) < 0.5 &&
                           std::fabs(shown->peakRDB() - playedPeakDB) < 0.5 &&
                           std::fabs(shown->rmsLDB() - playedRMSDB) < 0.5 &&
                           std::fabs(shown->rmsRDB() - playedRMSDB) < 0.5;
        report.check("the panel's meter reads the level played", reads,
                     !playing ? std::string("no tone could be played to an output")
                     : !shown ? std::string("the panel has no meter")
                              : eqcheck::format("peak L %.2f R %.2f, RMS L %.2f R %.2f dBFS, "
                                                "played peak %.2f, RMS %.2f",
                                                shown->peakLDB(), shown->peakRDB(), shown->rmsLDB(),
                                                shown->rmsRDB(), playedPeakDB, playedRMSDB));
        report.check("and the spectrum, since the overlay shows it by default",
                     count(AnalysisStream::spectrum) == 1 && hub.spectrum().isRunning(), {});
        report.check("but NOT the scope — the overlay does not show one",
                     count(AnalysisStream::scope) == 0 && !hub.scope().isRunning(), {});

        overlay.show(state);
        report.check("re-showing does not double-register", count(AnalysisStream::meters) == 1, {});

        state.preferences().setOverlayShowsSpectrum(false);
        overlay.refresh();
        report.check("hiding the overlay's spectrum disarms that tap",
                     count(AnalysisStream::spectrum) == 0 && !hub.spectrum().isRunning(), {});
        report.check("and leaves the meters armed", count(AnalysisStream::meters) == 1, {});

        // A second view of the same stream, as a pane would register it.
        hub.registerViewer(AnalysisStream::meters);
        report.check("a pane joining the overlay keeps ONE consumer",
                     count(AnalysisStream::meters) == 2 && hub.meter().isRunning(), {});
        hub.unregisterViewer(AnalysisStream::meters);
        report.check("the pane leaving does not disarm the overlay's meters",
                     count(AnalysisStream::meters) == 1 && hub.meter().isRunning(), {});

        // Closed the way the application hides it.
        overlay.orderOut();
        overlay.unregisterStreams();
        report.check("closing the overlay hides the panel",
                     !overlay.window() || !overlay.window()->isVisible(), {});
        report.check("closing releases every registration it held", overlay.registered().empty(),
                     {});
        report.check("every tap is disarmed once nothing is looking",
                     !hub.isAnyStreamRunning() && count(AnalysisStream::meters) == 0 &&
                         count(AnalysisStream::spectrum) == 0,
                     {});

        overlay.orderOut();
        overlay.unregisterStreams();
        report.check("closing again is a no-op", count(AnalysisStream::meters) == 0, {});
        if (playing)
            eqcheck::stopBridge(state.engine());
    }
    QFile::remove(stateFile);
    QDir(presets).removeRecursively();
}

} // namespace tavrin::selfcheck
