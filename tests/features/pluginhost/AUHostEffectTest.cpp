/*
 * Checks how a stage of hosted plug-in nodes fades, fails, retires and republishes, by feeding it
 * known samples and reading back the block, the node state and the log. Most cases share a fixture
 * that prepares the stage at 48 kHz and gives it a hand-driven clock, so deferred purges and
 * retried publications happen at chosen moments. A case loads a list of entries, pushes constant
 * audio through process() and compares the settled value with simple arithmetic. TestPlugin counts
 * its lifecycle calls and can park a real render thread inside render(), which is how the
 * threading cases create overlap without relying on timing.
 */
#include "features/pluginhost/AUHostEffect.h"

#include "platform/log/Log.h"

#include <QPointer>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

using tavrin::AUHostEffect;
using tavrin::AUHostEntry;
using tavrin::AURenderSource;
using tavrin::PluginInstance;
namespace dispatch = tavrin::platform::dispatch;

namespace {

// Manual time: delayed work runs only when the test advances the clock.
class FakeScheduler final : public dispatch::Scheduler {
public:
    // Queued work does not run inside post(); it becomes due at the current time and waits for
    // runDue() or advance(). The separate flag remembers that a context was given, since a
    // QPointer whose object has died looks the same as one that was null from the start.
    void post(std::function<void()> fn, QObject* context) override {
        items_.push_back({now_, std::move(fn), context, context != nullptr, nullptr});
    }
    dispatch::CancelHandle postAfter(dispatch::Seconds delay, std::function<void()> fn,
                                     QObject* context) override {
        // The flag is shared between the handle and the queued item. A cancelled item stays in the
        // list until it falls due and is then dropped without running.
        auto cancelled = std::make_shared<bool>(false);
        items_.push_back(
            {now_ + delay.count(), std::move(fn), context, context != nullptr, cancelled});
        return dispatch::CancelHandle(cancelled);
    }
    double now() const override { return now_; }

    // The clock jumps to the end of the step before any work runs, so a callback that schedules
    // more work measures its delay from the new time, not from its own due time.
    void advance(double seconds) {
        now_ += seconds;
        runDue();
    }
    void runDue() {
        // The bound ends the loop when a callback keeps posting itself at the current time, as a
        // publication retry does while a render thread still holds the table it needs. Without it
        // such a retry would spin here forever, because the thread is released only after this
        // returns.
        for (int guard = 0; guard < 10000; ++guard) {
            // min_element returns the first of equal items, so work due at the same time runs in
            // the order it was posted.
            auto it = std::min_element(items_.begin(), items_.end(),
                                       [](const Item& a, const Item& b) { return a.due < b.due; });
            if (it == items_.end() || it->due > now_)
                return;
            // The item is moved out and erased before its function runs, because the function may
            // post again and reallocate the vector, which would invalidate the iterator.
            Item item = std::move(*it);
            items_.erase(it);
            if ((item.cancelled && *item.cancelled) || (item.hasContext && !item.context))
                continue;
            item.fn();
        }
    }
    std::size_t pending() const { return items_.size(); }

private:
    struct Item {
        double due;
        std::function<void()> fn;
        QPointer<QObject> context;
        bool hasContext;
        std::shared_ptr<bool> cancelled;
    };
    double now_ = 1000.0;
    std::vector<Item> items_;
};

// A plug-in that scales left and right, can refuse rates, fail renders and hold the
// render thread inside its render call.
class TestPlugin final : public PluginInstance {
public:
    float gainLeft = 2.0f;
    float gainRight = 3.0f;
    // Zero matches none of the rates used here, so by default every set-up succeeds.
    double refusedRate = 0.0;
    std::atomic<std::int32_t> renderStatus{0};
    // Set before the render thread starts; otherwise the render could finish at once and a loop
    // waiting for `inside` might never see it true.
    std::atomic<bool> hold{false};
    std::atomic<bool> inside{false};
    std::atomic<int> renders{0};
    int setUps = 0;
    int tearDowns = 0;
    bool isSetUp = false;
    double rate = 0.0;
    // Room for the longest block a render may receive; render() copies its input here without a
    // bounds check.
    std::vector<float> lastLeftIn = std::vector<float>(8192);
    std::vector<float> lastRightIn = std::vector<float>(8192);

