#pragma once

#include "state/RGBAColor.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// A colour is an object with the four numbers `r`, `g`, `b` and `a`. Decoding is
/// strict: a colour missing a component, or with one that is not a finite number,
/// fails as a whole (a band's colour then stays absent).
template <>
struct JsonValue<RGBAColor> {
    static Json encode(const RGBAColor& value, const CodingOptions& options);
    static std::optional<RGBAColor> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
