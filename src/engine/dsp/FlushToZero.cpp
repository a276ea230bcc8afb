#include "engine/dsp/FlushToZero.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace tavrin {

void enableFlushToZero() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    // Flush to zero (0x8000) and denormals are zero (0x0040). Called every cycle: the
    // register is written only when a bit is missing, which after the first cycle of a
    // thread it never is (a write stalls the pipeline, a read does not).
    constexpr unsigned int kBits = 0x8000u | 0x0040u;
    const unsigned int csr = _mm_getcsr();
    if ((csr & kBits) != kBits)
        _mm_setcsr(csr | kBits);
#endif
}

} // namespace tavrin