    // The rate is recorded and the call counted even when it is refused, so a test can tell a
    // refused set-up from one that was never attempted. The refusal code reappears in the log
    // lines the tests expect.
    std::int32_t setUp(double sampleRate, std::int32_t) override {
        ++setUps;
        rate = sampleRate;
        if (sampleRate == refusedRate)
            return -10875;
        isSetUp = true;
        return 0;
    }
    // Counts only a teardown that ends a successful set-up, so a repeated call or one after a
    // refused set-up leaves the counter alone.
    void tearDown() override {
        if (isSetUp)
            ++tearDowns;
        isSetUp = false;
    }
    // Announces itself through `inside` before it starts waiting, so a test that sees the flag
    // knows the stage is in the middle of process(). The gains are applied even when an error
    // status follows, which leaves a modified block that the stage must replace with the dry one.
    std::int32_t render(float* left, float* right, std::int32_t frames) noexcept override {
        inside = true;
        while (hold.load())
            std::this_thread::yield();
        renders.fetch_add(1);
        std::copy(left, left + frames, lastLeftIn.begin());
        std::copy(right, right + frames, lastRightIn.begin());
        for (std::int32_t i = 0; i < frames; ++i) {
            left[i] *= gainLeft;
            right[i] *= gainRight;
        }
        inside = false;
        return renderStatus.load();
    }
    // 64 frames expressed in seconds, so it follows the rate: about 1.33 ms at 48000 Hz and 1.45
    // ms at 44100 Hz.
    double latencySeconds() const override { return rate > 0 ? 64.0 / rate : 0.0; }
    std::optional<double> bound; ///< set: made for that rate only (as an LV2 plug-in)
    std::optional<double> boundSampleRate() const override { return bound; }
};

// Pads the number in decimal to the last twelve digits, so uuid(10) ends in 000000000010 and can
// be recognised in the expected log texts.
QUuid uuid(int n) {
    return QUuid(QString("00000000-0000-0000-0000-%1").arg(n, 12, 10, QChar('0')));
}

// Leaves the entry's mix at its default, which is fully wet: a gain of 2 turns 0.25 into 0.5 in
// the tests below.
AUHostEntry entry(int n, AURenderSource source, bool bypassed = false) {
    return {uuid(n), std::move(source), bypassed};
}

class AUHostEffectTest : public ::testing::Test {
protected:
    AUHostEffectTest()
        : stage(&scheduler, [this](const std::string& line) { log.push_back(line); }) {
        // At this rate the mix glides with a time constant of 240 frames (5 ms), the source of the
        // exp(-1/240) in the expected values.
        stage.prepare(2, 48000.0, 4096);
        stage.reset();
    }

    // Runs `frames` of a constant stereo signal in 512-frame blocks; returns the last block.
    std::vector<float> run(float value, std::int64_t frames = 48000, std::int64_t channels = 2) {
        // The default 48000 frames are 200 time constants, long enough for any fade to settle.
        // They split into 93 full blocks and a last one of 384 frames, so the returned stereo
        // block then holds 768 samples, not 1024.
        std::vector<float> block;
        for (std::int64_t done = 0; done < frames; done += 512) {
            const std::int64_t n = std::min<std::int64_t>(512, frames - done);
            block.assign(std::size_t(n * channels), value);
            stage.process(block.data(), n, channels);
        }
        return block;
    }

    // The stage keeps a pointer to the scheduler and a callback that writes to the log, so both
    // are declared before it: they are built first and destroyed after it.
    FakeScheduler scheduler;
    std::vector<std::string> log;
    AUHostEffect stage;
};

} // namespace

TEST_F(AUHostEffectTest, PassesBitIdenticalWhenNothingRenders) {
    const std::vector<float> input{0.1f, -0.2f, 0.3f, 0.9f};
    auto block = input;
    stage.process(block.data(), 2, 2); // no entries
    EXPECT_EQ(block, input);

    stage.load({entry(1, AURenderSource::testGain(2.0f))}, false); // loaded but disabled
    stage.process(block.data(), 2, 2);
    EXPECT_EQ(block, input);
    stage.snapMixesToTargets(); // settled where a switched-off stage heads: dry
    stage.process(block.data(), 2, 2);
    EXPECT_EQ(block, input);

    stage.load({entry(1, AURenderSource::testGain(2.0f), true)}, true); // bypassed, settled
    stage.snapMixesToTargets();
    stage.process(block.data(), 2, 2);
    EXPECT_EQ(block, input);
}

