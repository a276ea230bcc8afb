/*
 * Checks EffectChain with stages whose arithmetic shows which of them ran and, for the probes, in
 * what order. The test thread changes the chain through setSlot and prepare, while processNodes
 * walks the list of occupied slots. In the fixture tests that walk runs on a second thread and is
 * held inside a gate, so the chain changes under it at a known point. Virtual time drives the main
 * queue there, so deferred freeing and rebuilding happen when a test advances the clock.
 */
#include "engine/realtime/EffectChain.h"

#include "engine/effects/GainEffect.h"
#include "platform/dispatch/Dispatch.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavrin {
namespace {

// Records what the chain asks of it in a shared journal; process() adds its id to
// every sample so the order of the walk shows in the buffer too.
class ProbeEffect final : public AudioEffect {
public:
    ProbeEffect(int id, std::vector<std::string>& journal)
        : id_(id)
        , journal_(journal) {}

    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override {
        // An entry reads id, channels, rate cut to a whole number, block size: "prepare 3 6 44100
        // 512".
        journal_.push_back("prepare " + std::to_string(id_) + " " + std::to_string(channels) + " " +
                           std::to_string(int(sampleRate)) + " " + std::to_string(maxBlockFrames));
    }
    void reset() override {
        journal_.push_back("reset " + std::to_string(id_));
        blocksSinceReset = 0;
    }
    // Blocks are counted rather than written to the journal, so journal comparisons see only
    // prepare and reset.
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override {
        ++blocksSinceReset;
        // Multiplying by ten first turns each id into a decimal digit, so the result spells the
        // order of the walk. This needs ids of one digit.
        for (std::int64_t i = 0; i < frames * channels; ++i)
            buffer[i] = buffer[i] * 10.0f + float(id_);
    }

    int blocksSinceReset = 0;

private:
    int id_;
    // Several probes may append to one journal, which shows their calls in a common order; it has
    // to outlive every prepare and reset.
    std::vector<std::string>& journal_;
};

TEST(EffectChain, NewChainIsEmptyAndLeavesAudioAlone) {
    EffectChain chain;
    EXPECT_EQ(chain.format(), (AudioFormat{48000.0, 2}));
    EXPECT_TRUE(chain.rtNodes().empty());
    for (const auto& slot : chain.slots())
        EXPECT_EQ(slot, nullptr);
    std::vector<float> block = {0.25f, -0.5f, 0.75f, 1.0f};
    chain.processNodes(block.data(), 2, 2);
    EXPECT_EQ(block, std::vector<float>({0.25f, -0.5f, 0.75f, 1.0f}));
}

TEST(EffectChain, SetSlotPreparesAtTheChainFormatThenResets) {
    std::vector<std::string> journal;
    EffectChain chain;
    // Differs from the default format in both rate and channels, so the journal proves that
    // setSlot uses the current format.
    chain.prepare(6, 44100.0, 512);
    auto probe = std::make_shared<ProbeEffect>(3, journal);
    // A non-zero start makes the zeroing done by reset visible.
    probe->blocksSinceReset = 5;
    chain.setSlot(probe, 3);
    EXPECT_EQ(journal, std::vector<std::string>({"prepare 3 6 44100 512", "reset 3"}));
    EXPECT_EQ(probe->blocksSinceReset, 0);
    EXPECT_EQ(chain.slots()[3], probe);
}

TEST(EffectChain, NodesListOccupiedSlotsInSlotOrder) {
    std::vector<std::string> journal;
    EffectChain chain;
    auto one = std::make_shared<ProbeEffect>(1, journal);
    auto five = std::make_shared<ProbeEffect>(5, journal);
    // Goes into slot 10 but has id 9, to stay a single digit in the sum below.
    auto ten = std::make_shared<ProbeEffect>(9, journal);
    // Filled out of order on purpose: a list kept in insertion order would give 915 instead of
    // 159.
    chain.setSlot(ten, 10);
    chain.setSlot(one, 1);
    chain.setSlot(five, 5);

    const auto nodes = chain.rtNodes();
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0], one.get());
    EXPECT_EQ(nodes[1], five.get());
    EXPECT_EQ(nodes[2], ten.get());

    std::vector<float> block = {0.0f, 0.0f};
    chain.processNodes(block.data(), 1, 2);
    EXPECT_EQ(block, std::vector<float>({159.0f, 159.0f})); // ((0·10+1)·10+5)·10+9

    // Clearing a slot drops it, keeps the others in order and releases the stage.
    std::weak_ptr<ProbeEffect> watch = five;
    // Drops the test's own reference, so the chain holds the last one. With no walk under way,
    // clearing the slot destroys the stage at once.
    five.reset();
    chain.setSlot(nullptr, 5);
    EXPECT_TRUE(watch.expired());
    const auto after = chain.rtNodes();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], one.get());
    EXPECT_EQ(after[1], ten.get());
}

