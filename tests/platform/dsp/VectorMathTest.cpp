/*
 * Holds the vector routines to plain scalar loops, with exact float equality instead of a
 * tolerance. Each test makes seeded random input, works out the expected values in the order the
 * definition sums them, then runs the routine; where a portable version is called too, it must
 * give the same bits. The lengths lie on and beside multiples of the block widths, so both the
 * blocked part and the leftover elements are reached.
 */
#include "platform/dsp/VectorMath.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace tavrin::platform::dsp {
namespace {

// Seeded, so a failing length gives the same input on the next run with the same standard library.
std::vector<float> randomValues(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& s : x)
        s = uniform(random);
    return x;
}

// The blocked loops must give exactly what the plain definition gives, at every length
// around the block widths: results may not depend on how a signal is cut into calls.
TEST(VectorMathTest, CorrelationEqualsTheDefinitionExactly) {
    for (std::size_t taps : {1u, 5u, 512u}) {
        for (std::size_t count : {0u, 1u, 31u, 32u, 33u, 65u, 100u, 255u, 256u, 257u, 4096u}) {
            // The last output reads up to signal[count + taps - 2], so this length covers every
            // read with one element to spare.
            const auto signal = randomValues(count + taps, unsigned(count + taps));
            const auto filter = randomValues(taps, unsigned(taps));
            // The fill value makes an output that was never written stand out from a computed one.
            std::vector<float> out(count, -7.0f);
            std::vector<float> portable(count, -7.0f);
            correlate(signal.data(), filter.data(), out.data(), count, taps);
            // Called by name as well, so this version is checked even where correlate takes
            // another path.
            detail::correlatePortable(signal.data(), filter.data(), portable.data(), count, taps);
            for (std::size_t i = 0; i < count; ++i) {
                // Float addition is not associative, so the order is part of the contract: from
                // zero, tap 0 first. An implementation that keeps partial sums over the taps and
                // joins them at the end can round differently and fail.
                float expected = 0.0f;
                for (std::size_t j = 0; j < taps; ++j)
                    expected += signal[i + j] * filter[j];
                ASSERT_EQ(out[i], expected) << taps << " taps, " << count << " outputs, at " << i;
                ASSERT_EQ(portable[i], expected) << taps << " taps, " << count << " at " << i;
            }
        }
    }
}

TEST(VectorMathTest, ComplexMultiplyAccumulateEqualsTheDefinitionExactly) {
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 513u}) {
        const auto aRe = randomValues(n, 1), aIm = randomValues(n, 2);
        const auto bRe = randomValues(n, 3), bIm = randomValues(n, 4);
        auto accRe = randomValues(n, 5), accIm = randomValues(n, 6);
        // Copied before the call, which changes the accumulators in place. Their random start
        // shows whether the routine adds to them or overwrites them.
        auto expectRe = accRe, expectIm = accIm;
        for (std::size_t k = 0; k < n; ++k) {
            // The two products are combined first and the result then added to the accumulator;
            // adding them one at a time could round differently.
            expectRe[k] += aRe[k] * bRe[k] - aIm[k] * bIm[k];
            expectIm[k] += aRe[k] * bIm[k] + aIm[k] * bRe[k];
        }
        complexMultiplyAccumulate(aRe.data(), aIm.data(), bRe.data(), bIm.data(), accRe.data(),
                                  accIm.data(), n);
        EXPECT_EQ(accRe, expectRe) << n;
        EXPECT_EQ(accIm, expectIm) << n;
    }
}

// The partitions' sum as the convolution takes it: every bin summed from the first
// product on, whatever block of bins it falls in (the widest block is 32 bins), up to
// the lengths the convolution's levels have.
TEST(VectorMathTest, SumOfComplexProductsEqualsTheDefinitionExactly) {
    // With no products the expected result is all zeros, so the routine must still overwrite the
    // -7 fill.
    for (std::size_t count : {0u, 1u, 11u}) {
        for (std::size_t n : {1u, 7u, 8u, 31u, 32u, 33u, 513u, 2081u, 4097u}) {
            std::vector<std::vector<float>> data;
            std::vector<ComplexProduct> products;
            for (std::size_t p = 0; p < count; ++p) {
                for (unsigned part = 0; part < 4; ++part)
                    data.push_back(randomValues(n, unsigned(100 * p + 10 * n + part)));
                // The stored pointers stay valid as data grows: moving an inner vector to a new
                // place keeps its heap buffer where it was.
                const auto at = data.size() - 4;
                products.push_back({data[at].data(), data[at + 1].data(), data[at + 2].data(),
                                    data[at + 3].data()});
            }
            std::vector<float> expectRe(n, 0.0f), expectIm(n, 0.0f);
            for (const ComplexProduct& q : products) {
                for (std::size_t k = 0; k < n; ++k) {
                    expectRe[k] += q.xRe[k] * q.hRe[k] - q.xIm[k] * q.hIm[k];
                    expectIm[k] += q.xRe[k] * q.hIm[k] + q.xIm[k] * q.hRe[k];
                }
            }
            std::vector<float> re(n, -7.0f), im(n, -7.0f);
            std::vector<float> portableRe(n, -7.0f), portableIm(n, -7.0f);
            sumOfComplexProducts(products.data(), count, re.data(), im.data(), n);
            detail::sumOfComplexProductsPortable(products.data(), count, portableRe.data(),
                                                 portableIm.data(), n);
            EXPECT_EQ(re, expectRe) << count << " products, " << n << " bins";
            EXPECT_EQ(im, expectIm) << count << " products, " << n << " bins";
            EXPECT_EQ(portableRe, expectRe) << count << " products, " << n << " bins";
            EXPECT_EQ(portableIm, expectIm) << count << " products, " << n << " bins";
        }
    }
}

// The output array is also the first input, so this covers use in place. Since 0.25 is a power of
// two, the scaling adds no rounding, and a length of 13 leaves a remainder after blocks of 4 or 8.
TEST(VectorMathTest, AddAndScaleInPlace) {
    auto a = randomValues(13, 7);
    const auto b = randomValues(13, 8);
    auto expected = a;
    for (std::size_t i = 0; i < 13; ++i)
        expected[i] = (a[i] + b[i]) * 0.25f;
    add(a.data(), b.data(), a.data(), 13);
    scale(a.data(), 0.25f, a.data(), 13);
    EXPECT_EQ(a, expected);
}

} // namespace
} // namespace tavrin::platform::dsp