TEST_F(AUHostEffectTest, SwitchingOffFadesToDryThenPassesUntouched) {
    stage.load({entry(1, AURenderSource::testGain(2.0f))}, true);
    EXPECT_EQ(run(0.25f).back(), 0.5f);
    stage.load({entry(1, AURenderSource::testGain(2.0f))}, false);
    // 4800 frames in a single call outlast the fade, so the same block shows both its start and
    // its end. The first frame has taken one step towards dry, 0.25 x (1 + 0.99584) = 0.49896, and
    // the last is exactly the input.
    std::vector<float> block(2 * 4800, 0.25f);
    stage.process(block.data(), 4800, 2);
    EXPECT_NEAR(block[0], 0.25f * (1.0f + std::exp(-1.0f / 240.0f)), 1e-6f); // no jump
    EXPECT_EQ(block[2 * 4799], 0.25f);
    EXPECT_EQ(stage.node(*stage.poolIndexOf(uuid(1))).curMix, 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> after{0.1f, nan, 0.3f, 0.4f};
    stage.process(after.data(), 2, 2);
    EXPECT_EQ(after[0], 0.1f); // untouched, not even sanitised: the stage is idle
    EXPECT_TRUE(std::isnan(after[1]));
}

// The cases run on one stage, each list replacing the one before, so they also cover reordering,
// bypassing and removing nodes that are already playing. With 0.4 in, gain then clip gives 0.8 cut
// to 0.5, while clip then gain lets 0.4 through and doubles it to 0.8.
TEST_F(AUHostEffectTest, TestSourcesSettleInOrder) {
    struct Case {
        const char* name;
        std::vector<AUHostEntry> entries;
        float settled;
    } cases[] = {
        {"gain then clip",
         {entry(1, AURenderSource::testGain(2.0f)), entry(2, AURenderSource::testClip(0.5f))},
         0.5f},
        {"clip then gain",
         {entry(2, AURenderSource::testClip(0.5f)), entry(1, AURenderSource::testGain(2.0f))},
         0.8f},
        {"clip bypassed",
         {entry(1, AURenderSource::testGain(2.0f)), entry(2, AURenderSource::testClip(0.5f), true)},
         0.8f},
        {"gain removed", {entry(2, AURenderSource::testClip(0.5f))}, 0.4f},
    };
    for (const auto& c : cases) {
        stage.load(c.entries, true);
        const auto out = run(0.4f);
        EXPECT_NEAR(out.back(), c.settled, 1e-6f) << c.name;
    }
}

TEST_F(AUHostEffectTest, FaultyNodeIsContained) {
    for (auto fault : {AURenderSource::faultNaN(), AURenderSource::faultError()}) {
        stage.load({entry(1, AURenderSource::testGain(2.0f)), entry(2, fault)}, true);
        std::vector<float> out;
        // 100 blocks are 51200 frames, so the healthy gain node has long settled at 0.5. Checking
        // every sample on the way shows that the fault does not leak even in the block where it
        // first appears.
        for (int b = 0; b < 100; ++b) {
            out = run(0.25f, 512);
            for (float x : out)
                ASSERT_TRUE(std::isfinite(x));
        }
        EXPECT_EQ(out.back(), 0.5f);
        EXPECT_EQ(stage.failedNodeIDs(), std::vector<QUuid>{uuid(2)});
        // The NaN fault reports status 0, so its failure has to be found in the samples; the error
        // fault is known by its status.
        EXPECT_EQ(stage.node(*stage.poolIndexOf(uuid(2))).lastRenderStatus,
                  fault.kind == AURenderSource::Kind::faultError ? AURenderSource::kFaultStatus
                                                                 : 0);
        stage.load({entry(1, AURenderSource::testGain(2.0f))}, true);
        EXPECT_TRUE(stage.failedNodeIDs().empty());
        // 512 frames are too few for a fade-in to finish, so reaching exactly 0.5 shows that the
        // gain node kept its mix when the faulty one was removed.
        EXPECT_EQ(run(0.25f, 512).back(), 0.5f);
        // Retires both nodes and runs past the purge, so the second fault starts on a fresh node
        // instead of inheriting the failed one.
        stage.load({}, true);
        scheduler.advance(1.0);
    }
}

TEST_F(AUHostEffectTest, FaultAfterFailsOnTheFourthCall) {
    stage.load({entry(1, AURenderSource::faultAfter(3))}, true);
    // Starts fully wet, so the source is rendered from the first block. Each 64-frame run below is
    // one process() call and therefore one render call.
    stage.snapMixesToTargets();
    const int index = *stage.poolIndexOf(uuid(1));
    for (int call = 1; call <= 3; ++call) {
        auto block = run(0.3f, 64);
        EXPECT_EQ(block.back(), 0.3f);
        EXPECT_FALSE(stage.node(index).failed) << call;
    }
    run(0.3f, 64);
    EXPECT_TRUE(stage.node(index).failed);
    EXPECT_EQ(stage.lastRenderStatus(), AURenderSource::kFaultStatus);
}

// After f frames the remaining distance to fully wet is exp(-f/240). That is about 1.002e-4 at
// frame 2210 and 0.998e-4 at frame 2211, so the mix snaps to exactly 1 once less than 1e-4 is
// left. Feeding one frame per call shows the glide advances per frame and not per block.
TEST_F(AUHostEffectTest, FreshNodeFadesInOver2211Frames) {
    stage.load({entry(1, AURenderSource::testGain(2.0f))}, true);
    const int index = *stage.poolIndexOf(uuid(1));
    int settledAt = 0;
    for (int f = 1; f <= 4000 && settledAt == 0; ++f) {
        float frame[2] = {0.25f, 0.25f};
        stage.process(frame, 1, 2);
        if (f == 1) {
            EXPECT_NEAR(frame[0], 0.25f * (1.0f + (1.0f - std::exp(-1.0f / 240.0f))), 1e-6f);
        }
        if (stage.node(index).curMix == 1.0f)
            settledAt = f;
    }
    EXPECT_EQ(settledAt, 2211);
    auto block = run(0.25f, 512);
    EXPECT_EQ(block, std::vector<float>(1024, 0.5f)); // fully wet, no crossfade loop
}

TEST_F(AUHostEffectTest, RepublishingReusesNodesWithoutRestart) {
    auto plugin = std::make_shared<TestPlugin>();
    const std::vector<AUHostEntry> entries{entry(1, AURenderSource::unit(plugin)),
                                           entry(2, AURenderSource::testGain(0.5f))};
    stage.load(entries, true);
    run(0.1f);
    // The order holds pool indices, so an equal order after the second load means the same nodes
    // were kept, not equivalent new ones.
    const auto order = stage.activeOrder();
    stage.load(entries, true);
    EXPECT_EQ(stage.activeOrder(), order);
    EXPECT_EQ(plugin->setUps, 1);
    EXPECT_EQ(stage.node(order[0]).curMix, 1.0f);
    EXPECT_EQ(stage.node(order[1]).curMix, 1.0f);
}

TEST_F(AUHostEffectTest, RetiringNodeIsTakenBack) {
    auto plugin = std::make_shared<TestPlugin>();
    stage.load({entry(1, AURenderSource::unit(plugin))}, true);
    const int index = *stage.poolIndexOf(uuid(1));
    stage.load({}, true);
    // A node is disarmed as soon as it is retired, but its plug-in stays set up until the purge.
    // That is what allows the reload below to take it back without a second setUp().
    EXPECT_FALSE(stage.node(index).armed);
    scheduler.advance(0.05); // within the grace
    stage.load({entry(1, AURenderSource::unit(plugin))}, true);
    EXPECT_EQ(stage.poolIndexOf(uuid(1)), index);
    EXPECT_TRUE(stage.node(index).armed);
    EXPECT_EQ(stage.retiredCount(), 0u);
    EXPECT_EQ(plugin->setUps, 1);
    EXPECT_EQ(plugin->tearDowns, 0);
}

TEST_F(AUHostEffectTest, RetiredNodeIsPurgedAfterTheGrace) {
    auto plugin = std::make_shared<TestPlugin>();
    stage.load({entry(1, AURenderSource::unit(plugin))}, true);
    run(0.1f, 512);
    stage.load({}, true);
    EXPECT_EQ(plugin->tearDowns, 0);
    // 0.11 s is just short of the purge; the next step brings the clock to 0.13 s, just past it.
    scheduler.advance(0.11);
    EXPECT_EQ(plugin->tearDowns, 0);
    scheduler.advance(0.02); // the deferred purge at 0.12 s
    EXPECT_EQ(plugin->tearDowns, 1);
    EXPECT_FALSE(stage.poolIndexOf(uuid(1)).has_value());
}

// Entries beyond the eighth are cut off without a log line, unlike an entry dropped because the
// pool has no free node.
TEST_F(AUHostEffectTest, TenEntriesKeepTheFirstEight) {
    std::vector<AUHostEntry> entries;
    for (int i = 1; i <= 10; ++i)
        entries.push_back(entry(i, AURenderSource::testGain(1.0f)));
    stage.load(entries, true);
    EXPECT_EQ(stage.armedNodeCount(), 8);
    EXPECT_EQ(stage.activeOrder().size(), 8u);
    EXPECT_TRUE(stage.poolIndexOf(uuid(8)).has_value());
    EXPECT_FALSE(stage.poolIndexOf(uuid(9)).has_value());
    EXPECT_TRUE(log.empty());
}

// The pool has one node more than the eight that can play. Replacing one entry uses that spare
// while the old node waits for its purge; a second replacement within the grace finds seven nodes
// playing and two retiring, and nothing left for entry 10.
TEST_F(AUHostEffectTest, FullPoolDropsTheEntryUntilANodeIsFree) {
    std::vector<AUHostEntry> entries;
    for (int i = 1; i <= 8; ++i)
        entries.push_back(entry(i, AURenderSource::testGain(1.0f)));
    stage.load(entries, true);
    entries.erase(entries.begin()); // remove 1 (retiring), add 9: the ninth node
    entries.push_back(entry(9, AURenderSource::testGain(1.0f)));
    stage.load(entries, true);
    EXPECT_EQ(stage.armedNodeCount(), 8);
    scheduler.advance(0.05);
    entries.erase(entries.begin()); // remove 2, add 10: every node busy
    entries.push_back(entry(10, AURenderSource::testGain(1.0f)));
    stage.load(entries, true);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "AU pool full — dropping node 00000000-0000-0000-0000-000000000010");
    EXPECT_FALSE(stage.poolIndexOf(uuid(10)).has_value());
    run(0.1f, 512);
    // Both retired nodes are purged by now, so loading the same list again finds a node for entry
    // 10.
    scheduler.advance(0.5);
    stage.load(entries, true);
    EXPECT_TRUE(stage.poolIndexOf(uuid(10)).has_value());
    EXPECT_EQ(stage.activeOrder().size(), 8u);
}