TEST(EffectChain, ReplacingASlotReleasesTheOldStage) {
    std::vector<std::string> journal;
    EffectChain chain;
    auto first = std::make_shared<ProbeEffect>(1, journal);
    std::weak_ptr<ProbeEffect> watch = first;
    // Moved, not copied, so that the chain is the only owner and the weak pointer reports what the
    // chain does.
    chain.setSlot(std::move(first), 2);
    auto second = std::make_shared<ProbeEffect>(2, journal);
    chain.setSlot(second, 2);
    EXPECT_TRUE(watch.expired());
    ASSERT_EQ(chain.rtNodes().size(), 1u);
    EXPECT_EQ(chain.rtNodes()[0], second.get());
}

// Holds the render thread inside process() until released, so that a test can change
// the chain while a walk is under way.
class GateEffect final : public AudioEffect {
public:
    void prepare(std::int64_t, double, std::int64_t) override {}
    void reset() override {}
    // The samples are left alone, so whatever a gated walk adds to the block comes from the other
    // stages.
    void process(float*, std::int64_t, std::int64_t) noexcept override {
        // Set before the wait, as the sign to startWalk that the walk has reached this stage.
        inside = true;
        while (!released)
            std::this_thread::yield();
        inside = false;
    }
    std::atomic<bool> inside{false};
    std::atomic<bool> released{false};
};

// Adds its mark to every sample and says when it is destroyed.
class MarkEffect final : public AudioEffect {
public:
    MarkEffect(float mark, std::atomic<int>& destroyed)
        : mark_(mark)
        , destroyed_(destroyed) {}
    ~MarkEffect() override { ++destroyed_; }
    void prepare(std::int64_t, double, std::int64_t) override {}
    void reset() override {}
    // Sums do not depend on order, so the result tells which marks ran, not in what sequence:
    // marks 1 and 10 give 11.
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override {
        for (std::int64_t i = 0; i < frames * channels; ++i)
            buffer[i] += mark_;
    }

private:
    float mark_;
    // Counted from the destructor, so the counter has to outlive each stage that refers to it.
    std::atomic<int>& destroyed_;
};

class EffectChainWhileRendering : public ::testing::Test {
protected:
    EffectChainWhileRendering() { platform::dispatch::mainQueue().setScheduler(&time); }
    ~EffectChainWhileRendering() override {
        // The gate opens before the join, or a test that ended early with the walk still held
        // would hang here. The scheduler is detached last but still before the member it points to
        // is destroyed.
        gate->released = true;
        if (render.joinable())
            render.join();
        platform::dispatch::mainQueue().setScheduler(nullptr);
    }

    // One walk on a render thread, held inside the gate (slot 1) until released.
    void startWalk() {
        gate->released = false;
        render = std::thread([this] { chain.processNodes(block.data(), 1, 2); });
        // Waiting for the gate guarantees that the walk has its list before the test touches the
        // chain; without it, setSlot could run first and there would be nothing to protect.
        while (!gate->inside)
            std::this_thread::yield();
    }
    void finishWalk() {
        gate->released = true;
        // The join also makes the render thread's writes to the block visible, so the test may
        // read it afterwards.
        render.join();
    }

    platform::dispatch::VirtualTimeScheduler time;
    // Before the chain: the stages it still holds count here as the fixture ends.
    std::atomic<int> destroyed{0};
    EffectChain chain;
    std::shared_ptr<GateEffect> gate = std::make_shared<GateEffect>();
    std::vector<float> block = std::vector<float>(2, 0.0f);
    std::thread render;
};

