#pragma once

#include <array>

namespace tavrin {

/// The kinds of live analysis a view can register for.
enum class AnalysisStream { meters, spectrum, scope, spectrogram };

inline constexpr std::array<AnalysisStream, 4> kAllAnalysisStreams{
    AnalysisStream::meters, AnalysisStream::spectrum, AnalysisStream::scope,
    AnalysisStream::spectrogram};

} // namespace tavrin