TEST_F(AUHostEffectTest, BlockLongerThanTheNodeBuffersIsProcessedWhole) {
    stage.load({entry(1, AURenderSource::testGain(2.0f))}, true);
    stage.snapMixesToTargets();
    // Needs at least three passes through the node buffers, the last one short, so a mistake in
    // the offset or the remainder shows up as a sample that is not 0.5.
    const std::int64_t frames = 2 * AUHostEffect::kMaxFrames + 1000;
    std::vector<float> block(std::size_t(2 * frames), 0.25f);
    stage.process(block.data(), frames, 2);
    for (std::size_t i = 0; i < block.size(); ++i)
        ASSERT_EQ(block[i], 0.5f) << i;
}

TEST_F(AUHostEffectTest, WideBlocksTouchOnlyTheFirstTwoChannels) {
    for (auto source : {AURenderSource::testGain(2.0f), AURenderSource::faultNaN()}) {
        stage.load({entry(1, source)}, true);
        stage.snapMixesToTargets();
        std::vector<float> block(6 * 8192, 0.25f); // six channels, full length
        stage.process(block.data(), 8192, 6);
        // The gain doubles the first two channels. The NaN fault has its output replaced by the
        // dry signal, so there all six channels keep 0.25.
        const float processed = source.kind == AURenderSource::Kind::testGain ? 0.5f : 0.25f;
        for (std::size_t i = 0; i < block.size(); ++i)
            ASSERT_EQ(block[i], i % 6 < 2 ? processed : 0.25f) << i;
        // Purges the node so that the next source, which uses the same id, starts on a fresh one.
        stage.load({}, true);
        scheduler.advance(1.0);
    }
}

