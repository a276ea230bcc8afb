#pragma once

#include "state/AutoEQFilter.h"
#include "state/ParametricEQCurve.h"

#include <string>
#include <vector>

namespace tavrin {

/// One headphone model of the correction catalogue: its identity, where the
/// measurement comes from, and the correction (a preamp and parametric filters in file
/// order). Texts are UTF-8. A plain value, equal when all seven fields are equal; any
/// thread.
struct HeadphoneEntry {
    std::string id; ///< unique within the catalogue
    std::string brand;
    std::string model; ///< full name as shown, brand included ("Sennheiser HD 650")
    std::string source;
    std::string form = "other"; ///< "over-ear", "in-ear", "earbud", "on-ear", ...
    double preampDB = 0.0;
    std::vector<AutoEQFilter> filters;

    bool operator==(const HeadphoneEntry&) const = default;

    /// The correction as a curve.
    ParametricEQCurve curve() const { return {preampDB, filters}; }
};

} // namespace tavrin
