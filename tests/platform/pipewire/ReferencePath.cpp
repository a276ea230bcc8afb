#include "platform/pipewire/ReferencePath.h"

#include "platform/pipewire/PipeWirePlayers.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tavrin::test {

namespace audio = platform::audio;
namespace pw = platform::audio::pipewire;

namespace {

double rmsOf(const std::vector<float>& samples) {
    double sum = 0;
    for (const float s : samples)
        sum += double(s) * double(s);
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

std::vector<float> blockAt(const std::vector<float>& interleaved, std::size_t block,
                           std::size_t channels = 2) {
    const auto begin = std::min(interleaved.size(), block * kJudgedBlock * channels);
    const auto end = std::min(interleaved.size(), (block + 1) * kJudgedBlock * channels);
    return {interleaved.begin() + std::ptrdiff_t(begin), interleaved.begin() + std::ptrdiff_t(end)};
}

std::size_t blocksIn(const std::vector<float>& interleaved, std::size_t channels = 2) {
    return (interleaved.size() / channels + kJudgedBlock - 1) / kJudgedBlock;
}

} // namespace

std::chrono::seconds sessionStartBound() {
    // Three start steps, each bounded by the runner, and three processes stopped.
    const char* bound = std::getenv("TAVRIN_PIPEWIRE_START_SECONDS");
    const long seconds = bound != nullptr ? std::atol(bound) : 0;
    return 3 * std::chrono::seconds(seconds > 0 ? seconds : 120) + std::chrono::seconds(30);
}

ReferencePath::ReferencePath(std::vector<float> frames)
    : frames_(std::move(frames))
    , rms_(rmsOf(frames_))
    , session_(runnerSession().started) {
    EXPECT_NE(connection_.core, nullptr) << "the reference path could not connect";
    if (connection_.core == nullptr || frames_.size() < 2)
        return;
    pw::StreamTarget out;
    out.nodeName = kReferenceNode;
    out.rate = std::uint32_t(kSessionRate);
    player_ = std::make_unique<pw::PipeWireStream>(
        connection_.loop, connection_.core, 0, out, &ReferencePath::play, this,
        std::map<std::string, std::string>{{"node.name", "tavrin-test-reference-player"},
                                           {"application.name", "Tavrin Test Reference"}});
    pw::StreamTarget in;
    in.kind = pw::StreamTarget::Kind::captureMonitor;
    in.nodeName = kReferenceNode;
    in.rate = std::uint32_t(kSessionRate);
    monitor_ = std::make_unique<pw::PipeWireStream>(
        connection_.loop, connection_.core, 0, in, &ReferencePath::hear, this,
        std::map<std::string, std::string>{{"node.name", "tavrin-test-reference-monitor"}});
    EXPECT_TRUE(player_->start() && monitor_->start()) << "the reference path was refused";
    // Linked once its monitor carries the signal; the session manager links both streams.
    EXPECT_TRUE(waitFor(
        "the reference sink's monitor to carry the reference signal",
        [&] {
            const auto got = heard_.take();
            return std::any_of(got.begin(), got.end(), [](float s) { return std::abs(s) > 0.01f; });
        },
        std::chrono::seconds(60)));
}

ReferencePath::~ReferencePath() {
    monitor_.reset();
    player_.reset();
}

audio::OSStatus ReferencePath::play(audio::AudioObjectID, const audio::AudioTimeStamp*,
                                    const audio::AudioBufferList*, const audio::AudioTimeStamp*,
                                    audio::AudioBufferList* out, const audio::AudioTimeStamp*,
                                    void* data) {
    auto& self = *static_cast<ReferencePath*>(data);
    auto* samples = static_cast<float*>(out->buffers[0].data);
    const std::size_t count = out->buffers[0].dataByteSize / sizeof(float);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = self.frames_[self.position_];
        self.position_ = (self.position_ + 1) % self.frames_.size();
    }
    return 0;
}

