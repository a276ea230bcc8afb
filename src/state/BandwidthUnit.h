#pragma once

#include <optional>
#include <string_view>

namespace tavrin {

/// The unit in which a band's width is shown and edited; the band always stores the
/// quality factor. Pure functions; any thread.
enum class BandwidthUnit { q, octaves };

/// "q" or "octaves".
std::string_view bandwidthUnitRawValue(BandwidthUnit unit) noexcept;
std::optional<BandwidthUnit> bandwidthUnitFromRawValue(std::string_view raw) noexcept;

/// Width in octaves of a quality factor: (2 / ln 2) * asinh(1 / (2Q)).
double octavesFromQ(double q) noexcept;
/// Quality factor of a width in octaves: sqrt(2^N) / (2^N - 1).
double qFromOctaves(double octaves) noexcept;

} // namespace tavrin
