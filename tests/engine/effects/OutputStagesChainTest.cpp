// The stages from stereo tools to the volume stage, all switched on, in their chain
// slots: a burst of NaN and infinities anywhere upstream never leaves the chain, and
// the chain plays normally again once the input is finite.
#include "engine/effects/CrossfeedStage.h"
#include "engine/effects/DynamicsEffect.h"
#include "engine/effects/LoudnessEffect.h"
#include "engine/effects/SpatialEffect.h"
#include "engine/effects/StereoToolsEffect.h"
#include "engine/effects/VolumeEffect.h"
#include "engine/realtime/EffectChain.h"
#include "features/pluginhost/AUHostEffect.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// `start` is the number of frames already played, which keeps the phase of both tones continuous
// from block to block. The channels differ in pitch and level, so stages that mix or delay them
// have a real difference to work on.
std::vector<float> programme(std::int64_t frames, std::int64_t start) {
    std::vector<float> out(static_cast<std::size_t>(2 * frames));
    for (std::int64_t f = 0; f < frames; ++f) {
        const double t = double(f + start) / 48000.0;
        out[std::size_t(2 * f)] = float(0.6 * std::sin(2 * std::numbers::pi * 220 * t));
        out[std::size_t(2 * f + 1)] = float(0.5 * std::sin(2 * std::numbers::pi * 331 * t));
    }
    return out;
}

} // namespace

TEST(OutputStagesChain, NonFiniteBurstsNeverLeaveAndTheChainRecovers) {
    // Declared first and so destroyed last: the plug-in host stage keeps a plain pointer to it.
    tavrin::platform::dispatch::VirtualTimeScheduler scheduler;
    auto stereo = std::make_shared<tavrin::StereoToolsEffect>();
    stereo->width = 1.4;
    stereo->delayMs = 2.0;
    auto spatial =
        std::make_shared<tavrin::SpatialEffect>(true, tavrin::SpatialEnvironment::hall, 0.6);
    auto crossfeed = std::make_shared<tavrin::CrossfeedStage>();
    crossfeed->crossfeed().isEnabled = true;
    crossfeed->speakerXTC().isEnabled = true;
    crossfeed->speakerXTC().strength = 0.7;
    crossfeed->speakerXTC().delaySeconds = 0.0002;
    auto host = std::make_shared<tavrin::AUHostEffect>(&scheduler, [](const std::string&) {});
    auto dynamics = std::make_shared<tavrin::DynamicsEffect>();
    dynamics->setEnabled(true);
    dynamics->setStrength(0.7);
    auto loudness = std::make_shared<tavrin::LoudnessEffect>();
    // The loudness boosts and the 1.5 given to the volume stage push the programme, which peaks at
    // 0.6, towards full scale. The bound checked on the output is therefore a real test.
    loudness->bassDB = 9;
    loudness->trebleDB = 3;
    auto volume = std::make_shared<tavrin::VolumeEffect>(1.5f, 0.1f);

    tavrin::EffectChain chain;
    chain.setSlot(stereo, 3);
    chain.setSlot(spatial, 4);
    chain.setSlot(crossfeed, 5);
    chain.setSlot(host, 7);
    chain.setSlot(dynamics, 8);
    chain.setSlot(loudness, 9);
    chain.setSlot(volume, 10);
    // These calls turn the settings written above into the targets, coefficients and table that
    // the stages render with.
    stereo->updateTargets();
    spatial->updateTargets();
    crossfeed->crossfeed().updateCoefficients();
    crossfeed->speakerXTC().updateTargets();
    dynamics->rebuildTable();
    loudness->updateCoefficients();
    host->load({{QUuid::createUuid(), tavrin::AURenderSource::testGain(0.9f), false}}, true);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::int64_t t = 0;
    // Stages and chain live through all 400 blocks, so state spoilt by one burst would show up in
    // the blocks after it.
    for (int b = 0; b < 400; ++b, t += 512) {
        auto block = programme(512, t);
        if (b % 50 == 10) { // a burst somewhere in the block
            // In block 10 the NaN falls on sample 180, the left channel of frame 90, +infinity on
            // sample 1 and -infinity on sample 102.
            block[std::size_t(2 * (b % 7) * 30)] = nan;
            block[std::size_t(2 * (b % 5) * 40 + 1)] = inf;
            block[std::size_t(2 * (b % 3) * 50 + 2)] = -inf;
        }
        chain.processNodes(block.data(), 512, 2);
        // Checked for each block, those with a burst included, and against full scale as well as
        // for being finite.
        for (float x : block)
            ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 1.0f) << "block " << b;
        // Bursts come at blocks 10, 60, 110 and so on, so this looks 39 blocks later. That is
        // 19968 frames, about 0.42 s, for the chain to play again.
        if (b % 50 == 49) {
            float peak = 0.0f;
            for (float x : block)
                peak = std::max(peak, std::fabs(x));
            EXPECT_GT(peak, 0.3f) << "block " << b; // playing again, not muted
        }
    }
}
