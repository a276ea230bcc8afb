#include "engine/dsp/FlushToZero.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace tavrin {

void enableFlushToZero() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(_mm_getcsr() | 0x8000u); // flush to zero
    _mm_setcsr(_mm_getcsr() | 0x0040u); // denormals are zero
#endif
}

} // namespace tavrin