TEST_F(EffectChainWhileRendering, AReplacedStageLivesUntilTheRenderThreadLeaves) {
    chain.setSlot(gate, 1);
    // Slot 5 comes after the gate in slot 1, so the held walk has yet to visit this stage when it
    // is replaced.
    chain.setSlot(std::make_shared<MarkEffect>(1.0f, destroyed), 5);
    startWalk(); // the walk already holds the list that names the old stage
    chain.setSlot(std::make_shared<MarkEffect>(100.0f, destroyed), 5);
    EXPECT_EQ(destroyed, 0) << "the render thread can still reach the old stage";
    EXPECT_EQ(chain.retiredCount(), 1u);
    time.advance(std::chrono::milliseconds(50));
    EXPECT_EQ(destroyed, 0) << "time alone does not free it";
    finishWalk();
    // 0 + 1 from the old stage; the replacement would have given 100.
    EXPECT_EQ(block[0], 1.0f) << "the walk under way finished with the stage it began with";
    // The walk has ended, but the stage is freed only when the main queue gets its turn, which
    // takes an advance of the clock.
    time.advance(std::chrono::milliseconds(50));
    EXPECT_EQ(destroyed, 1) << "freed on the main queue once the walk was over";
    EXPECT_EQ(chain.retiredCount(), 0u);
}

TEST_F(EffectChainWhileRendering, ARebuildWaitsUntilTheListUnderWayIsLeft) {
    chain.setSlot(gate, 1);
    startWalk();
    chain.setSlot(std::make_shared<MarkEffect>(1.0f, destroyed), 3);  // list B published
    chain.setSlot(std::make_shared<MarkEffect>(10.0f, destroyed), 4); // would rewrite list A
    EXPECT_TRUE(chain.hasPendingRebuild()) << "the walk still reads the other list";
    // The published list has the gate and the first mark; the second mark waits for the rebuild.
    EXPECT_EQ(chain.rtNodes().size(), 2u);
    finishWalk();
    time.advance(std::chrono::milliseconds(50));
    EXPECT_FALSE(chain.hasPendingRebuild());
    ASSERT_EQ(chain.rtNodes().size(), 3u) << "the newest rebuild wins";
    // The held walk may have left values in the block, so it is cleared to make the sum below
    // exact.
    std::fill(block.begin(), block.end(), 0.0f);
    // Runs on the test thread without blocking, because finishWalk left the gate released.
    chain.processNodes(block.data(), 1, 2);
    EXPECT_EQ(block[0], 11.0f);
}

TEST(EffectChain, OutOfRangeSlotIsIgnored) {
    std::vector<std::string> journal;
    EffectChain chain;
    // Slot 10 is accepted above and 11 is not. The stage is turned away before it is even
    // prepared, hence the empty journal.
    chain.setSlot(std::make_shared<ProbeEffect>(1, journal), 11);
    EXPECT_TRUE(chain.rtNodes().empty());
    EXPECT_TRUE(journal.empty());
}

TEST(EffectChain, PrepareReachesEveryStageAndKeepsSignalState) {
    std::vector<std::string> journal;
    EffectChain chain;
    auto probe = std::make_shared<ProbeEffect>(4, journal);
    auto gain = std::make_shared<GainEffect>();
    chain.setSlot(probe, 4);
    chain.setSlot(gain, 7);
    gain->targetGain = 0.5f;
    // Silence is enough, since the ramp advances with the frames whatever the signal is.
    std::vector<float> block(64 * 2, 0.0f);
    chain.processNodes(block.data(), 64, 2); // the gain is now mid-ramp
    const float midRamp = gain->currentGain;
    ASSERT_GT(midRamp, 0.5f);
    ASSERT_LT(midRamp, 1.0f);
    // Drops the prepare and reset entries made by setSlot, leaving only what the next call causes.
    journal.clear();

    chain.prepare(1, 96000.0, 4096);
    EXPECT_EQ(chain.format(), (AudioFormat{96000.0, 1}));
    // There is no reset entry: a change of format prepares the stages but does not restart them.
    EXPECT_EQ(journal, std::vector<std::string>({"prepare 4 1 96000 4096"}));
    // The one block processed above is still counted; a reset would have made this 0.
    EXPECT_EQ(probe->blocksSinceReset, 1);
    EXPECT_EQ(gain->sampleRate, 96000.0);
    EXPECT_EQ(gain->currentGain.load(), midRamp);
    EXPECT_EQ(gain->targetGain.load(), 0.5f);
}

TEST(EffectChain, ZeroFramesOrChannelsLeaveTheBufferUntouched) {
    EffectChain chain;
    auto gain = std::make_shared<GainEffect>();
    chain.setSlot(gain, 1);
    // Leaves a gain change pending, so that a stage which did process samples would have something
    // to alter.
    gain->targetGain = 0.5f;
    std::vector<float> block = {0.25f, -0.5f};
    chain.processNodes(block.data(), 0, 2);
    chain.processNodes(block.data(), 1, 0);
    EXPECT_EQ(block, std::vector<float>({0.25f, -0.5f}));
}

} // namespace
} // namespace tavrin