TEST_F(AUHostEffectTest, MonoFeedsBothInputsAndTakesTheLeftOutput) {
    auto plugin = std::make_shared<TestPlugin>();
    stage.load({entry(1, AURenderSource::unit(plugin))}, true);
    stage.snapMixesToTargets();
    std::vector<float> block{0.1f, 0.2f, 0.3f, 0.4f};
    stage.process(block.data(), 4, 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(plugin->lastLeftIn[std::size_t(i)], 0.1f * float(i + 1));
        EXPECT_EQ(plugin->lastRightIn[std::size_t(i)], 0.1f * float(i + 1));
        EXPECT_FLOAT_EQ(block[std::size_t(i)], 0.2f * float(i + 1)); // left gain 2
    }
    // The sample time counts frames, 4 here, even though the plug-in received two channels of
    // them.
    EXPECT_EQ(stage.node(0).sampleTime, 4.0);
}

TEST_F(AUHostEffectTest, RateChangeReinitialisesEveryUnit) {
    auto willing = std::make_shared<TestPlugin>();
    auto refusing = std::make_shared<TestPlugin>();
    refusing->refusedRate = 44100.0;
    stage.load({entry(1, AURenderSource::unit(willing)), entry(2, AURenderSource::unit(refusing))},
               true);
    run(0.1f, 4096);
    stage.prepare(2, 44100.0, 4096);
    // Both are copies of the node state taken after the rate change, so later processing does not
    // alter them.
    const auto a = stage.node(*stage.poolIndexOf(uuid(1)));
    const auto b = stage.node(*stage.poolIndexOf(uuid(2)));
    EXPECT_EQ(willing->rate, 44100.0);
    EXPECT_EQ(willing->setUps, 2);
    EXPECT_EQ(a.sampleTime, 0.0);
    EXPECT_DOUBLE_EQ(a.latencySeconds, 64.0 / 44100.0);
    EXPECT_FALSE(a.failed);
    // A unit that refuses the new rate keeps its place, armed but failed, whereas one that refuses
    // during load() is left out of the order altogether.
    EXPECT_TRUE(b.failed);
    EXPECT_TRUE(b.armed);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "AU rate change to 44100.000000 Hz failed (in=0 out=0 max=0 cb=0 "
                          "init=-10875) — node flagged failed");
    stage.snapMixesToTargets();
    const auto out = run(0.1f, 512);
    EXPECT_FLOAT_EQ(out[0], 0.2f); // the refusing unit passes dry; the other doubles left
    EXPECT_FLOAT_EQ(out[1], 0.3f);
}

