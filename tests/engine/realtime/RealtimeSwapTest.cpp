#include "engine/realtime/RealtimeSwap.h"

#include "support/RealtimeGuard.h"
#include "support/WaitFor.h"

#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace tavrin;

namespace {

std::atomic<int> destroyed{0};

/// A published value that shows a torn or freed read: every word carries the serial,
/// and the destructor scrubs them before the memory goes back.
struct Table {
    static constexpr std::uint32_t kAlive = 0x7AB1E5u;
    explicit Table(std::uint32_t serial) { words.fill(serial); }
    ~Table() {
        magic = 0;
        words.fill(0xDEADu);
        destroyed.fetch_add(1);
    }
    std::uint32_t magic = kAlive;
    std::array<std::uint32_t, 64> words{};

    bool intact() const {
        if (magic != kAlive)
            return false;
        for (const auto w : words)
            if (w != words[0])
                return false;
        return true;
    }
};

const Table& fallback() {
    static const Table table(0);
    return table;
}

using Swap = RealtimeSwap<Table>;

} // namespace

TEST(RealtimeSwap, AReplacedValueLivesUntilTheReaderHasLeftIt) {
    // "inside" opens a reader on the old value before the swap; "after" opens one once
    // the swap is done (it reads the new value, so it must not hold the old one back).
    const struct {
        const char* name;
        bool readerInsideAtSwap;
        bool readerAfterSwap;
        std::size_t retiredWhileOpen;
    } cases[] = {
        {"no reader", false, false, 0},
        {"reader inside at the swap", true, false, 1},
        {"reader entered after the swap", false, true, 0},
        {"old reader gone, new one inside", true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        destroyed = 0;
        Swap swap(fallback());
        swap.publish(std::make_unique<Table>(1));
        {
            std::optional<Swap::Reader> old;
            if (c.readerInsideAtSwap) {
                old.emplace(swap);
                EXPECT_EQ((*old)->words[0], 1u);
            }
            swap.publish(std::make_unique<Table>(2));
            EXPECT_EQ(swap.current().words[0], 2u);
            if (c.readerInsideAtSwap) {
                EXPECT_TRUE((*old)->intact()) << "still readable while the reader holds it";
            }
            EXPECT_EQ(swap.collect(), c.retiredWhileOpen);
            old.reset();
            if (c.readerAfterSwap) {
                const Swap::Reader fresh(swap);
                EXPECT_EQ(fresh->words[0], 2u);
                EXPECT_EQ(swap.collect(), 0u)
                    << "a reader of the new value does not hold the old one";
            }
        }
        EXPECT_EQ(swap.collect(), 0u);
        EXPECT_EQ(destroyed.load(), 1);
    }
}

TEST(RealtimeSwap, PublishingNothingFallsBackAndFreesTheRest) {
    destroyed = 0;
    {
        Swap swap(fallback());
        EXPECT_FALSE(swap.holdsPublished());
        EXPECT_EQ(&*Swap::Reader(swap), &fallback());
        swap.publish(std::make_unique<Table>(5));
        std::optional<Swap::Reader> inside(std::in_place, swap);
        swap.publish(nullptr);
        EXPECT_FALSE(swap.holdsPublished());
        EXPECT_EQ(&swap.current(), &fallback());
        EXPECT_EQ(swap.retiredCount(), 1u);
        inside.reset();
        swap.publish(std::make_unique<Table>(6));
        EXPECT_EQ(destroyed.load(), 1) << "freed on the next publication";
    }
    EXPECT_EQ(destroyed.load(), 2) << "the published value goes with the swap";
    EXPECT_TRUE(fallback().intact());
}

// The render thread reads while the control thread swaps as fast as it can: every read
// sees one whole value, never a freed one, and the render side allocates and frees
// nothing. ThreadSanitizer checks the hand-over itself.
TEST(RealtimeSwap, ARenderThreadReadsWholeValuesWhileTheControlThreadSwaps) {
    Swap swap(fallback());
    swap.publish(std::make_unique<Table>(1));
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> reads{0};
    std::atomic<std::uint64_t> torn{0};
    std::atomic<std::uint64_t> allocations{0};
    std::atomic<std::uint32_t> newest{0};

    std::thread render([&] {
        tavrin::test::RealtimeGuard guard;
        std::uint32_t last = 0;
        while (!stop.load()) {
            const Swap::Reader table(swap);
            // Serials only grow: a reader never sees an older value than it saw before.
            if (!table->intact() || table->words[0] < last)
                torn.fetch_add(1);
            last = table->words[0];
            newest.store(last);
            reads.fetch_add(1);
        }
        allocations = guard.allocations() + guard.deallocations();
    });

    std::uint32_t serial = 1;
    ASSERT_TRUE(tavrin::test::waitFor([&] {
        for (int i = 0; i < 50; ++i)
            swap.publish(std::make_unique<Table>(++serial));
        return serial >= 5000 && reads.load() >= 5000 && newest.load() > 1;
    }));
    stop = true;
    render.join();
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(swap.collect(), 0u) << "once the reader is gone everything replaced is freed";
}
