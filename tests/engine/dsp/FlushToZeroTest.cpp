#include "engine/dsp/FlushToZero.h"

#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

namespace {

constexpr unsigned int kFlushToZero = 0x8000u;
constexpr unsigned int kDenormalsAreZero = 0x0040u;
// Round towards zero: a bit of the register the call must leave as it found it.
constexpr unsigned int kRoundTowardZero = 0x6000u;

/// The thread's MXCSR as it was, put back when the test ends.
class SavedCSR {
public:
    SavedCSR()
        : saved_(_mm_getcsr()) {}
    ~SavedCSR() { _mm_setcsr(saved_); }
    SavedCSR(const SavedCSR&) = delete;
    SavedCSR& operator=(const SavedCSR&) = delete;

private:
    unsigned int saved_;
};

float smallestNormalHalved() {
    volatile float normal = 1.17549435e-38f; // FLT_MIN
    return normal * 0.5f;
}

// Whatever a thread's register held (a server's thread we do not own may have either
// bit, both or neither), both are set after the call, and nothing else changed.
TEST(FlushToZero, SetsBothBitsFromAnyStartingState) {
    const struct {
        const char* name;
        unsigned int bits;
    } cases[] = {
        {"neither", 0},
        {"flush to zero only", kFlushToZero},
        {"denormals are zero only", kDenormalsAreZero},
        {"both", kFlushToZero | kDenormalsAreZero},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SavedCSR saved;
        const unsigned int start =
            (_mm_getcsr() & ~(kFlushToZero | kDenormalsAreZero)) | kRoundTowardZero | c.bits;
        _mm_setcsr(start);
        tavrin::enableFlushToZero();
        EXPECT_EQ(_mm_getcsr(), start | kFlushToZero | kDenormalsAreZero);
        EXPECT_EQ(smallestNormalHalved(), 0.0f) << "a denormal result was kept";
    }
}

} // namespace
#endif