TEST_F(AUHostEffectTest, ARateChangeLetsRateBoundPluginsGoAndTellsTheHost) {
    auto follows = std::make_shared<TestPlugin>();
    auto bound = std::make_shared<TestPlugin>();
    bound->bound = 48000.0;
    // A gain that stands out: if this plug-in still played, the left output would be 0.1 x 2 x 5 =
    // 1.0 instead of 0.2.
    bound->gainLeft = 5.0f;
    std::vector<double> told;
    stage.onSampleRateChanged = [&](double rate) {
        told.push_back(rate);
    };
    stage.load({entry(1, AURenderSource::unit(follows)), entry(2, AURenderSource::unit(bound))},
               true);
    run(0.1f, 4096);

    stage.prepare(2, 44100.0, 4096);
    EXPECT_EQ(told, std::vector<double>{44100.0});
    EXPECT_EQ(follows->rate, 44100.0);
    EXPECT_EQ(bound->setUps, 1) << "never set up at a rate it was not made for";
    EXPECT_EQ(bound->tearDowns, 1);
    EXPECT_FALSE(stage.poolIndexOf(uuid(2)));
    EXPECT_EQ(stage.activeOrder(), std::vector<std::int32_t>{*stage.poolIndexOf(uuid(1))});
    stage.snapMixesToTargets();
    const auto out = run(0.1f, 512);
    EXPECT_FLOAT_EQ(out[0], 0.2f); // only the plug-in that followed the rate plays
    // Releasing a plug-in bound to another rate is expected behaviour and not logged as a failure.
    EXPECT_TRUE(log.empty());

    stage.prepare(2, 44100.0, 4096);
    EXPECT_EQ(told.size(), 1u) << "the same rate again is no change";
}

TEST_F(AUHostEffectTest, RenderErrorStopsTheUnitUntilReset) {
    auto plugin = std::make_shared<TestPlugin>();
    plugin->renderStatus = -50;
    stage.load({entry(1, AURenderSource::unit(plugin))}, true);
    // Four blocks of 512 frames, yet one render call: the first error flags the node and later
    // blocks skip it. The returned block is the fourth, so the dry signal also holds after the
    // failure.
    const auto out = run(0.1f, 2048);
    EXPECT_EQ(out, std::vector<float>(1024, 0.1f)); // the dry block restored
    EXPECT_EQ(plugin->renders, 1);
    EXPECT_EQ(stage.failedNodeIDs(), std::vector<QUuid>{uuid(1)});
    EXPECT_EQ(stage.lastRenderStatus(), -50);
    plugin->renderStatus = 0;
    // reset() clears the failed flag, so the unit is asked to render again without being reloaded
    // or set up anew.
    stage.reset();
    run(0.1f, 512);
    EXPECT_EQ(plugin->renders, 2);
    EXPECT_TRUE(stage.failedNodeIDs().empty());
}

TEST_F(AUHostEffectTest, UnitThatFailsToSetUpIsLeftOut) {
    auto plugin = std::make_shared<TestPlugin>();
    plugin->refusedRate = 48000.0;
    stage.load({entry(3, AURenderSource::unit(plugin)), entry(4, AURenderSource::testGain(2.0f))},
               true);
    // The first line carries the status returned by setUp(), the second names the node. The whole
    // log is compared, so an extra line would fail the test too.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "AudioUnitInitialize failed: -10875",
                       "AU node 00000000-0000-0000-0000-000000000003 failed to load "
                       "(format/resources)"}));
    EXPECT_EQ(stage.activeOrder().size(), 1u);
    EXPECT_EQ(stage.armedNodeCount(), 1);
}

// Non-finite input is replaced by zero before the first node sees it. Otherwise the gain node
// would output NaN and be flagged as failed for a fault that came from upstream.
TEST_F(AUHostEffectTest, UpstreamNonFiniteSamplesAreSilencedNotBlamed) {
    stage.load({entry(1, AURenderSource::testGain(2.0f))}, true);
    stage.snapMixesToTargets();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> block{std::numeric_limits<float>::quiet_NaN(), 0.25f, inf, -inf};
    stage.process(block.data(), 2, 2);
    EXPECT_EQ(block, (std::vector<float>{0.0f, 0.5f, 0.0f, 0.0f}));
    EXPECT_TRUE(stage.failedNodeIDs().empty());
    EXPECT_EQ(run(0.25f, 512).back(), 0.5f);
}

TEST_F(AUHostEffectTest, RetireAllDisablesAndEmptiesTheOrder) {
    stage.load({entry(1, AURenderSource::testGain(2.0f)), entry(2, AURenderSource::testGain(3.0f))},
               true);
    stage.retireAll();
    EXPECT_FALSE(stage.enabled());
    EXPECT_TRUE(stage.activeOrder().empty());
    EXPECT_EQ(stage.armedNodeCount(), 0);
    // The order is already empty, so the input passes at once; there is no fade to dry as there is
    // when a loaded stage is switched off.
    EXPECT_EQ(run(0.25f, 512).back(), 0.25f);
    scheduler.advance(0.2);
    EXPECT_EQ(stage.retiredCount(), 0u);
}

