/*
 * Keeps columns end to end in one flat array used as a ring: push() overwrites the slot at the
 * write index and advances it, and recent() derives from that index and the fill count where to
 * start copying.
 */
#include "analysis/SpectrogramHistory.h"

#include <algorithm>

namespace tavrin {

SpectrogramHistory::SpectrogramHistory()
    : storage_(std::size_t(kBins) * kColumns, 0.0f) {}

void SpectrogramHistory::push(const std::vector<float>& column) {
    if (column.size() != std::size_t(kBins))
        return;
    std::copy(column.begin(), column.end(),
              storage_.begin() + std::ptrdiff_t(writeColumn_) * kBins);
    writeColumn_ = (writeColumn_ + 1) % kColumns;
    filledColumns_ = std::min(filledColumns_ + 1, kColumns);
    ++pushedColumns_;
}

std::vector<float> SpectrogramHistory::recent(int n) const {
    std::vector<float> out;
    if (n <= 0 || filledColumns_ == 0)
        return out;
    n = std::min(n, filledColumns_);
    // Until the ring is full the oldest column is in slot 0, afterwards in the slot written next.
    // Full, with writeColumn_ 3 and n 2, first is (3 + 512 − 2) % 512 = 1, so slots 1 and 2 are
    // copied.
    const int start = filledColumns_ < kColumns ? 0 : writeColumn_;
    const int first = (start + filledColumns_ - n) % kColumns;
    out.reserve(std::size_t(n) * kBins);
    for (int i = 0; i < n; ++i) {
        const auto slot = storage_.begin() + std::ptrdiff_t((first + i) % kColumns) * kBins;
        out.insert(out.end(), slot, slot + kBins);
    }
    return out;
}

void SpectrogramHistory::reset() {
    std::fill(storage_.begin(), storage_.end(), 0.0f);
    writeColumn_ = 0;
    filledColumns_ = 0;
    pushedColumns_ = 0;
}

} // namespace tavrin