audio::OSStatus ReferencePath::hear(audio::AudioObjectID, const audio::AudioTimeStamp*,
                                    const audio::AudioBufferList* in, const audio::AudioTimeStamp*,
                                    audio::AudioBufferList*, const audio::AudioTimeStamp*,
                                    void* data) {
    auto& self = *static_cast<ReferencePath*>(data);
    self.heard_.push(static_cast<const float*>(in->buffers[0].data),
                     in->buffers[0].dataByteSize / (2 * sizeof(float)));
    return 0;
}

std::vector<bool> ReferencePath::brokenBlocks(const std::vector<float>& heard) const {
    std::vector<bool> broken;
    for (std::size_t b = 0; b < blocksIn(heard); ++b) {
        const auto block = blockAt(heard, b);
        const double rms = rmsOf(block);
        const bool offLevel = rms_ <= 0 || rms <= 0 || std::abs(20 * std::log10(rms / rms_)) > 1.0;
        broken.push_back(offLevel || brokenByDropout(block, 2));
    }
    return broken;
}

bool ReferencePath::current() const {
    return runnerSession().started == session_;
}

ReferencePath& sharedReference() {
    static std::unique_ptr<ReferencePath> reference;
    if (!reference || !reference->current()) {
        reference.reset();
        reference = std::make_unique<ReferencePath>(stereoTone(750));
    }
    return *reference;
}

std::vector<std::string> dropoutBlocks(const std::vector<float>& interleaved, std::size_t channels,
                                       float threshold) {
    std::vector<std::string> why;
    for (std::size_t b = 0; b < blocksIn(interleaved, channels); ++b)
        why.push_back(brokenByDropout(blockAt(interleaved, b, channels), channels, threshold)
                          ? "a dropout (a run of exact silence)"
                          : "");
    return why;
}

::testing::AssertionResult judgeAgainstReference(const std::function<PairedStretch()>& take,
                                                 const ReferenceJudgment& judgment) {
    int machineTakes = 0, ownTakes = 0;
    std::vector<std::string> machineDrops;
    for (;;) {
        const auto stretch = take();
        const std::size_t blocks = stretch.tested.size();
        if (blocks == 0)
            return ::testing::AssertionFailure() << "nothing was heard on " << judgment.path;
        const std::size_t referenceBroken =
            std::size_t(std::count(stretch.reference.begin(), stretch.reference.end(), true));
        const bool referenceJudges =
            !stretch.reference.empty() && referenceBroken * 4 <= stretch.reference.size();
        std::vector<std::size_t> own, shared;
        for (std::size_t i = 0; i < blocks; ++i) {
            if (stretch.tested[i].empty())
                continue;
            bool machine = false;
            for (std::size_t j = i > 0 ? i - 1 : 0; j <= i + 1 && j < stretch.reference.size(); ++j)
                machine = machine || stretch.reference[j];
            (machine ? shared : own).push_back(i);
        }
        const auto at = [&](std::size_t block) {
            return std::to_string(block * kJudgedBlock * 1000 / std::size_t(kSessionRate)) + " ms";
        };
        if (referenceJudges && !own.empty()) {
            if (ownTakes++ < judgment.ownRetakes)
                continue;
            return ::testing::AssertionFailure()
                   << own.size() << " of " << blocks << " blocks broken on " << judgment.path
                   << " alone while the reference path played on (it lost " << referenceBroken
                   << " itself), the first at " << at(own.front()) << ": "
                   << stretch.tested[own.front()];
        }
        if (!referenceJudges || (judgment.needsWholeStretch && !shared.empty())) {
            machineDrops.push_back(std::to_string(referenceBroken) + " of " +
                                   std::to_string(stretch.reference.size()));
            if (machineTakes++ < judgment.machineRetakes) {
                std::printf("NOTE: the machine dropped %zu of %zu blocks by itself while %s was "
                            "heard; heard again\n",
                            referenceBroken, stretch.reference.size(), judgment.path.c_str());
                continue;
            }
            std::string each;
            for (const auto& d : machineDrops)
                each += (each.empty() ? "" : ", ") + d;
            return ::testing::AssertionFailure()
                   << "the machine dropped " << referenceBroken << " of "
                   << stretch.reference.size()
                   << " blocks by itself (on the reference path, which carries nothing of "
                      "Tavrin's) in each of "
                   << machineDrops.size() << " takes (" << each << "): " << judgment.path
                   << " cannot be judged on this machine now";
        }
        if (!shared.empty())
            std::printf("NOTE: %zu of %zu blocks of %s broke where the reference broke too (the "
                        "machine's), the first at %s\n",
                        shared.size(), blocks, judgment.path.c_str(), at(shared.front()).c_str());
        return ::testing::AssertionSuccess();
    }
}