// A purge needs two things: the grace must have passed and the render thread must have left the
// block in which it could still use the node. Tearing down on time alone would pull the plug-in
// away from under a running render().
TEST_F(AUHostEffectTest, TeardownWaitsForTheRenderThreadToLeave) {
    auto plugin = std::make_shared<TestPlugin>();
    stage.load({entry(1, AURenderSource::unit(plugin))}, true);
    plugin->hold = true;
    std::thread render([&] {
        std::vector<float> block(1024, 0.1f);
        stage.process(block.data(), 512, 2);
    });
    while (!plugin->inside.load())
        std::this_thread::yield();
    stage.load({}, true); // retire while the render thread is inside the unit
    scheduler.advance(5.0);
    stage.purgeRetired(false);
    EXPECT_EQ(plugin->tearDowns, 0); // time alone never tears down
    EXPECT_EQ(stage.retiredCount(), 1u);
    plugin->hold = false;
    // Joining guarantees that process() has returned, so the next purge succeeds without moving
    // the clock again.
    render.join();
    stage.purgeRetired(false);
    EXPECT_EQ(plugin->tearDowns, 1);
    EXPECT_EQ(stage.retiredCount(), 0u);
}

// Orders are published through two tables, so the render thread can keep reading one while the
// other is filled. A publication that would overwrite the held table stays pending, and
// activeOrder() keeps reporting the last one that went through.
TEST_F(AUHostEffectTest, HeldOrderTableIsNotRewritten) {
    auto plugin = std::make_shared<TestPlugin>();
    stage.load({entry(1, AURenderSource::unit(plugin))}, true);
    const auto first = stage.activeOrder();
    plugin->hold = true;
    std::thread render([&] {
        std::vector<float> block(1024, 0.1f);
        stage.process(block.data(), 512, 2);
    });
    while (!plugin->inside.load())
        std::this_thread::yield();
    // The render thread holds the first table. One publication may use the other
    // table; the next would rewrite the held one and has to wait.
    stage.load({entry(1, AURenderSource::unit(plugin)), entry(2, AURenderSource::testGain(2.0f))},
               true);
    const auto second = stage.activeOrder();
    EXPECT_EQ(second.size(), 2u);
    EXPECT_FALSE(stage.hasPendingPublication());
    stage.load({entry(2, AURenderSource::testGain(2.0f))}, true);
    EXPECT_TRUE(stage.hasPendingPublication());
    EXPECT_EQ(stage.activeOrder(), second);
    scheduler.runDue(); // still held: retried on a later turn
    EXPECT_TRUE(stage.hasPendingPublication());
    plugin->hold = false;
    render.join();
    // The retry is already due, so it runs without advancing the clock once the render thread has
    // let go of its table.
    scheduler.runDue();
    EXPECT_FALSE(stage.hasPendingPublication());
    // Entry 2 keeps the node it received in the second publication; only entry 1 has left the
    // order.
    EXPECT_EQ(stage.activeOrder(), std::vector<std::int32_t>{second[1]});
    EXPECT_EQ(first.size(), 1u);
}

TEST_F(AUHostEffectTest, SelfCheckViews) {
    EXPECT_EQ(stage.lastRenderStatus(), 0);
    stage.load(
        {entry(1, AURenderSource::faultError()), entry(2, AURenderSource::testGain(2.0f), true)},
        true);
    stage.snapMixesToTargets();
    EXPECT_EQ(stage.node(*stage.poolIndexOf(uuid(1))).curMix, 1.0f);
    EXPECT_EQ(stage.node(*stage.poolIndexOf(uuid(2))).curMix, 0.0f);
    run(0.1f, 512);
    // Armed counts nodes that are loaded, whether or not they are heard: one here has failed and
    // the other is bypassed.
    EXPECT_EQ(stage.armedNodeCount(), 2);
    EXPECT_EQ(stage.failedNodeIDs(), std::vector<QUuid>{uuid(1)});
    EXPECT_EQ(stage.lastRenderStatus(), AURenderSource::kFaultStatus);
}

// Units compare by plug-in instance, the other sources by kind and parameter. Parameters follow
// floating-point rules, so a gain of NaN is unequal even to itself.
TEST(AURenderSource, Equality) {
    auto a = std::make_shared<TestPlugin>();
    auto b = std::make_shared<TestPlugin>();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(AURenderSource::unit(a), AURenderSource::unit(a));
    EXPECT_NE(AURenderSource::unit(a), AURenderSource::unit(b));
    EXPECT_EQ(AURenderSource::faultAfter(3), AURenderSource::faultAfter(3));
    EXPECT_NE(AURenderSource::faultAfter(3), AURenderSource::faultAfter(4));
    EXPECT_EQ(AURenderSource::testGain(2.0f), AURenderSource::testGain(2.0f));
    EXPECT_NE(AURenderSource::testGain(2.0f), AURenderSource::testClip(2.0f));
    EXPECT_NE(AURenderSource::testGain(nan), AURenderSource::testGain(nan));
    EXPECT_EQ(AURenderSource::faultNaN(), AURenderSource::faultNaN());
    EXPECT_EQ(AURenderSource::faultError(), AURenderSource::faultError());
}

