#pragma once

#include "engine/effects/EQMode.h"
#include "engine/effects/EQPhaseMode.h"
#include "state/AdvancedEQParams.h"
#include "state/BasicEQParams.h"
#include "state/ExpertEQParams.h"

#include <QString>
#include <array>
#include <vector>

namespace tavrin {

inline constexpr std::array<EQMode, 3> allEQModes = {EQMode::basic, EQMode::advanced,
                                                     EQMode::expert};

/// "Basic", "Advanced", "Expert", localized. [main thread]
QString eqModeDisplayName(EQMode mode);

/// The equalizer section: the mode in force, the settings of all three modes (each
/// kept while another is active) and the equalizer-wide switches. The same record is
/// the A/B comparison's other slot and a preset's equalizer. A plain value; equal when
/// all twelve fields are equal. Any thread (texts on the main thread).
struct EQState {
    static constexpr int currentSchemaVersion = 1;
    static constexpr double minTiltDB = -6.0;
    static constexpr double maxTiltDB = 6.0;
    /// Corners of the tilt shelves applied after the equalizer.
    static constexpr double tiltBassCornerHz = 105.0;
    static constexpr double tiltTrebleCornerHz = 10000.0;

    int schemaVersion = currentSchemaVersion;
    EQMode mode = EQMode::basic;
    bool isBypassed = false;
    BasicEQParams basic;
    AdvancedEQParams advanced;
    ExpertEQParams expert = ExpertEQParams::flat();
    bool matchLoudness = false;
    bool headroomGuard = false;
    /// Legacy flag: loading the saved state moves it into the loudness section.
    bool loudnessCompensation = false;
    double tiltBassDB = 0.0;
    double tiltTrebleDB = 0.0;
    EQPhaseMode phaseMode = EQPhaseMode::minimum;

    bool operator==(const EQState&) const = default;

    /// The basic curve of `basic` at each frequency, in the same order.
    std::vector<double> basicMagnitudesDB(const std::vector<double>& frequencies,
                                          double sampleRate) const;
    /// The basic settings as an expert curve (shelves of Q 0.707, so they sound the
    /// same); the preamp is the advanced preamp, clamped to -24 ... +24 dB.
    ExpertEQParams expertParamsFromBasic() const;
    /// The advanced settings as an expert curve: ten peaking bands of Q 1.41 at the
    /// advanced centres, with the advanced preamp. Where neighbouring sliders add up
    /// beyond ±24 dB, the curve is held at the limit there: the ten gains are refitted
    /// and bands added so that it stays the advanced curve everywhere else.
    struct ExpertFromAdvanced {
        ExpertEQParams params;
        /// False when the expert range could not hold the advanced curve; the curve is
        /// then the closest found within it, `deviationDB` away where it is in range.
        bool keepsCurve = true;
        double deviationDB = 0.0;
    };
    ExpertFromAdvanced expertFromAdvanced() const;
    ExpertEQParams expertParamsFromAdvanced() const { return expertFromAdvanced().params; }
};

} // namespace tavrin
