#pragma once

namespace tavrin {

/// Shape of a parametric band. Cases keep their stored order; the stored names,
/// filter-text codes and titles live with the state records (state/FilterType.h).
enum class FilterType { peaking, lowShelf, highShelf, lowpass, highpass, notch, bandpass };

/// Whether the type's response depends on the band's gain (peaking and shelves).
constexpr bool filterTypeUsesGain(FilterType type) noexcept {
    return type == FilterType::peaking || type == FilterType::lowShelf ||
           type == FilterType::highShelf;
}

} // namespace tavrin
