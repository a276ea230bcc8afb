#pragma once

#include <cstdint>
#include <vector>

namespace tavrin {

/// The newest 512 spectrogram columns of 240 values each, in one ring allocated once,
/// for the scrolling spectrogram views. Values are stored as given.
/// Threading: [main thread]. Allocation: the storage at construction; push() none;
/// recent() one array.
class SpectrogramHistory {
public:
    static constexpr int kBins = 240;
    static constexpr int kColumns = 512;

    SpectrogramHistory();

    /// Stores one column; a column of any other length than 240 is ignored.
    void push(const std::vector<float>& column);
    /// The newest min(n, stored) columns, oldest first, concatenated; empty for n ≤ 0.
    std::vector<float> recent(int n) const;
    /// Every value to 0; the next column lands in slot 0.
    void reset();

    int binCount() const { return kBins; }
    int columns() const { return kColumns; }
    int writeColumn() const { return writeColumn_; }
    int filledColumns() const { return filledColumns_; }
    /// Columns stored since construction or the last reset, for views that take only
    /// what is new.
    std::int64_t pushedColumns() const { return pushedColumns_; }

private:
    std::vector<float> storage_;
    int writeColumn_ = 0;
    int filledColumns_ = 0;
    std::int64_t pushedColumns_ = 0;
};

} // namespace tavrin
