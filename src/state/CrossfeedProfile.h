#pragma once

#include <QString>
#include <array>
#include <optional>
#include <string_view>

namespace tavrin {

/// The named crossfeed settings offered on the crossfeed page. Never stored: the
/// section keeps the (cutoff, feed) pair. [main thread] for the texts; else any thread.
enum class CrossfeedProfile { bauer, chuMoy, janMeier };

inline constexpr std::array<CrossfeedProfile, 3> allCrossfeedProfiles = {
    CrossfeedProfile::bauer, CrossfeedProfile::chuMoy, CrossfeedProfile::janMeier};

/// The case name ("bauer", "chuMoy", "janMeier").
std::string_view crossfeedProfileRawValue(CrossfeedProfile profile) noexcept;
double crossfeedProfileCutoffHz(CrossfeedProfile profile) noexcept;
double crossfeedProfileFeedDB(CrossfeedProfile profile) noexcept;
QString crossfeedProfileDisplayName(CrossfeedProfile profile);
QString crossfeedProfileBlurb(CrossfeedProfile profile);

/// The profile whose pair matches a stored pair (cutoff within 0.5 Hz, feed within
/// 0.05 dB), or none.
std::optional<CrossfeedProfile> crossfeedProfileMatching(double cutoffHz, double feedDB) noexcept;

} // namespace tavrin
