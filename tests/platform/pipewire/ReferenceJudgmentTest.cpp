// The judgment every live PipeWire test shares, on stretches made up here: which breaks are
// the machine's and which the tested path's own, when a stretch is heard again, and what a
// failure says.
#include "platform/pipewire/ReferencePath.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace tavrin::test {
namespace {

constexpr std::size_t kBlocks = 100;

/// A stretch of 100 blocks, broken where the sets say.
PairedStretch stretch(const std::set<std::size_t>& tested, const std::set<std::size_t>& reference) {
    PairedStretch s;
    s.tested.resize(kBlocks);
    s.reference.resize(kBlocks);
    for (const auto i : tested)
        s.tested[i] = "a gap";
    for (const auto i : reference)
        s.reference[i] = true;
    return s;
}

std::set<std::size_t> firstBlocks(std::size_t n) {
    std::set<std::size_t> blocks;
    for (std::size_t i = 0; i < n; ++i)
        blocks.insert(i);
    return blocks;
}

TEST(ReferenceJudgment, TellsTheMachinesBreaksFromTheTestedPathsOwn) {
    const auto clean = stretch({}, {});
    const struct {
        const char* what;
        std::vector<PairedStretch> takes; // the last is repeated when more are asked
        bool wholeStretch;
        int ownRetakes;
        bool passes;
        std::size_t takesHeard;
        const char* said; // part of the failure
    } cases[] = {
        {"nothing broken", {clean}, false, 0, true, 1, ""},
        {"the reference broken throughout, the tested path whole",
         {stretch({}, firstBlocks(kBlocks))},
         false,
         0,
         true,
         1,
         ""},
        {"a block lost by the tested path alone",
         {stretch({50}, {})},
         false,
         0,
         false,
         1,
         "1 of 100 blocks broken on the tested path alone"},
        {"a block lost where the reference lost the next one",
         {stretch({50}, {51})},
         false,
         0,
         true,
         1,
         ""},
        {"a block lost two blocks from the reference's break",
         {stretch({50}, {52})},
         false,
         0,
         false,
         1,
         "on the reference: 52"},
        {"a whole stretch needed: a shared break is heard again",
         {stretch({50}, {50}), clean},
         true,
         0,
         true,
         2,
         ""},
        {"the tested path's own break heard again while it may still change",
         {stretch({50}, {}), stretch({7}, {}), clean},
         false,
         4,
         true,
         3,
         ""},
        {"the tested path's own break in every take",
         {stretch({50}, {})},
         false,
         2,
         false,
         3,
         "blocks broken on the tested path alone: 50"},
        {"the reference broken in more than a quarter, every take",
         {stretch({90}, firstBlocks(30))},
         false,
         0,
         false,
         4,
         "the machine dropped 30 of 100 blocks by itself"},
        {"the reference broken in a quarter still judges",
         {stretch({90}, firstBlocks(25))},
         false,
         0,
         false,
         1,
         "blocks broken on the tested path alone: 90"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t heard = 0;
        ReferenceJudgment judgment;
        judgment.path = "the tested path";
        judgment.needsWholeStretch = c.wholeStretch;
        judgment.ownRetakes = c.ownRetakes;
        const auto verdict = judgeAgainstReference(
            [&] { return c.takes[std::min(heard++, c.takes.size() - 1)]; }, judgment);
        EXPECT_EQ(bool(verdict), c.passes) << verdict.message();
        EXPECT_EQ(heard, c.takesHeard);
        EXPECT_NE(std::string(verdict.message()).find(c.said), std::string::npos)
            << verdict.message();
    }
}

} // namespace
} // namespace tavrin::test
