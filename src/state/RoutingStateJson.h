#pragma once

#include "state/ExpertEQParamsJson.h"
#include "state/RoutingState.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// A kind is an object: "type" and, for `app` and `inputDevice`, a non-empty "value".
/// Anything unrecognised reads as `unknown` (removed by normalisation); a value that is
/// not an object fails.
template <>
struct JsonValue<RoutingSourceKind> {
    static Json encode(const RoutingSourceKind& value, const CodingOptions& options);
    static std::optional<RoutingSourceKind> decode(const Json& json, const CodingOptions& options);
};

/// Volume clamped to 0 ... 1 and tone gains to -24 ... +24 dB; the rest is left to
/// RoutingState::normalized().
template <>
struct JsonValue<RoutingSource> {
    static Json encode(const RoutingSource& value, const CodingOptions& options);
    static std::optional<RoutingSource> decode(const Json& json, const CodingOptions& options);
};

template <>
struct JsonValue<MonitorTap> {
    static Json encode(const MonitorTap& value, const CodingOptions& options);
    static std::optional<MonitorTap> decode(const Json& json, const CodingOptions& options);
};

template <>
struct JsonValue<VirtualDevice> {
    static Json encode(const VirtualDevice& value, const CodingOptions& options);
    static std::optional<VirtualDevice> decode(const Json& json, const CodingOptions& options);
};

/// Decoding never normalises; the saved state's reader does.
template <>
struct JsonValue<RoutingState> {
    static Json encode(const RoutingState& value, const CodingOptions& options);
    static std::optional<RoutingState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
