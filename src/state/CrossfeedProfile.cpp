/*
 * Maps the named crossfeed settings to their text and numbers, and a stored pair of numbers back
 * to a name. The numbers stand both in the two getters and in crossfeedProfileMatching, so a
 * changed cutoff or feed must be changed in both places, or the profile no longer recognizes its
 * own pair.
 */
#include "state/CrossfeedProfile.h"

#include <QCoreApplication>
#include <cmath>

namespace tavrin {

// The views point to string literals, so they stay valid for the whole run.
std::string_view crossfeedProfileRawValue(CrossfeedProfile profile) noexcept {
    switch (profile) {
    case CrossfeedProfile::bauer:
        return "bauer";
    case CrossfeedProfile::chuMoy:
        return "chuMoy";
    case CrossfeedProfile::janMeier:
        return "janMeier";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch,
    // compilers can warn when a new enumerator is not handled.
    return {};
}

double crossfeedProfileCutoffHz(CrossfeedProfile profile) noexcept {
    return profile == CrossfeedProfile::janMeier ? 650.0 : 700.0;
}

double crossfeedProfileFeedDB(CrossfeedProfile profile) noexcept {
    switch (profile) {
    case CrossfeedProfile::bauer:
        return 4.5;
    case CrossfeedProfile::chuMoy:
        return 6.0;
    case CrossfeedProfile::janMeier:
        return 9.5;
    }
    // The same number as bauer. Together with the 700 Hz fallback of the cutoff getter, a value
    // outside the enumerators gets bauer's pair, though its texts are empty.
    return 4.5;
}

QString crossfeedProfileDisplayName(CrossfeedProfile profile) {
    switch (profile) {
    case CrossfeedProfile::bauer:
        // Translated on each call, so the text follows the translator installed at that moment.
        return QCoreApplication::translate("CrossfeedProfile", "Natural");
    case CrossfeedProfile::chuMoy:
        return QCoreApplication::translate("CrossfeedProfile", "Chu Moy");
    case CrossfeedProfile::janMeier:
        return QCoreApplication::translate("CrossfeedProfile", "Jan Meier");
    }
    return {};
}

QString crossfeedProfileBlurb(CrossfeedProfile profile) {
    switch (profile) {
    case CrossfeedProfile::bauer:
        return QCoreApplication::translate("CrossfeedProfile",
                                           "The bs2b default: a balanced, medium blend.");
    case CrossfeedProfile::chuMoy:
        return QCoreApplication::translate("CrossfeedProfile",
                                           "After Chu Moy's crossfeeder: a lighter blend.");
    case CrossfeedProfile::janMeier:
        return QCoreApplication::translate("CrossfeedProfile",
                                           "After Jan Meier's CORDA: the gentlest, most natural.");
    }
    return {};
}

std::optional<CrossfeedProfile> crossfeedProfileMatching(double cutoffHz, double feedDB) noexcept {
    // The comparison is strict, and a NaN on either side makes it false, so NaN input matches no
    // profile.
    const auto near = [](double a, double b, double tolerance) {
        return std::fabs(a - b) < tolerance;
    };
    // Two profiles share 700 Hz, so the feed decides: (700.3, 4.52) is bauer, while (700, 5.0)
    // fits neither, fails the 650 Hz test too and gives none.
    if (near(cutoffHz, 700.0, 0.5)) {
        if (near(feedDB, 4.5, 0.05))
            return CrossfeedProfile::bauer;
        if (near(feedDB, 6.0, 0.05))
            return CrossfeedProfile::chuMoy;
    }
    if (near(cutoffHz, 650.0, 0.5) && near(feedDB, 9.5, 0.05))
        return CrossfeedProfile::janMeier;
    return std::nullopt;
}

} // namespace tavrin
