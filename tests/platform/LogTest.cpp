/*
 * Checks the path of a log line from a Logger to its three outputs: the capturing sinks, the
 * shared LogStore and stderr. Each output has its own rule: sinks get every level, the store takes
 * debug lines only while the output level is debug, and stderr follows the output level. The store
 * and the level are shared by the whole process, so the LogTest fixture resets them around each
 * test. The last tests fill the store directly or from several threads to check its time windows,
 * capacity and order.
 */
#include "platform/log/Log.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace tavrin::platform::log;

namespace {

/// Restores the stderr level and empties the shared store around each test.
class LogTest : public ::testing::Test {
protected:
    // The level is saved before a test can change it, and the store is emptied so that counts
    // start from zero.
    void SetUp() override {
        savedLevel_ = outputLevel();
        LogStore::shared().clear();
    }
    void TearDown() override {
        setOutputLevel(savedLevel_);
        LogStore::shared().clear();
    }

private:
    Level savedLevel_ = Level::notice;
};

// Reduces entries to their times, so that a query's result and its order can be compared as one
// vector.
std::vector<double> times(const std::vector<Entry>& entries) {
    std::vector<double> result;
    for (const Entry& entry : entries)
        result.push_back(entry.time);
    return result;
}

} // namespace

TEST_F(LogTest, CapturesExactLinesPerCategory) {
    CapturingSink sink;
    const Logger engine = makeLogger("audio-engine");
    const Logger store = makeLogger("persistence");

    // The {:f} format prints six decimals, so 48000.0 is expected as 48000.000000.
    engine.notice("Starting bridge to {} at {:f} Hz", "Speakers", 48000.0);
    store.error("Could not save {}: {}", "state.json", "disk full");
    engine.info("Bypass {}", true);
    engine.fault("Render stalled");

    EXPECT_EQ(sink.messages("audio-engine"),
              (std::vector<std::string>{"Starting bridge to Speakers at 48000.000000 Hz",
                                        "Bypass true", "Render stalled"}));
    EXPECT_EQ(sink.messages("persistence"),
              (std::vector<std::string>{"Could not save state.json: disk full"}));
    EXPECT_TRUE(sink.contains("persistence", "Could not save state.json: disk full"));
    EXPECT_FALSE(sink.contains("audio-engine", "Could not save state.json: disk full"));

    // The sink keeps one sequence across categories, so these indexes follow the order of the
    // calls: engine, store, engine, engine.
    const std::vector<Entry> entries = sink.entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].level, Level::notice);
    EXPECT_EQ(entries[1].level, Level::error);
    EXPECT_EQ(entries[2].level, Level::info);
    EXPECT_EQ(entries[3].level, Level::fault);
    // Wall-clock seconds since 1970: well after 2020 and not in milliseconds.
    EXPECT_GT(entries[0].time, 1.6e9);
    EXPECT_LT(entries[0].time, 1e10);

    sink.clear();
    EXPECT_TRUE(sink.entries().empty());
}

TEST_F(LogTest, EverySinkAliveSeesEveryEntryAndOnlyWhileAlive) {
    const Logger logger = makeLogger("sinks");
    CapturingSink outer;
    logger.notice("before");
    {
        // The inner sink lives only in this block, so it must miss the lines logged before and
        // after it, while the outer one gets all three.
        CapturingSink inner;
        logger.notice("during");
        EXPECT_EQ(inner.messages("sinks"), (std::vector<std::string>{"during"}));
    }
    logger.notice("after");
    EXPECT_EQ(outer.messages("sinks"), (std::vector<std::string>{"before", "during", "after"}));
}

TEST_F(LogTest, DebugEntriesReachTheStoreOnlyAtDebugLevel) {
    const Logger logger = makeLogger("levels");
    CapturingSink sink;

    setOutputLevel(Level::notice);
    logger.debug("hidden {}", 1);
    logger.info("kept {}", 2);
    setOutputLevel(Level::debug);
    logger.debug("shown {}", 3);

    // Sinks see every level; the store keeps debug only while debugging.
    EXPECT_EQ(sink.messages("levels"), (std::vector<std::string>{"hidden 1", "kept 2", "shown 3"}));
    std::vector<std::string> stored;
    // The window from 0 to 1e12 seconds takes in any current time. "hidden 1" stays absent
    // although the level is debug by now, because the level that counts is the one in force when
    // the line was logged.
    for (const Entry& entry : LogStore::shared().entries(0, 1e12, 100))
        stored.push_back(entry.message);
    EXPECT_EQ(stored, (std::vector<std::string>{"kept 2", "shown 3"}));
}

