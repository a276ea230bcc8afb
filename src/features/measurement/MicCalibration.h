#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace tavrin {

/// A measurement microphone's published response, subtracted from every measured
/// curve. At least two points, frequencies positive and finite, dB finite, ascending
/// by frequency (equal frequencies keep their file order). A plain value; any thread.
struct MicCalibration {
    struct Point {
        double hz = 0;
        double db = 0;
        bool operator==(const Point&) const = default;
    };
    std::vector<Point> points;
    QString label;

    bool operator==(const MicCalibration&) const = default;

    /// The largest calibration file read: published files hold a few hundred lines.
    static constexpr qint64 maxFileBytes = 1 << 20;

    /// Reads a calibration text: one "frequency dB [more]" pair per line, fields split
    /// at blanks, tabs or semicolons (else at commas), comment lines starting with "*",
    /// "#", ";" or "//". Numbers take a decimal point or comma and thousands grouping.
    /// Lines that do not read are skipped; fewer than two points is no calibration.
    /// Values outside [minHz, maxHz] and [-maxMagnitudeDB, maxMagnitudeDB] are no
    /// microphone's response and are skipped too; `outOfRange`, when given, counts them.
    static std::optional<MicCalibration> parse(const QString& text, const QString& label,
                                               int* outOfRange = nullptr);

    static constexpr double minHz = 1;
    static constexpr double maxHz = 100000;
    static constexpr double maxMagnitudeDB = 100;
};

/// A calibration file read as outside input, or why there is none.
struct MicCalibrationLoad {
    std::optional<MicCalibration> calibration;
    /// One sentence for the user; empty when the calibration was read.
    QString error;
};

/// Reads and parses the file at `path` without following a symlink, refusing anything
/// but a regular file of at most maxFileBytes that is valid UTF-8; the label is the
/// file name. A file with a value outside the sane range is refused as a whole.
/// Any thread but the main one (it reads the disk).
MicCalibrationLoad loadMicCalibration(const QString& path);

} // namespace tavrin
