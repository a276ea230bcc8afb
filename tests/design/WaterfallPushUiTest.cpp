// The spectrogram map fed one column at a time: what it draws matches the whole
// history drawn at once, a row keeps the loudest of its columns as it scrolls, and the
// rows tile the plot without a gap at any size and scale.
#include "DesignTesting.h"
#include "design/WaterfallCanvas.h"

#include <gtest/gtest.h>

namespace tavrin::design {
namespace {

/// Column k: levels that differ from bin to bin and column to column, some under the
/// floor.
std::vector<float> column(int k, int bins) {
    std::vector<float> values(static_cast<std::size_t>(bins));
    // Inputs are never negative, so fmod keeps every level in [0, 1). The factor k % 3 + 1 changes
    // the slope across the bins from column to column: bin 2 of column 1 gets 0.137 + 0.142 * 2 =
    // 0.421, bin 2 of column 3 gets 0.411 + 0.142 = 0.553.
    for (int i = 0; i < bins; ++i)
        values[std::size_t(i)] = float(std::fmod(0.137 * k + 0.071 * i * (k % 3 + 1), 1.0));
    return values;
}

std::unique_ptr<WaterfallCanvas> canvas(int bins, int capacity) {
    auto item = std::make_unique<WaterfallCanvas>();
    item->setProperty("binCount", bins);
    item->setProperty("capacity", capacity);
    return item;
}

void push(WaterfallCanvas& item, const std::vector<float>& values, int bins) {
    // The values lie column after column, so their number must be a multiple of bins; 15 values
    // over 5 bins are 3 columns.
    item.pushColumns(values.data(), int(values.size()) / bins);
}

TEST(WaterfallPush, eachColumnItsRowMatchesTheWholeHistoryDrawnAtOnce) {
    constexpr int bins = 5, capacity = 16;
    // Totals below, at and beyond the capacity of 16 cover a history that is part full, just full
    // and overrun. Chunks of 3 do not divide 16, so one push crosses the point where old columns
    // start to drop out.
    for (int chunk : {1, 3})
        for (int total : {1, 7, 16, 23, 40}) {
            auto item = canvas(bins, capacity);
            std::vector<float> all;
            // The inner loop advances k, which is why this loop has no step of its own. The last
            // chunk may be short: 7 columns in threes go in as 3, 3 and 1.
            for (int k = 0; k < total;) {
                std::vector<float> some;
                for (int c = 0; c < chunk && k < total; ++c, ++k) {
                    const auto values = column(k, bins);
                    some.insert(some.end(), values.begin(), values.end());
                }
                push(*item, some, bins);
                all.insert(all.end(), some.begin(), some.end());
                (void)item->pushedCellImage(capacity); // drawn between pushes
            }
            WaterfallCanvas::Input whole;
            whole.binCount = bins;
            whole.capacity = capacity;
            // Only the newest columns count once the history is full: for 40 columns this is 16 *
            // 5 = 80 values, taken from the end of all.
            const auto kept = std::min(total, capacity) * bins;
            whole.values = QList<float>(all.end() - kept, all.end());
            // With as many rows as the capacity each row stands for one column, so no folding of
            // columns hides a misplaced one.
            EXPECT_EQ(item->pushedCellImage(capacity), WaterfallCanvas::cellImage(whole, capacity))
                << "chunk " << chunk << ", " << total << " columns";
        }
}

TEST(WaterfallPush, aRowKeepsTheLoudestOfItsColumnsAsItScrolls) {
    // Five rows over sixteen columns: a row gathers three or four columns.
    constexpr int bins = 3, capacity = 16, rows = 5, loud = 9;
    auto scrolled = canvas(bins, capacity);
    std::vector<float> all;
    const auto& palette = WaterfallCanvas::palette();
    for (int n = 1; n <= 30; ++n) {
        const std::vector<float> values(bins, n - 1 == loud ? 1.0f : 0.1f);
        push(*scrolled, values, bins);
        all.insert(all.end(), values.begin(), values.end());
        // Drawing after every push makes the long-lived canvas carry its picture along step by
        // step, while the fresh one below gets the same columns in a single push and draws once.
        const QImage cells = scrolled->pushedCellImage(rows);

        // Drawn anew from the stored columns, the same picture.
        auto fresh = canvas(bins, capacity);
        push(*fresh, all, bins);
        ASSERT_EQ(cells, fresh->pushedCellImage(rows)) << n << " columns";

        bool peak = false;
        // The loudest level is recognised by the alpha of palette entry 127, read in the middle of
        // the three bins.
        for (int y = 0; y < cells.height(); ++y)
            peak = peak || qAlpha(cells.pixel(1, y)) == palette[127][3];
        // Column 9 arrives at n = 10 and is among the last 16 until n = 25. The peak is demanded
        // up to n = 9 + 16 - 3 = 22 and its absence from n = 26; in between, while its row leaves
        // the picture, either is accepted.
        if (n > loud && n <= loud + capacity - capacity / rows) {
            EXPECT_TRUE(peak) << "the loud column is lost after " << n << " columns";
        } else if (n > loud + capacity) {
            EXPECT_FALSE(peak) << "the loud column outlives the history at " << n;
        }
    }
}

TEST(WaterfallPush, rowsTileThePlotWithoutGapsAtAnySizeAndScale) {
    testing::resetTheme();
    constexpr int bins = 240, capacity = 512;
    const std::vector<float> level(std::size_t(bins) * capacity, 0.8f);
    const QRgb background = WaterfallAxis::plotBackground(false).rgb();
    for (bool pushed : {false, true})
        for (double dpr : {1.0, 1.25, 1.5, 1.75, 2.0, 3.0})
            for (QSizeF size :
                 {QSizeF(700, 300), QSizeF(701.5, 299.6), QSizeF(900, 626.4), QSizeF(480, 150.3)}) {
                auto item = canvas(bins, capacity);
                item->setSize(size);
                QImage image((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
                // The painter then works in logical units, while pixel() below still counts device
                // pixels.
                image.setDevicePixelRatio(dpr);
                image.fill(Qt::transparent);
                {
                    // The painter must be gone before the image is read, hence the inner block.
                    QPainter p(&image);
                    if (pushed) {
                        push(*item, level, bins);
                        item->paint(&p);
                    } else {
                        // Bin count and capacity come from the item, so both ways of drawing
                        // differ only in how the levels arrive.
                        WaterfallCanvas::Input in = item->input();
                        in.values = QList<float>(level.begin(), level.end());
                        WaterfallCanvas::paintCanvas(p, size, in, false, Qt::black, Qt::gray);
                    }
                }
                const QRectF plot = WaterfallCanvas::plotRect(size);
                for (double across : {0.13, 0.5, 0.77}) {
                    const int x = int((plot.left() + plot.width() * across) * dpr);
                    int first = -1, last = -1, gaps = 0;
                    for (int y = 0; y < image.height(); ++y)
                        if (image.pixel(x, y) != background &&
                            testing::colourDistance(QColor(image.pixel(x, y)),
                                                    WaterfallCanvas::heatColor(0.8)) < 24) {
                            first = first < 0 ? y : first;
                            last = y;
                        }
                    // If no heat pixel was found, first stays -1 and this loop does not run; the
                    // height check below then fails, because last - first is 0.
                    for (int y = first; y >= 0 && y <= last; ++y)
                        gaps += image.pixel(x, y) == background;
                    EXPECT_GT(last - first, int(plot.height() * dpr) - 4)
                        << "the rows do not reach across the plot";
                    EXPECT_EQ(gaps, 0) << (pushed ? "pushed" : "values") << " at scale " << dpr
                                       << ", " << size.width() << " x " << size.height();
                }
            }
}

} // namespace
} // namespace tavrin::design