TEST_F(LogTest, StderrIsFilteredByOutputLevelAndNamesTheSubsystem) {
    const Logger logger = makeLogger("audio-engine");
    // Notice lets notice and fault through to stderr and holds back info.
    setOutputLevel(Level::notice);
    ::testing::internal::CaptureStderr();
    logger.info("quiet line");
    logger.notice("loud line {}", 7);
    logger.fault("fault line");
    // This call also ends the capture, so the failure output of the checks below reaches the real
    // stderr.
    const std::string output = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(output.find("quiet line"), std::string::npos);
    EXPECT_NE(output.find("com.quarrowhill.tavrin/audio-engine notice: loud line 7"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("com.quarrowhill.tavrin/audio-engine fault: fault line"),
              std::string::npos)
        << output;
    // The store is not filtered by the stderr level.
    EXPECT_EQ(LogStore::shared().entries(0, 1e12, 100).size(), 3u);
}

TEST(LogLevels, ParseNamesInAnyCase) {
    // An empty optional marks text that is no level name.
    const struct {
        const char* text;
        std::optional<Level> level;
    } cases[] = {{"debug", Level::debug}, {"INFO", Level::info},   {"Notice", Level::notice},
                 {"error", Level::error}, {"fault", Level::fault}, {"warning", std::nullopt},
                 {"", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(parseLevel(c.text), c.level) << c.text;
        // Checks the round trip too: "INFO" parses to info, and the name of info must parse back
        // to info.
        if (c.level) {
            EXPECT_EQ(parseLevel(levelName(*c.level)), c.level);
        }
    }
}

// The expected text is fixed when this test is compiled, so the test and the logging code must be
// built with the same NDEBUG setting.
TEST(LogRedaction, PrivateValuesHiddenOutsideDebugBuilds) {
#ifdef NDEBUG
    EXPECT_EQ(redacted("/home/someone/Music"), "<private>");
#else
    EXPECT_EQ(redacted("/home/someone/Music"), "/home/someone/Music");
#endif
}

TEST_F(LogTest, StoreAnswersTimeWindowsWithTheNewestMatchesOldestFirst) {
    LogStore& store = LogStore::shared();
    // Appended slightly out of order, as concurrent writers may deliver them.
    for (double time : {10.0, 11.0, 13.0, 12.0, 14.0, 15.0})
        store.append(Entry{time, Level::notice, "store", "at " + std::to_string(time)});

    // Time 13 is appended before 12 yet expected after it, because answers are sorted by time and
    // not by arrival. The window from 12.5 to 12.5 falls between two entries and matches none.
    const struct {
        double since, until;
        std::size_t limit;
        std::vector<double> expected;
    } cases[] = {
        {0, 100, 100, {10, 11, 12, 13, 14, 15}},
        {11, 14, 100, {11, 12, 13, 14}}, // both ends inclusive
        {11, 14, 2, {13, 14}},           // the newest ones when more match
        {0, 100, 0, {}},
        {16, 20, 10, {}},
        {12.5, 12.5, 10, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(times(store.entries(c.since, c.until, c.limit)), c.expected)
            << c.since << "..." << c.until << " limit " << c.limit;
}

TEST_F(LogTest, StoreDropsTheOldestBeyondItsCapacity) {
    LogStore& store = LogStore::shared();
    const std::size_t capacity = store.capacity();
    ASSERT_GT(capacity, 0u);
    // Writes ten entries more than fit, timed 0 to capacity + 9. Times 0 to 9 must drop out, so
    // the oldest left is 10.
    for (std::size_t i = 0; i < capacity + 10; ++i)
        store.append(Entry{static_cast<double>(i), Level::info, "bulk", "x"});

    // The limit is twice the capacity, so only the capacity can cut the result short.
    const std::vector<Entry> all = store.entries(0, 1e12, capacity * 2);
    ASSERT_EQ(all.size(), capacity);
    EXPECT_EQ(all.front().time, 10.0);
    EXPECT_EQ(all.back().time, static_cast<double>(capacity + 9));
}

TEST_F(LogTest, ConcurrentWritersLoseNothingAndKeepPerThreadOrder) {
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    // The sink is created before the writers start, so it sees their first lines, and it outlives
    // them.
    CapturingSink sink;
    setOutputLevel(Level::fault); // keep stderr quiet; the store still takes info and above

    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            const Logger logger = makeLogger("writer-" + std::to_string(t));
            for (int i = 0; i < kLines; ++i)
                logger.info("line {}", i);
        });
    // Joining first means that no line is still on its way when the sink and the store are read.
    for (auto& writer : writers)
        writer.join();

    for (int t = 0; t < kThreads; ++t) {
        // Each writer has its own category, so its lines can be checked in order however the
        // threads interleaved.
        const std::vector<std::string> lines = sink.messages("writer-" + std::to_string(t));
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
        for (int i = 0; i < kLines; ++i)
            ASSERT_EQ(lines[static_cast<std::size_t>(i)], "line " + std::to_string(i));
    }
    // Four writers with 500 lines each make 2000 entries, so this check needs a store capacity of
    // at least that.
    const std::vector<Entry> stored = LogStore::shared().entries(0, 1e12, 100000);
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kThreads * kLines));
    // Equal times are allowed, since two lines can be logged at the same clock reading.
    for (std::size_t i = 1; i < stored.size(); ++i)
        ASSERT_LE(stored[i - 1].time, stored[i].time);
}
