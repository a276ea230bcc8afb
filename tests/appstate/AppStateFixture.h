#pragma once

#include "TestShellHost.h"
#include "appstate/AppState.h"
#include "state/Persistence.h"
#include "state/presets/PresetStore.h"
#include "support/ScopedAudioServer.h"
#include "support/TestHome.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace tavrin::test {

using platform::dispatch::Seconds;
using platform::dispatch::VirtualTimeScheduler;

inline ParametricBand peak(double frequency, double gainDB) {
    ParametricBand band;
    band.frequency = frequency;
    band.gainDB = gainDB;
    return band;
}

/// How often `signal` of `object` (the state or one of its controllers) fires from now on.
template <class Object, class Signal>
std::shared_ptr<int> countEmissions(Object& object, Signal signal) {
    auto count = std::make_shared<int>(0);
    QObject::connect(&object, signal, [count] { ++*count; });
    return count;
}

/// A private home, a simulated machine, virtual time on the main queue and the stores
/// the application would hand to the state.
class AppStateTest : public ::testing::Test {
protected:
    AppStateTest() {
        test::pointHomeAt(home.path());
        platform::dispatch::mainQueue().setScheduler(&clock);
    }
    ~AppStateTest() override {
        state.reset();
        persistence.flush();
        platform::dispatch::mainQueue().setScheduler(nullptr);
    }

    QString statePath() const { return home.filePath("state.json"); }

    AppState& make() {
        state = std::make_unique<AppState>(persistence, presets);
        state->setShellHost(&shell);
        return *state;
    }
    /// Writes `saved` as state.json before the state is built.
    AppState& makeFrom(const PersistedState& saved) {
        EXPECT_FALSE(persistence.save(saved).has_value());
        return make();
    }
    /// Moves virtual time and waits for any write the timers handed to the writer.
    void advance(double seconds) {
        clock.advance(Seconds(seconds));
        persistence.flush();
    }
    std::optional<PersistedState> onDisk() {
        Persistence reader(statePath());
        return reader.load();
    }

    QTemporaryDir home;
    VirtualTimeScheduler clock;
    test::ScopedAudioServer server;
    Persistence persistence{home.filePath("state.json")};
    PresetStore presets{home.filePath("presets")};
    /// The shell the state is given; it outlives the state.
    TestShellHost shell;
    std::unique_ptr<AppState> state;
};

} // namespace tavrin::test