TEST(AUHostEffectDefaults, UseTheSystemLogAndTheMainQueue) {
    dispatch::VirtualTimeScheduler virtualTime;
    // A default-built stage posts its deferred work to the main queue, so the virtual clock has to
    // be in place before the first load.
    dispatch::mainQueue().setScheduler(&virtualTime);
    tavrin::platform::log::CapturingSink sink;
    {
        AUHostEffect stage;
        stage.prepare(2, 48000.0, 4096);
        auto plugin = std::make_shared<TestPlugin>();
        plugin->refusedRate = 48000.0;
        stage.load({entry(5, AURenderSource::unit(plugin))}, true);
        EXPECT_TRUE(sink.contains("au-host-rt", "AU node 00000000-0000-0000-0000-000000000005 "
                                                "failed to load (format/resources)"));
        stage.load({entry(6, AURenderSource::testGain(1.0f))}, true);
        stage.load({}, true);
        EXPECT_EQ(stage.retiredCount(), 1u);
        virtualTime.advance(dispatch::Seconds(0.2));
        EXPECT_EQ(stage.retiredCount(), 0u);
        // Leaves one retirement outstanding when the scope ends, so the stage is destroyed with
        // its purge still queued.
        stage.load({entry(7, AURenderSource::testGain(1.0f))}, true);
        stage.load({}, true);
    }
    virtualTime.advance(dispatch::Seconds(1.0)); // the stage is gone: its purge never runs
    // Detached before virtualTime is destroyed; otherwise the main queue would keep a pointer to a
    // dead scheduler for the tests that follow.
    dispatch::mainQueue().setScheduler(nullptr);
}

TEST_F(AUHostEffectTest, TheUsersMixBlendsDryAndWetAndGlidesWhenItMoves) {
    auto plugin = std::make_shared<TestPlugin>();
    // Equal gains on both sides let one expected value serve both channels.
    plugin->gainRight = 2.0f;
    // Input 0.25, the plug-in doubles it: the block settles at 0.25 + 0.25 x mix.
    struct Case {
        const char* name;
        float mix;
        float settled;
    } cases[] = {
        {"half", 0.5f, 0.375f},
        {"a quarter", 0.25f, 0.3125f},
        {"fully wet", 1.0f, 0.5f},
        {"above the range is fully wet", 1.7f, 0.5f},
        {"below the range is dry", -0.5f, 0.25f},
        {"dry", 0.0f, 0.25f},
    };
    for (const auto& c : cases) {
        AUHostEntry e = entry(1, AURenderSource::unit(plugin));
        e.mix = c.mix;
        stage.load({e}, true);
        // Each case glides from the mix of the one before, and the full second lets it settle. At
        // mix 0.25 the result is 0.25 + 0.25 x 0.25 = 0.3125; 1.7 is limited to 1 and -0.5 to 0.
        const auto block = run(0.25f);
        EXPECT_NEAR(block[0], c.settled, 1e-5f) << c.name;
        EXPECT_NEAR(block[1], c.settled, 1e-5f) << c.name;
    }
    // Settled dry, the plug-in is not asked to render at all.
    const int renders = plugin->renders.load();
    run(0.25f, 4096);
    EXPECT_EQ(plugin->renders.load(), renders);

    // A live change reaches the node without a new publication and glides: the first
    // frame after it is still close to where the mix was.
    stage.setMix(uuid(1), 1.0f);
    float frame[2] = {0.25f, 0.25f};
    stage.process(frame, 1, 2);
    // One step of the glide covers 1 - exp(-1/240), about 0.00416 of the way, so the frame reads
    // about 0.25104 instead of jumping to 0.5.
    EXPECT_NEAR(frame[0], 0.25f + 0.25f * (1.0f - std::exp(-1.0f / 240.0f)), 1e-6f);
    EXPECT_NEAR(run(0.25f).back(), 0.5f, 1e-6f);
    // `wet` is the target set by the user's mix, while `curMix` is the gliding value that follows
    // it.
    EXPECT_EQ(stage.node(*stage.poolIndexOf(uuid(1))).wet, 1.0f);

    // Bypass still wins over the mix; the mix comes back with the unit.
    AUHostEntry half = entry(1, AURenderSource::unit(plugin), true);
    // The mix in the loaded entry replaces the 1.0 set live above, so after the bypass is lifted
    // the block settles at 0.25 + 0.25 x 0.5 = 0.375 and not at 0.5.
    half.mix = 0.5f;
    stage.load({half}, true);
    EXPECT_EQ(run(0.25f).back(), 0.25f);
    half.bypassed = false;
    stage.load({half}, true);
    EXPECT_NEAR(run(0.25f).back(), 0.375f, 1e-5f);
}
