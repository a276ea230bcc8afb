#pragma once

#include "state/json/JsonValue.h"

#include <QString>
#include <array>
#include <optional>
#include <utility>

namespace tavrin {

/// How the output meters page draws the levels.
enum class MeterStyle { bars, needles };
inline constexpr std::array<MeterStyle, 2> allMeterStyles = {MeterStyle::bars, MeterStyle::needles};
/// "Bars" or "VU Needles", localized. [main thread]
QString meterStyleTitle(MeterStyle style);

/// The analysis section: the meter style and the floating meter panel. A plain value;
/// any thread.
struct AnalysisState {
    static constexpr int currentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    MeterStyle meterStyle = MeterStyle::bars;
    bool overlayVisible = false;
    bool overlayShowsSpectrum = true;
    std::optional<double> overlayOriginX;
    std::optional<double> overlayOriginY;

    bool operator==(const AnalysisState&) const = default;
};

} // namespace tavrin

template <>
struct tavrin::json::JsonEnumValues<tavrin::MeterStyle> {
    static constexpr std::array<std::pair<MeterStyle, std::string_view>, 2> values{
        {{MeterStyle::bars, "bars"}, {MeterStyle::needles, "needles"}}};
};
