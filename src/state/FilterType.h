#pragma once

#include "engine/dsp/FilterType.h"

#include <QString>
#include <array>
#include <optional>
#include <string_view>

namespace tavrin {

// The stored names, filter-text codes and titles of the band shapes, in stored order.
// Pure functions; any thread (filterTypeTitle needs the Qt translator, so call it on
// the main thread).

inline constexpr std::array<FilterType, 7> allFilterTypes = {
    FilterType::peaking,  FilterType::lowShelf, FilterType::highShelf, FilterType::lowpass,
    FilterType::highpass, FilterType::notch,    FilterType::bandpass};

/// The stored raw value ("peaking", "lowShelf", ...).
std::string_view filterTypeRawValue(FilterType type) noexcept;
/// The case whose raw value is exactly `raw`, or nothing.
std::optional<FilterType> filterTypeFromRawValue(std::string_view raw) noexcept;
/// Reads a filter-text type token, case-insensitively: "LSC"/"LS"/"LSQ" low shelf,
/// "HSC"/"HS"/"HSQ" high shelf, "LP"/"LPQ", "HP"/"HPQ", "NO"/"NOTCH", "BP"/"BPQ";
/// every other token (the empty one too) is a peaking band.
FilterType filterTypeFromTextCode(std::string_view token) noexcept;
/// The code a filter text writes for the type ("PK", "LSC", "HSC", "LP", "HP", "NO", "BP").
std::string_view filterTypeTextCode(FilterType type) noexcept;
/// The localized title ("Peak", "Low Shelf", ...). [main thread]
QString filterTypeTitle(FilterType type);

} // namespace tavrin
