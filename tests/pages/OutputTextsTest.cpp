/*
 * Calls the text and geometry functions of the output pages with literal inputs and compares exact
 * strings, flags and positions, so a changed rounding rule, threshold or character fails here.
 * Most tests walk a local table of cases and add the input to the failure trace, because the
 * checks inside a loop share one source line. The functions are called directly, without a page or
 * an engine, and the tests share no state, so they can run in any order. Device cases go through
 * one small builder that fills in the fields they don't vary.
 */
#include "pages/output/OutputTexts.h"

#include "pages/output/MeterItems.h"

#include <gtest/gtest.h>

namespace tavrin::pages::output {
namespace {

// The sentences, read-outs and meter geometry of the output pages, at the edges where
// a rounding, a strict comparison or a floor decides what the user sees.

TEST(OutputTextsTest, volumeSymbolSpokenValueAndBoostFollowTheStoredVolume) {
    struct Case {
        double volume;
        bool muted;
        const char* symbol;
        bool boosting;
        long long percent;
        const char* spoken;
    };
    for (const Case& c : {
             // A volume just above 1 that still rounds to 100 percent doesn't count as boost, so
             // the symbol, the flag and the spoken text stay as they are at exactly 1.0.
             Case{1.0, false, "speaker.wave.2.fill", false, 100, "100 percent"},
             Case{1.000001, false, "speaker.wave.2.fill", false, 100, "100 percent"},
             Case{1.01, false, "speaker.wave.3.fill", true, 101,
                  "101 percent, boost +0.1 decibels"},
             Case{1.5, false, "speaker.wave.3.fill", true, 150, "150 percent, boost +3.5 decibels"},
             Case{1.5, true, "speaker.slash.fill", true, 150, "Muted"},
             Case{0.0001, false, "speaker.slash.fill", false, 0, "0 percent"},
             Case{0.335, false, "speaker.fill", false, 34, "34 percent"},
             Case{0.5, false, "speaker.wave.1.fill", false, 50, "50 percent"},
             Case{0.67, false, "speaker.wave.2.fill", false, 67, "67 percent"},
         }) {
        SCOPED_TRACE(c.volume);
        const VolumeTexts t = volumeTexts(c.volume, c.muted);
        EXPECT_EQ(t.speakerSymbol, QString::fromLatin1(c.symbol));
        EXPECT_EQ(t.isBoosting, c.boosting);
        EXPECT_EQ(t.percent, c.percent);
        EXPECT_EQ(t.accessibilityValue, QString::fromLatin1(c.spoken));
    }
    // The visible caption abbreviates to dB where the spoken value says decibels, so the two
    // wordings are checked separately.
    EXPECT_EQ(volumeTexts(1.01, false).boostCaption,
              QStringLiteral("Boost +0.1 dB (limiter protecting peaks)"));
    EXPECT_EQ(volumeTexts(1.5, false).boostCaption,
              QStringLiteral("Boost +3.5 dB (limiter protecting peaks)"));
}

TEST(OutputTextsTest, balanceReadsCenteredBelowOnePercentAndRoundsAwayFromZero) {
    struct Case {
        double balance;
        const char* label;
    };
    // Centered is decided on the raw value, before rounding: 0.009 would round to 1 percent but
    // stays centered, while 0.01 is already off centre. Negative values read as left, and -0.995
    // is 99.5 percent, which goes outward to 100.
    for (const Case& c : {Case{0, "Centered"}, Case{-0.004, "Centered"}, Case{0.009, "Centered"},
                          Case{0.01, "1 percent right"}, Case{-0.995, "100 percent left"},
                          Case{-0.5, "50 percent left"}}) {
        SCOPED_TRACE(c.balance);
        EXPECT_EQ(balanceLabel(c.balance), QString::fromLatin1(c.label));
    }
}

// Builds a device from what the row texts and the rate choice depend on. The uid and name are
// fixed, and none of the expected texts contains them. By default the device lists no rates and
// has hardware volume.
AudioOutputDevice device(TransportType transport, double rate, std::vector<double> rates = {},
                         bool hardwareVolume = true) {
    AudioOutputDevice d;
    d.uid = "uid";
    d.name = "Device";
    d.transport = transport;
    d.sampleRate = rate;
    d.availableSampleRates = std::move(rates);
    d.hasHardwareVolume = hardwareVolume;
    return d;
}

TEST(OutputTextsTest, deviceRowDetailsAndSpokenValue) {
    EXPECT_EQ(deviceDetailLine(device(TransportType::usb, 48000)), QStringLiteral("USB · 48 kHz"));
    EXPECT_EQ(deviceDetailLine(device(TransportType::hdmi, 44100, {}, false)),
              QStringLiteral("HDMI · 44.1 kHz · Fixed volume"));
    EXPECT_EQ(deviceDetailLine(device(TransportType::usb, 0)), QStringLiteral("USB"))
        << "an unknown rate is left out";
    // The arguments after the device add their phrases in a fixed order: active output, pinned
    // preset, paused. The zero rate leaves no gap between "HDMI" and "fixed volume".
    EXPECT_EQ(deviceAccessibleValue(device(TransportType::hdmi, 0, {}, false), true,
                                    QStringLiteral("Night"), true),
              QStringLiteral("HDMI, fixed volume, active output, pinned to Night, paused"));
    EXPECT_EQ(deviceAccessibleValue(device(TransportType::usb, 48000), false, std::nullopt, false),
              QStringLiteral("USB, 48 kHz"));
}

TEST(OutputTextsTest, selectedSampleRateIsTheNearestListedOneAndTheEarlierOnATie) {
    struct Case {
        double rate;
        std::vector<double> listed;
        std::optional<double> expected;
    };
    // 46050 lies 1950 from both 44100 and 48000, so only the list order decides between them. The
    // result is the listed value itself, not the measured 44100.2. With an empty list the device's
    // own rate comes back, and a rate of 0 selects nothing even when rates are listed.
    for (const Case& c :
         {Case{44100.2, {44100, 48000}, 44100.0}, Case{44100.4, {48000, 44100}, 44100.0},
          Case{46050, {44100, 48000}, 44100.0}, Case{46050, {48000, 44100}, 48000.0},
          Case{96000, {}, 96000.0}, Case{0, {44100, 48000}, std::nullopt}}) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(selectedSampleRate(device(TransportType::usb, c.rate, c.listed)), c.expected);
    }
}

TEST(OutputTextsTest, pipelineAndLatencyLines) {
    // The bit-perfect flag outranks the stage list: "EQ" is passed here but not shown.
    EXPECT_EQ(pipelineText({true, {"EQ"}}),
              QStringLiteral("Bit-perfect — Tavrin is adding nothing to the audio"));
    EXPECT_EQ(pipelineText({false, {}}),
              QStringLiteral("Idle — only the clock correction is active"));
    EXPECT_EQ(pipelineText({false, {"EQ", "Loudness", "Volume"}}),
              QStringLiteral("EQ · Loudness · Volume"));
    // The parts are in seconds and are summed before rounding: 0.01 + 0.00234 is 12.34 ms, shown
    // as 12.3.
    AudioEngine::LatencyBreakdown latency;
    latency.buffering = 0.01;
    latency.device = 0.00234;
    EXPECT_EQ(latencyText(latency), QStringLiteral("≈ 12.3 ms"));
    EXPECT_EQ(latencyText({0.0005, 0, 0, 0, 0, 0, 0}), QStringLiteral("≈ 0.5 ms"));
}

TEST(OutputTextsTest, virtualOutputShowsAtMostOneRowByModeThenEngine) {
    using Mode = RoutingEngine::Mode;
    struct Case {
        const char* name;
        bool on;
        Mode mode;
        bool running;
        const char* title; ///< null: no row
        const char* button;
    };
    // The order of precedence shows where two conditions hold at once. Switched off hides even a
    // needed driver update; a needed driver comes before a stopped engine; a stopped engine comes
    // before a failed routing.
    for (const Case& c : {
             Case{"off", false, Mode::needsDriverUpdate(), false, nullptr, ""},
             Case{"on and running", true, Mode::active(2), true, nullptr, ""},
             Case{"engine stopped", true, Mode::inactive(), false, "Turn Tavrin on to send audio",
                  ""},
             Case{"failed routing, engine stopped", true, Mode::failed("x"), false,
                  "Turn Tavrin on to send audio", ""},
             Case{"driver first", true, Mode::needsDriverUpdate(), false,
                  "Virtual Output needs the Tavrin audio driver", "Install Driver…"},
             Case{"not yet asked", true, Mode::needsMicrophonePermission(false), true,
                  "Virtual Output is ready and waiting for your permission",
                  "Allow Microphone Access"},
             Case{"refused", true, Mode::needsMicrophonePermission(true), true,
                  "Virtual Output needs microphone access", ""},
         }) {
        SCOPED_TRACE(c.name);
        const auto row = virtualOutputStatus(c.on, c.mode, c.running);
        // Stops the whole test on a mismatch, so a present row below always comes with a title
        // that isn't null.
        ASSERT_EQ(row.has_value(), c.title != nullptr);
        if (row) {
            EXPECT_EQ(row->title, QString::fromUtf8(c.title));
            EXPECT_EQ(row->button, QString::fromUtf8(c.button));
        }
    }
}

TEST(OutputTextsTest, pinCaptionAndVolumeKeysNoticeStates) {
    // The arguments are whether a preset exists, the name of the pinned one, and whether its rule
    // is paused. Without presets the caption asks for one to be saved before anything can be
    // picked.
    EXPECT_TRUE(pinCaption(false, std::nullopt, false).startsWith("Save a preset first"));
    EXPECT_TRUE(pinCaption(true, std::nullopt, false).startsWith("Pick a preset and Tavrin"));
    EXPECT_EQ(pinCaption(true, QStringLiteral("Warm"), false),
              QStringLiteral("Switching to this device applies \"Warm\". A rule with a higher "
                             "priority in Auto Switch can still win."));
    EXPECT_TRUE(pinCaption(true, QStringLiteral("Warm"), true)
                    .startsWith("\"Warm\" is pinned here, but the rule is paused"));

    using Status = VolumeKeyTap::Status;
    struct Case {
        Status status;
        bool setting;
        bool keyboardSettings;
        const char* action;
        const char* button;
        const char* says; ///< what the sentence names, so the button agrees with it
    };
    // With the setting off, a missing permission no longer matters and the notice offers to use
    // the keys. A failed tap leads to the same offer even with the setting on.
    for (const Case& c : {
             Case{Status::capturing(), true, true, "settings", "Open Settings…", "under Settings"},
             Case{Status::needsPermission(), true, true, "keyboardSettings",
                  "Open Keyboard Settings…", "the desktop's keyboard settings"},
             Case{Status::needsPermission(), true, false, "", "",
                  "the desktop's keyboard settings"},
             Case{Status::needsPermission(), false, true, "useKeys", "Use Volume Keys…", ""},
             Case{Status::failed("no"), true, true, "useKeys", "Use Volume Keys…", ""},
             Case{Status::off(), false, false, "useKeys", "Use Volume Keys…", ""},
         }) {
        const auto notice = volumeKeysNotice(c.status, c.setting, c.keyboardSettings);
        EXPECT_EQ(notice.action, QString::fromLatin1(c.action)) << c.action;
        EXPECT_EQ(notice.button, QString::fromUtf8(c.button)) << c.action;
        EXPECT_TRUE(notice.explanation.contains(QString::fromUtf8(c.says))) << c.action;
    }
}

TEST(OutputTextsTest, meterReadoutsAtTheirThresholds) {
    EXPECT_EQ(loudnessValueText(-120), QStringLiteral("—"));
    // The dash is chosen on the raw value, so -119.96 prints as -120.0 although exactly -120
    // prints as a dash.
    EXPECT_EQ(loudnessValueText(-119.96), QStringLiteral("-120.0"));
    EXPECT_EQ(loudnessValueText(-14.04), QStringLiteral("-14.0"));
    struct Peak {
        double hold;
        const char* text;
        bool hot;
    };
    // The sign follows the rounded number, so -0.04 and 0.04 both print a bare 0.0 and 0.05
    // becomes +0.1. The hot flag follows the raw number and is strict: -0.99 and -1.0 print alike,
    // but only -0.99 is hot.
    for (const Peak& p : {Peak{-120, "—", false}, Peak{-0.04, "0.0", true}, Peak{0.04, "0.0", true},
                          Peak{0.05, "+0.1", true}, Peak{-0.99, "-1.0", true},
                          Peak{-1.0, "-1.0", false}, Peak{-12.34, "-12.3", false}}) {
        SCOPED_TRACE(p.hold);
        EXPECT_EQ(truePeakText(p.hold), QString::fromUtf8(p.text));
        EXPECT_EQ(truePeakIsHot(p.hold), p.hot);
    }
    EXPECT_EQ(limiterText(0.05), QStringLiteral("Idle"));
    // This text uses the typographic minus sign, unlike the plain hyphen in the loudness and peak
    // texts, so the two must not be swapped.
    EXPECT_EQ(limiterText(0.06), QStringLiteral("−0.1 dB"));
    EXPECT_EQ(limiterAccessibleValue(2.26), QStringLiteral("Reducing 2.3 decibels"));
    // A peak at the -60 floor reads as silent whatever the RMS says. Above it, halves round away
    // from zero: -20.5 becomes -21 and -3.5 becomes -4.
    EXPECT_EQ(barAccessibleValue(-20.4, -60), QStringLiteral("Silent"));
    EXPECT_EQ(barAccessibleValue(-20.5, -3.5),
              QStringLiteral("RMS -21 decibels, peak -4 decibels"));
}

TEST(OutputTextsTest, levelBarFillsLinearlyFromMinusSixtyAndNeverPastItsEnds) {
    struct Case {
        double rms, peak;
        double rmsWidth;
        std::optional<double> peakX;
        bool hot;
    };
    // The fill is (dB + 60) / 60 of the width, so -30 fills 100 of 200, and 6 is held at the full
    // 200. Both peak limits are strict: -60 draws no mark but -59.9 does, and -3.0 isn't hot but
    // -2.9 is.
    for (const Case& c : {Case{-120, -60, 0, std::nullopt, false}, Case{-60, -59.9, 0, 0.0, false},
                          Case{-30, -3.0, 100, 298.5, false}, Case{-30, -2.9, 100, 1.0, true},
                          Case{6, 0, 200, 198.5, true}}) {
        SCOPED_TRACE(c.peak);
        const LevelBarGeometry g = levelBarGeometry(200, c.rms, c.peak);
        EXPECT_DOUBLE_EQ(g.rmsWidth, c.rmsWidth);
        EXPECT_EQ(g.peakX.has_value(), c.peakX.has_value());
        EXPECT_EQ(g.peakHot, c.hot);
    }
    // The mark starts 1.5 left of the level's position: 57/60 of 200 is 190, giving 188.5. At
    // -59.9 the position is about 0.33, so the same subtraction would go below zero without the
    // floor.
    EXPECT_DOUBLE_EQ(*levelBarGeometry(200, -30, -3).peakX, 200 * 57.0 / 60 - 1.5);
    EXPECT_DOUBLE_EQ(*levelBarGeometry(200, -30, -59.9).peakX, 0.0) << "never a negative offset";
    // NaN fails every comparison, so a plain clamp would pass it on into the bar's geometry.
    EXPECT_DOUBLE_EQ(barFraction(std::nan("")), 0.0);
}

TEST(OutputTextsTest, vuNeedleAngleAlignmentLampAndRadius) {
    // The angle function takes VU, so each dBFS level is shifted by the alignment first. The
    // needle stops at -52 and 52 degrees. The 38.43 matches a linear scale from -20 to +3 VU: 104
    // × 20/23 − 52.
    EXPECT_DOUBLE_EQ(vuAngleDegrees(-120 + kVUAlignmentDB), -52.0);
    EXPECT_NEAR(vuAngleDegrees(-18 + kVUAlignmentDB), 38.43, 0.01) << "0 VU at -18 dBFS";
    EXPECT_DOUBLE_EQ(vuAngleDegrees(-15 + kVUAlignmentDB), 52.0);
    EXPECT_DOUBLE_EQ(vuAngleDegrees(10), 52.0);
    EXPECT_EQ(vuAccessibleValue(-120, -120), QStringLiteral("Silent"));
    EXPECT_EQ(vuAccessibleValue(-119, -119), QStringLiteral("Silent"));
    // The level is spoken in VU and the peak in plain decibels: -118.9 + 18 is -100.9, read as
    // -101. The warning further down uses the unrounded peak, so -3 and -2.9 are spoken alike but
    // only -2.9 adds it.
    EXPECT_EQ(vuAccessibleValue(-118.9, -100), QStringLiteral("-101 VU, peak -100 decibels"));
    EXPECT_EQ(vuAccessibleValue(-18, -3), QStringLiteral("0 VU, peak -3 decibels"));
    EXPECT_EQ(vuAccessibleValue(-18, -2.9),
              QStringLiteral("0 VU, peak -3 decibels, peak near full scale"));
    // The smaller of two limits sets the radius: 0.82 × 74 = 60.68 from the height, or 0.46 of the
    // width. At width 200 the height decides; at 120 the width does, with 55.2.
    EXPECT_NEAR(vuDialGeometry(200, 74).radius, 60.68, 1e-9);
    EXPECT_NEAR(vuDialGeometry(120, 74).radius, 0.46 * 120, 1e-9);
    EXPECT_TRUE(vuHelpText().startsWith(QStringLiteral("0 VU is −18 dBFS")));
}

} // namespace
} // namespace tavrin::pages::output