PairedStretch hearWithReference(const std::function<std::vector<float>(std::size_t)>& tested,
                                std::size_t skip, std::size_t frames, std::vector<float>& heard,
                                std::size_t channels) {
    auto& reference = sharedReference();
    reference.restart();
    heard = tested(skip);
    EXPECT_TRUE(waitFor(
        "the reference path to hear as long as the tested one",
        [&] { return reference.available() >= skip + frames; }, std::chrono::seconds(30)));
    reference.take(skip);
    return {dropoutBlocks(heard, channels), reference.brokenBlocks(reference.take(frames))};
}

std::vector<float> recordOnceHeard(pw::MonitorRing& ring, std::size_t settle, std::size_t frames,
                                   float threshold) {
    const bool heard = waitFor([&] {
        const auto got = ring.take();
        return std::any_of(got.begin(), got.end(),
                           [&](float s) { return std::abs(s) > threshold; });
    });
    EXPECT_TRUE(heard) << "nothing was heard";
    std::vector<float> taken;
    ReferenceJudgment judgment;
    judgment.path = "the tested stream";
    judgment.needsWholeStretch = true;
    judgment.ownRetakes = 4;
    EXPECT_TRUE(judgeAgainstReference(
        [&] {
            return hearWithReference(
                [&](std::size_t skip) {
                    ring.take();
                    const auto start = ring.totalFrames();
                    EXPECT_TRUE(waitFor(
                        "the stream to carry " + std::to_string(skip + frames) + " frames",
                        [&] { return ring.totalFrames() >= start + skip + frames; },
                        std::chrono::seconds(30)));
                    ring.take(skip);
                    return ring.take(frames);
                },
                settle, frames, taken, ring.channels());
        },
        judgment));
    return taken;
}

RunnerSession runnerSession() {
    RunnerSession session;
    const char* path = std::getenv("TAVRIN_PIPEWIRE_SESSION_STATE");
    if (path == nullptr)
        return session;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::istringstream words(line);
    std::string state;
    words >> session.started >> state;
    session.up = state == "up";
    session.said = line;
    return session;
}

::testing::AssertionResult requestSessionRestart(std::uint64_t& before) {
    const char* runner = std::getenv("TAVRIN_PIPEWIRE_SESSION_RUNNER");
    if (runner == nullptr || std::getenv("TAVRIN_PIPEWIRE_SESSION_STATE") == nullptr)
        return ::testing::AssertionFailure()
               << "not under cmake/tests/run-on-private-pipewire, which restarts the daemon";
    const auto now = runnerSession();
    if (!now.up)
        return ::testing::AssertionFailure()
               << "the private session was not up before the restart: \"" << now.said << "\"";
    before = now.started;
    if (::kill(pid_t(std::atoi(runner)), SIGUSR1) != 0)
        return ::testing::AssertionFailure() << "the runner took no restart request";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult waitForSessionAfter(std::uint64_t before,
                                               const std::function<void()>& meanwhile) {
    const auto bound = sessionStartBound();
    RunnerSession now;
    const bool back = waitFor(
        [&] {
            if (meanwhile)
                meanwhile();
            now = runnerSession();
            return now.up && now.started > before;
        },
        bound);
    if (back)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "waited " << bound.count()
           << " s for the runner to say the restarted session (daemon and session manager, "
              "its defaults chosen) answers; it says \""
           << now.said << "\"";
}

::testing::AssertionResult restartSession(const std::function<void()>& meanwhile) {
    std::uint64_t before = 0;
    if (auto asked = requestSessionRestart(before); !asked)
        return asked;
    return waitForSessionAfter(before, meanwhile);
}

} // namespace tavrin::test
