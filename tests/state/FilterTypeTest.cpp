/*
 * Checks that filter types convert to and from their text codes and raw values, and that bandwidth
 * in octaves and Q are inverse conversions. Reading a text code falls back to peaking, while
 * reading a raw value can fail.
 */
#include "state/FilterType.h"

#include "state/BandwidthUnit.h"

#include <cmath>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(FilterTypeTest, TextCodesRawValuesAndTitles) {
    struct Case {
        const char* token;
        FilterType type;
    };
    // Case is ignored and the whole token must match: LSC and LSQ are low shelves, but LSCX is
    // unknown and so becomes peaking.
    const Case cases[] = {{"lsc", FilterType::lowShelf},  {"LS", FilterType::lowShelf},
                          {"LSQ", FilterType::lowShelf},  {"hs", FilterType::highShelf},
                          {"HSC", FilterType::highShelf}, {"Notch", FilterType::notch},
                          {"NO", FilterType::notch},      {"LPQ", FilterType::lowpass},
                          {"hp", FilterType::highpass},   {"BP", FilterType::bandpass},
                          {"PK", FilterType::peaking},    {"", FilterType::peaking},
                          {"XYZ", FilterType::peaking},   {"LSCX", FilterType::peaking}};
    for (const Case& c : cases) {
        EXPECT_EQ(filterTypeFromTextCode(c.token), c.type) << c.token;
    }
    for (FilterType t : allFilterTypes) {
        EXPECT_EQ(filterTypeFromRawValue(filterTypeRawValue(t)), t);
        EXPECT_EQ(filterTypeFromTextCode(filterTypeTextCode(t)), t);
    }
    // Raw values get no such fallback: an unknown one gives an empty optional, so the caller has
    // to choose.
    EXPECT_FALSE(filterTypeFromRawValue("Peaking").has_value());
    EXPECT_EQ(filterTypeTitle(FilterType::lowShelf), "Low Shelf");
    EXPECT_EQ(filterTypeTitle(FilterType::bandpass), "Band Pass");
}

TEST(BandwidthUnitTest, OctavesAndQualityConvertBothWays) {
    EXPECT_NEAR(octavesFromQ(1.41), 1.00287, 1e-5);
    EXPECT_NEAR(qFromOctaves(octavesFromQ(1.41)), 1.41, 1e-12);
    // At one octave Q is 2^(1/2) / (2^1 - 1), which is the square root of 2.
    EXPECT_NEAR(qFromOctaves(1.0), std::sqrt(2.0), 1e-12);
    EXPECT_EQ(bandwidthUnitFromRawValue("octaves"), BandwidthUnit::octaves);
    EXPECT_FALSE(bandwidthUnitFromRawValue("Q").has_value());
}

} // namespace
} // namespace tavrin
