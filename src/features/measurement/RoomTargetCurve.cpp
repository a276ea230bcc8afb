/*
 * Supplies the wording and the curve of each room target, and turns a user's file into a custom
 * curve. loadCustom passes the text through the calibration parser and the grid interpolation, so
 * its result has the length that curve() demands of a custom target. Failures come back as
 * translated sentences, not as exceptions of its own.
 */
#include "features/measurement/RoomTargetCurve.h"

#include "features/measurement/MicCalibration.h"
#include "features/measurement/RoomMeasurement.h"
#include "features/measurement/detail/CurveFile.h"

#include <QCoreApplication>
#include <cmath>

namespace tavrin::RoomTargetCurve {

QString displayName(RoomTarget target) {
    switch (target) {
    case RoomTarget::flat:
        return QCoreApplication::translate("RoomTarget", "Flat");
    case RoomTarget::harman:
        return QCoreApplication::translate("RoomTarget", "Natural Tilt");
    case RoomTarget::custom:
        break;
    }
    return QCoreApplication::translate("RoomTarget", "Custom");
}

QString detail(RoomTarget target) {
    switch (target) {
    case RoomTarget::flat:
        return QCoreApplication::translate(
            "RoomTarget",
            "Corrects toward a flat response. Accurate, but many rooms sound thin this way.");
    case RoomTarget::harman:
        return QCoreApplication::translate("RoomTarget",
                                           "A gentle downward slope with a little extra bass. This "
                                           "is what most listeners prefer.");
    case RoomTarget::custom:
        break;
    }
    return QCoreApplication::translate("RoomTarget",
                                       "Your own target curve, imported as a text file.");
}

// Yields gridSize values for any target: a custom curve that is absent or of another length falls
// through to the zeros at the end.
std::vector<double> curve(RoomTarget target, const std::optional<std::vector<double>>& custom) {
    const std::size_t n = RoomMeasurement::gridSize;
    switch (target) {
    case RoomTarget::flat:
        break;
    case RoomTarget::harman: {
        std::vector<double> out(n);
        const auto& grid = RoomMeasurement::frequencies();
        for (std::size_t j = 0; j < n; ++j) {
            const double f = grid[j];
            const double shelf = f / 105.0;
            // The shelf gives 2 dB at 105 Hz, half its full height, and fades out above. The tilt
            // is 0 at 200 Hz, so it joins without a step, and reaches −1.6 dB at 800 Hz.
            out[j] = 4.0 / (shelf * shelf + 1.0);
            if (f > 200.0)
                out[j] += -0.8 * std::log2(f / 200.0);
        }
        return out;
    }
    case RoomTarget::custom:
        if (custom && custom->size() == n)
            return *custom;
        break;
    }
    return std::vector<double>(n, 0.0);
}

CustomLoad loadCustom(const QString& path) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("RoomTarget", text);
    };
    // The sentences are matched by position to the fields of CurveFileSentences, so their order
    // matters. Before the scope operator, detail can only name the namespace, not the function
    // above.
    const auto file = detail::readCurveFile(
        path, maxFileBytes,
        {tr("The target file is missing."), tr("The target file is not a regular file."),
         tr("The target file is too large."), tr("The target file could not be read."),
         tr("The target file is not UTF-8 text.")});
    if (!file.error.isEmpty())
        return {std::nullopt, file.error};
    int outOfRange = 0;
    const auto points = MicCalibration::parse(file.text, {}, &outOfRange);
    // Refused whole, as a calibration file is: a curve with points left out silently
    // is not the curve the user chose.
    if (outOfRange > 0)
        return {std::nullopt, tr("The target file holds a frequency or level outside the "
                                 "range of a target curve.")};
    // Checked after the range, so a file with out-of-range values gets that reason even when too
    // few pairs are left.
    if (!points)
        return {std::nullopt,
                tr("The target file holds fewer than two frequency and level pairs.")};
    return {RoomMeasurement::interpolatedOnGrid(points->points), {}};
}

} // namespace tavrin::RoomTargetCurve
