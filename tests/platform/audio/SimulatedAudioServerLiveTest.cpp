/*
 * Runs the simulated audio server on its own device threads, between startLive and stopLive, and
 * checks clock rates, proc lifetime, wake-up lateness, loopback, room sound and process death as
 * they happen. A test hands createIOProc a static callback and a struct as its data pointer; the
 * device's thread writes into that struct while the test thread polls its atomics through
 * waitUntil. Recorders that keep plain arrays fill the elements first and then publish them by
 * storing the count. The structs must outlive their registration, so tests stop or destroy the
 * proc, or stop the server, before reading final results.
 */
#include "devices/DeviceCaptureSource.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "support/RegionTokens.h"
#include "support/ScopedAudioServer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

using namespace tavrin;
using namespace tavrin::platform::audio;
using tavrin::platform::dispatch::waitUntil;
namespace permissions = tavrin::platform::permissions;

namespace {

// Bounds the waits made through waitUntil, so a device that stops cycling fails the assertion
// instead of hanging the run. It is a ceiling and not an expected duration: the waits return as
// soon as their condition holds.
constexpr auto kTimeout = std::chrono::seconds(30);

// The uid doubles as the name, so later lookups and path descriptions can use the same string. The
// sample rate keeps the description's default, which the tests' arithmetic takes as 48 kHz. A
// positive driftPPM makes the device run slow: 5000 is expected to give 48000 / 1.005 frames per
// second.
DeviceDescription outputDevice(std::string uid, std::uint32_t frames, double driftPPM = 0) {
    DeviceDescription d;
    d.uid = uid;
    d.name = uid;
    d.outputChannels = 2;
    d.bufferFrames = frames;
    d.bufferFrameRange = {16, 4096};
    d.driftPPM = driftPPM;
    return d;
}

/// Records (stamped host time, wake time, sample time) of every cycle into preallocated
/// storage.
struct TimingProc {
    // Room for 20000 cycles. At 128 frames and 48 kHz a device makes 375 cycles a second, so this
    // lasts about 53 seconds, longer than the 30 seconds a wait may take.
    static constexpr std::size_t kCapacity = 20000;
    std::array<std::uint64_t, kCapacity> stamps{};
    std::array<std::uint64_t, kCapacity> wakes{};
    std::array<double, kCapacity> samples{};
    std::atomic<std::size_t> count{0};

    // Runs on the device's thread, the one writer of this struct. It neither allocates nor locks,
    // so the recording adds little to the wake times it measures. Cycles after the capacity is
    // reached are left out, and the earlier ones stay as they were.
    static OSStatus proc(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto* self = static_cast<TimingProc*>(data);
        const auto i = self->count.load(std::memory_order_relaxed);
        if (i < kCapacity) {
            self->stamps[i] = now->hostTime;
            // Read here and not taken from the time stamp, so it includes whatever delay the
            // thread met between its due time and running.
            self->wakes[i] = hostTimeNow();
            self->samples[i] = now->sampleTime;
            // Stored last and with release: a reader that loads this count with acquire sees
            // complete elements below it, even while the device goes on cycling.
            self->count.store(i + 1, std::memory_order_release);
        }
        return 0;
    }

    /// Least-squares slope of sample time over the host time the server stamped on each
    /// cycle: the device's clock, which must hold its rate (drift included) whatever the
    /// load on the machine.
    double stampedRate() const { return slope(stamps); }
    /// The same slope over the real wake-up times: frames per second actually delivered.
    /// A loaded machine delays single wake-ups, so only a coarse check is meaningful.
    double deliveredRate() const { return slope(wakes); }
    // Covariance of time and samples divided by the variance of time, in two passes: means first,
    // then the sums around them. It needs at least two cycles at different times, otherwise it
    // divides by zero; the test first waits until both recordings span two seconds.
    double slope(const std::array<std::uint64_t, kCapacity>& times) const {
        const auto n = count.load(std::memory_order_acquire);
        double mx = 0, my = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Taken relative to the first entry before converting, so the large absolute host time
            // in nanoseconds doesn't use up the precision of the double. The division by 1e9 makes
            // the slope frames per second.
            mx += double(times[i] - times[0]) / 1e9;
            my += samples[i];
        }
        mx /= double(n);
        my /= double(n);
        double sxy = 0, sxx = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = double(times[i] - times[0]) / 1e9 - mx;
            sxy += x * (samples[i] - my);
            sxx += x * x;
        }
        return sxy / sxx;
    }
    // Gives 0 until two cycles are recorded, which keeps a polling condition false instead of
    // reading an element that isn't there. It may be called while the proc is running.
    double spanSeconds() const {
        const auto n = count.load(std::memory_order_acquire);
        return n < 2 ? 0.0 : double(wakes[n - 1] - wakes[0]) / 1e9;
    }
};

} // namespace

// Two devices with the same buffer size run side by side, one of them drifting, and their rates
// are fitted from what their procs recorded. The stamped rate is held to 0.1 percent, the
// delivered rate to 10 percent.
TEST(SimulatedAudioServerLiveTest, DevicesRunAtTheirRateIncludingDrift) {
    SimulatedAudioServer server;
    const auto plain = server.addDevice(outputDevice("plain", 128));
    const auto drifting = server.addDevice(outputDevice("drifting", 128, 5000));
    // On the heap because three arrays of 20000 eight-byte values come to 480 kB, a lot for a
    // test's stack.
    auto plainTiming = std::make_unique<TimingProc>();
    auto driftTiming = std::make_unique<TimingProc>();
    IOProcID a = 0, b = 0;
    ASSERT_EQ(server.createIOProc(plain, &TimingProc::proc, plainTiming.get(), a), kStatusOK);
    ASSERT_EQ(server.createIOProc(drifting, &TimingProc::proc, driftTiming.get(), b), kStatusOK);
    server.startIOProc(plain, a);
    server.startIOProc(drifting, b);
    server.startLive();
    EXPECT_EQ(server.tick(plain), kStatusIllegalOperation) << "no stepping while live";
    // Two seconds of cycles is about 750 points per device, enough for the fitted slope to settle
    // despite uneven wake-ups.
    ASSERT_TRUE(waitUntil(
        [&] { return plainTiming->spanSeconds() >= 2.0 && driftTiming->spanSeconds() >= 2.0; },
        kTimeout));
    // Stopped before the fits, so that both slopes are computed over a recording that no longer
    // grows.
    server.stopIOProc(plain, a);
    server.stopIOProc(drifting, b);
    server.stopLive();
    EXPECT_NEAR(plainTiming->stampedRate(), 48000.0, 48.0);
    // 48000 / 1.005 is about 47761, some 239 frames per second below nominal. That is about five
    // times the tolerance of 48, so a device that ignored its drift would fail here, while the
    // coarse check below could not tell the two rates apart.
    EXPECT_NEAR(driftTiming->stampedRate(), 48000.0 / 1.005, 48.0);
    EXPECT_NEAR(plainTiming->deliveredRate(), 48000.0, 4800.0);
    EXPECT_NEAR(driftTiming->deliveredRate(), 48000.0 / 1.005, 4800.0);
}

namespace {
// A callback that knows whether it is still allowed to run. The test raises mustNotRun once
// stopping or destroying has returned; a call that finds the flag raised counts as a violation.
// All fields are atomic because the test thread and the device's thread share them.
struct GuardedProc {
    std::atomic<bool> mustNotRun{false};
    std::atomic<int> calls{0};
    std::atomic<int> violations{0};
    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto* self = static_cast<GuardedProc*>(data);
        // Checked on entry, so a call that had already passed this point when the flag was raised
        // is not counted.
        if (self->mustNotRun.load())
            self->violations.fetch_add(1);
        self->calls.fetch_add(1);
        return 0;
    }
};
} // namespace

// 150 procs join and leave a device that cycles about every 0.67 ms (32 frames at 48 kHz), which
// gives many chances for a removal to meet a cycle in progress. Once stopIOProc or destroyIOProc
// has returned, the proc must not be entered again.
TEST(SimulatedAudioServerLiveTest, AStoppedOrDestroyedProcNeverRunsAgain) {
    SimulatedAudioServer server;
    const auto dev = server.addDevice(outputDevice("fast", 32));
    // Keeps the device cycling after the last guarded proc is gone.
    GuardedProc keeper;
    IOProcID keeperID = 0;
    ASSERT_EQ(server.createIOProc(dev, &GuardedProc::proc, &keeper, keeperID), kStatusOK);
    ASSERT_EQ(server.startIOProc(dev, keeperID), kStatusOK);
    server.startLive();
    // Holds the removed procs until the end. A late call would then still find a live object and
    // be counted, instead of writing into freed memory.
    std::vector<std::unique_ptr<GuardedProc>> procs;
    for (int i = 0; i < 150; ++i) {
        auto p = std::make_unique<GuardedProc>();
        IOProcID id = 0;
        ASSERT_EQ(server.createIOProc(dev, &GuardedProc::proc, p.get(), id), kStatusOK);
        ASSERT_EQ(server.startIOProc(dev, id), kStatusOK);
        // Waits until the proc has really taken part in a cycle; removing one that had not run yet
        // would prove little.
        ASSERT_TRUE(waitUntil([&] { return p->calls.load() > 0; }, kTimeout));
        // Even rounds stop the proc and then destroy it, with the flag raised between the two. Odd
        // rounds destroy it while it is still started, so destroying alone must end its calls.
        if (i % 2 == 0) {
            server.stopIOProc(dev, id);
            p->mustNotRun = true;
            server.destroyIOProc(dev, id);
        } else {
            server.destroyIOProc(dev, id);
            p->mustNotRun = true;
        }
        procs.push_back(std::move(p));
    }
    // Lets the device run more than five further cycles on the keeper alone, so that a late call
    // to a removed proc has time to show up before the violations are counted.
    const auto cycles = server.cycleCount(dev);
    ASSERT_TRUE(waitUntil([&] { return server.cycleCount(dev) > cycles + 5; }, kTimeout));
    server.stopLive();
    for (const auto& p : procs)
        EXPECT_EQ(p->violations.load(), 0);
}

// Follows one device through its states: no proc, a created proc, a started proc, a stopped proc.
// A second device of the same buffer size acts as the clock, because showing that something does
// not happen needs proof that time passed.
TEST(SimulatedAudioServerLiveTest, ADeviceNobodyStartedOrPlaysIntoDoesNotCycle) {
    SimulatedAudioServer server;
    const auto dev = server.addDevice(outputDevice("idle", 32));
    const auto other = server.addDevice(outputDevice("busy", 32));
    GuardedProc busy;
    IOProcID busyID = 0;
    ASSERT_EQ(server.createIOProc(other, &GuardedProc::proc, &busy, busyID), kStatusOK);
    ASSERT_EQ(server.startIOProc(other, busyID), kStatusOK);
    server.startLive();
    // While another device runs a hundred cycles, the idle one runs none.
    ASSERT_TRUE(waitUntil([&] { return busy.calls.load() > 100; }, kTimeout));
    EXPECT_EQ(server.cycleCount(dev), 0u);

    GuardedProc proc;
    IOProcID id = 0;
    ASSERT_EQ(server.createIOProc(dev, &GuardedProc::proc, &proc, id), kStatusOK);
    EXPECT_EQ(server.cycleCount(dev), 0u) << "a created proc does not start the device";
    ASSERT_EQ(server.startIOProc(dev, id), kStatusOK);
    ASSERT_TRUE(waitUntil([&] { return proc.calls.load() > 5; }, kTimeout));

    server.stopIOProc(dev, id);
    // The first hundred busy cycles let a cycle that was under way when the proc was stopped
    // finish and be counted. The count is sampled after that, and a further hundred must leave it
    // unchanged. A hundred cycles of 32 frames take about 67 ms.
    const auto stoppedAt = busy.calls.load();
    ASSERT_TRUE(waitUntil([&] { return busy.calls.load() > stoppedAt + 100; }, kTimeout));
    const auto cycles = server.cycleCount(dev);
    ASSERT_TRUE(waitUntil([&] { return busy.calls.load() > stoppedAt + 200; }, kTimeout));
    EXPECT_EQ(server.cycleCount(dev), cycles) << "stopped again, it idles";
    server.stopLive();
}

namespace {
/// Takes as long as it is asked to, once, in its next cycle; or, asked to be held up, lets
/// a thread of higher priority take its CPU for that long meanwhile (pinned to that CPU,
/// so the scheduler cannot move it away).
struct SlowProc {
    // A one-time request: the proc swaps it for zero as it reads it, so a single cycle takes that
    // long and the following ones run normally.
    std::atomic<std::uint64_t> takeNanos{0};
    // Non-zero asks for a hold. It has to be set before the holder thread can finish its wait,
    // since the proc publishes its CPU in response to this value.
    std::atomic<std::uint64_t> heldUpNanos{0};
    // The CPU the proc has pinned itself to, or -1 while it has not. It also limits the hold to
    // once per object, because nothing sets it back to -1.
    std::atomic<int> heldOnCpu{-1};
    // Raised by the holder when its time is up; this is what ends the proc's spin.
    std::atomic<bool> heldUp{false};
    std::atomic<int> calls{0};
    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto* self = static_cast<SlowProc*>(data);
        if (const auto nanos = self->takeNanos.exchange(0))
            std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
        if (self->heldUpNanos.load() != 0 && self->heldOnCpu.load() < 0) {
            // The proc pins its own thread first and publishes the CPU afterwards. The other way
            // round, the scheduler could move the proc after the holder had read the number, and
            // the holder would occupy a CPU the proc had left.
            const int cpu = sched_getcpu();
            cpu_set_t only;
            CPU_ZERO(&only);
            CPU_SET(cpu, &only);
            sched_setaffinity(0, sizeof only, &only);
            self->heldOnCpu = cpu;
            // Runnable all along, never asleep: what it waits is the machine's.
            while (!self->heldUp.load()) {
            }
        }
        self->calls.fetch_add(1);
        return 0;
    }
    /// The machine's thread that holds the proc up, once asked.
    std::thread holder() {
        return std::thread([this] {
            while (heldOnCpu.load() < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sched_param param{};
            param.sched_priority = 60; // above the devices' 40; a plain thread shares the CPU
            // Priority is raised before the thread moves to the proc's CPU. The proc is spinning
            // there, so a thread arriving with plain scheduling could be kept from running by a
            // real-time one.
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            cpu_set_t only;
            CPU_ZERO(&only);
            CPU_SET(heldOnCpu.load(), &only);
            sched_setaffinity(0, sizeof only, &only);
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::nanoseconds(heldUpNanos.load());
            // Spins instead of sleeping, since a sleeping thread would hand the CPU back to the
            // proc it is meant to hold up.
            while (std::chrono::steady_clock::now() < until) {
            }
            heldUp = true;
        });
    }
};
} // namespace

// The reference a live test judges Tavrin against: how late the machine itself woke a
// device's thread. A wake-up the machine delays is counted from its deadline; the time a
// proc takes in its cycle, and the cycles that catch up after it, are not the machine's;
// a cycle the machine held up while the proc ran is.
TEST(SimulatedAudioServerLiveTest, CountsTheMachinesLateWakeUpsNotAProcsOwnTime) {
    // A 512-frame period at 48 kHz lasts 10.7 ms: a wake-up a period late or more missed
    // its deadline.
    constexpr double kPeriodSeconds = 512.0 / 48000.0;
    enum class Kind { machineWakesLate, procTakesLong, machineHoldsTheProcUp };
    // 60 ms is about 5.6 periods of 10.7 ms and 16 ms is 1.5 periods, so each lateness listed here
    // is longer than a full period. The third case takes just as long, but inside the proc, where
    // the time must not be counted.
    const struct {
        const char* what;
        Kind kind;
        double late;
    } cases[] = {
        {"the machine wakes the device five periods late", Kind::machineWakesLate, 0.060},
        {"the machine wakes the device one and a half periods late", Kind::machineWakesLate, 0.016},
        {"a proc takes long", Kind::procTakesLong, 0.060},
        {"a thread of higher priority holds the proc up", Kind::machineHoldsTheProcUp, 0.060}};
    for (const auto& tc : cases) {
        const double kLate = tc.late;
        // True for the kinds whose lateness the server has to report, false for the one whose time
        // is the proc's own.
        const bool machines = tc.kind != Kind::procTakesLong;
        SimulatedAudioServer server;
        const auto dev = server.addDevice(outputDevice("speakers", 512));
        const auto other = server.addDevice(outputDevice("headset", 512));
        SlowProc proc, otherProc;
        IOProcID id = 0, otherID = 0;
        ASSERT_EQ(server.createIOProc(dev, &SlowProc::proc, &proc, id), kStatusOK);
        ASSERT_EQ(server.createIOProc(other, &SlowProc::proc, &otherProc, otherID), kStatusOK);
        server.startIOProc(dev, id);
        server.startIOProc(other, otherID);
        server.startLive();
        // Lets the device get past its first cycles, so that starting up is not mixed into the
        // measurement.
        ASSERT_TRUE(waitUntil([&] { return proc.calls.load() > 10; }, kTimeout)) << tc.what;
        // A busy machine may be that late by itself now and then: a proc's own time must
        // stay out of the count in one of a few takes.
        SimulatedAudioServer::WakeLateness taken;
        // The first two kinds of machine lateness and the hold need one take, and the loop ends
        // after it. A long proc gets up to three, ending at the first whose longest lateness is
        // under 45 ms (60 less 15).
        for (int take = 0; take < 3; ++take) {
            // Discards what was gathered before this take: reading the lateness also starts it
            // afresh, so the next reading covers this take alone.
            server.takeWakeLateness();
            std::thread holder;
            if (tc.kind == Kind::machineWakesLate) {
                server.wakeLate(dev, kLate);
            } else if (tc.kind == Kind::procTakesLong) {
                proc.takeNanos = std::uint64_t(kLate * 1e9);
            } else {
                proc.heldUpNanos = std::uint64_t(kLate * 1e9);
                holder = proc.holder();
            }
            // Sampled after the delay has been requested, then twenty more calls are awaited. The
            // disturbed cycle, the cycles that catch up and some ordinary ones thus fall within
            // the measured stretch.
            const int calls = proc.calls.load();
            const bool ran = waitUntil([&] { return proc.calls.load() > calls + 20; }, kTimeout);
            // Joined before the assertion: a failing ASSERT returns from the test, and destroying
            // a std::thread that is still joinable terminates the process.
            if (holder.joinable())
                holder.join();
            ASSERT_TRUE(ran) << tc.what;
            taken = server.takeWakeLateness();
            if (machines || taken.longestSeconds < kLate - 0.015)
                break;
        }
        // Asked while the device's thread is still running, because the bound for the held-up case
        // depends on how that thread was scheduled.
        const bool realtime = server.hasRealtimePriority(dev);
        server.stopLive();
        EXPECT_GT(taken.cycles, 20u) << tc.what;
        if (machines) {
            // The next wake-up held up behind the cycle was due a period after that cycle
            // began: it is late by the hold less that period. Without real-time scheduling
            // the holder only shares the CPU with the proc.
            double atLeast = kLate;
            // For a 60 ms hold the lower bound is 60 - 2 * 10.7, about 38.7 ms, when the device
            // has real-time priority, which leaves one period of slack. Otherwise it is 60 / 6 =
            // 10 ms.
            if (tc.kind == Kind::machineHoldsTheProcUp)
                atLeast = realtime ? kLate - 2 * kPeriodSeconds : kLate / 6;
            EXPECT_GE(taken.missedDeadlines, 1u) << tc.what;
            EXPECT_GE(taken.longestSeconds, atLeast) << tc.what;
            EXPECT_EQ(taken.longestDevice, dev) << tc.what;
        } else {
            EXPECT_LT(taken.longestSeconds, kLate - 0.015)
                << tc.what << ": the catching up after it counted as the machine's, on device "
                << taken.longestDevice;
        }
        EXPECT_EQ(server.takeWakeLateness(dev).cycles, 0u) << "taken already";
    }
}

// Plays a one-shot ramp into the plugin's device and reads it back through DeviceCaptureSource,
// sample for sample. The left channel climbs by 1/65536 per frame and the right is its negative,
// so a lost, repeated or swapped frame shows at its index. The values are exact in a float, which
// is why plain equality holds.
TEST(SimulatedAudioServerLiveTest, AClientPlayedThroughThePluginLoopbackArrivesInTheCaptureRing) {
    test::ScopedAudioServer server;
    server->installPlugin();
    const auto dev = server->deviceID(kPluginDeviceUID);
    ClientDescription client;
    client.signal = ClientDescription::Signal::buffer;
    client.loops = false;
    client.deviceUID = kPluginDeviceUID;
    // Added silent and started further down, once the capture is running; otherwise the beginning
    // of the ramp could pass before anyone records it.
    client.playing = false;
    constexpr std::size_t kFrames = 24000;
    for (std::size_t i = 0; i < kFrames; ++i) {
        client.frames.push_back(float(i + 1) / 65536.0f);
        client.frames.push_back(-float(i + 1) / 65536.0f);
    }
    const auto clientID = server->addClient(client);

    // Nothing drains this ring during the capture, so it has to hold the whole of it: the wait
    // below asks for 24000 + 4096 = 28096 frames, which fits in 32768.
    FrameRing* ring = ringBufferCreate(32768, 2);
    DeviceCaptureSource source(dev, InputChannelMode::stereo, false);
    ASSERT_TRUE(source.start(ring, 48000, 2));
    server->startLive();
    server->setClientPlaying(clientID, true);
    // The extra 4096 frames allow for silence recorded before the client's first frame. If more
    // silence than that came first, the ASSERT_LE below would report it instead of reading past
    // the end.
    ASSERT_TRUE(
        waitUntil([&] { return ringBufferAvailableFrames(ring) >= kFrames + 4096; }, kTimeout));
    // The source stops writing before the ring is read and, at the end, destroyed.
    source.stop();
    server->stopLive();

    std::vector<float> got(std::size_t(ringBufferAvailableFrames(ring)) * 2);
    ringBufferRead(ring, got.data(), ringBufferAvailableFrames(ring));
    // Skips the leading silence. The ramp starts at 1/65536 and not at zero, so its first frame is
    // not mistaken for silence.
    std::size_t start = 0;
    while (start < got.size() / 2 && got[2 * start] == 0.0f)
        ++start;
    ASSERT_LE(start + kFrames, got.size() / 2);
    for (std::size_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(got[2 * (start + i)], client.frames[2 * i]) << "frame " << i;
        ASSERT_EQ(got[2 * (start + i) + 1], client.frames[2 * i + 1]) << "frame " << i;
    }
    EXPECT_GT(source.captureAgeSeconds(), 0.0);
    ringBufferDestroy(ring);
}

namespace {
/// Keeps every input sample of the device's cycles (interleaved, one buffer), up to its
/// preallocated capacity.
struct InputRecorder {
    // About a million samples, reserved before the proc starts so that it doesn't allocate on the
    // device's thread. The room test waits for 52800 frames, which is 105600 samples in stereo.
    std::vector<float> samples = std::vector<float>(std::size_t(1) << 20);
    std::atomic<std::size_t> count{0};
    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto* self = static_cast<InputRecorder*>(data);
        if (input == nullptr || input->numberBuffers == 0 || input->buffers[0].data == nullptr)
            return 0;
        const auto* from = static_cast<const float*>(input->buffers[0].data);
        const std::size_t n = input->buffers[0].dataByteSize / sizeof(float);
        const std::size_t at = self->count.load(std::memory_order_relaxed);
        // The count grows by what was kept, so it can't exceed the capacity and this subtraction
        // can't wrap. When the storage is full, nothing is copied and the count stays.
        const std::size_t kept = std::min(n, self->samples.size() - at);
        std::copy(from, from + kept, self->samples.begin() + std::ptrdiff_t(at));
        self->count.store(at + kept, std::memory_order_release);
        return 0;
    }
};
} // namespace

// A microphone in the room of the speakers hears what reached them (after their volume),
// each arrival at its delay from the others and with its gain: channel to channel, or
// the mean of both for a mono microphone, and nothing at all at another rate.
TEST(SimulatedAudioServerLiveTest, AMicrophoneInTheRoomHearsTheSpeakersArrivalByArrival) {
    // `direct` is the expected value of the first arrival. Left is 0.8 * 0.5 volume * 0.5 gain =
    // 0.2, right is -0.4 * 0.5 * 0.5 = -0.1, and the mono microphone hears their mean, 0.05.
    struct Case {
        const char* name;
        std::uint32_t channels;
        double rate;
        std::vector<float> direct; ///< per microphone channel; empty: hears nothing
    };
    // The click is 0.8 left, -0.4 right; the speakers play at half volume; the direct
    // sound comes at gain 0.5, the reflection 3 ms (144 frames) later at 0.2.
    const Case cases[] = {
        {"stereo", 2, 48000, {0.2f, -0.1f}},
        {"mono", 1, 48000, {0.05f}},
        {"another rate", 2, 44100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedAudioServer server;
        DeviceDescription speakers = outputDevice("spk", 256);
        speakers.volume = 0.5f;
        server.addDevice(speakers);
        DeviceDescription mic;
        mic.uid = "mic";
        mic.inputChannels = c.channels;
        mic.sampleRate = c.rate;
        mic.bufferFrames = 512;
        // Names the speakers by uid and lists the arrivals as delay in seconds and gain. The two
        // lie 3 ms apart, which is 144 frames at 48 kHz.
        mic.hears = AcousticPath{"spk", {{0.002, 0.5f}, {0.005, 0.2f}}};
        const auto micID = server.addDevice(mic);
        ClientDescription click;
        click.signal = ClientDescription::Signal::buffer;
        click.loops = false;
        click.deviceUID = "spk";
        click.playing = false;
        // 4800 frames of silence with a single non-zero frame at the start, so an arrival shows as
        // exactly one non-zero frame in the recording.
        click.frames.assign(2 * 4800, 0.0f);
        click.frames[0] = 0.8f;
        click.frames[1] = -0.4f;
        const auto clickID = server.addClient(click);

        auto recorder = std::make_unique<InputRecorder>();
        IOProcID proc = 0;
        ASSERT_EQ(server.createIOProc(micID, &InputRecorder::proc, recorder.get(), proc),
                  kStatusOK);
        server.startIOProc(micID, proc);
        server.startLive();
        // The microphone has recorded 4800 frames before the click is played, so the click can't
        // fall ahead of the recording.
        ASSERT_TRUE(
            waitUntil([&] { return recorder->count.load() >= 4800 * c.channels; }, kTimeout));
        server.setClientPlaying(clickID, true);
        // The room's own lag and delays are well inside a second.
        ASSERT_TRUE(waitUntil(
            [&] { return recorder->count.load() >= (48000 + 4800) * std::size_t(c.channels); },
            kTimeout));
        server.stopIOProc(micID, proc);
        server.stopLive();
        const std::vector<float> got(recorder->samples.begin(),
                                     recorder->samples.begin() +
                                         std::ptrdiff_t(recorder->count.load()));

        // Compares with exact zero: apart from the arrivals the room is expected to be completely
        // silent, so stray noise would add entries here and fail the count below.
        std::vector<std::size_t> heard; // frames where the first channel hears anything
        for (std::size_t f = 0; f < got.size() / c.channels; ++f)
            if (got[f * c.channels] != 0.0f)
                heard.push_back(f);
        if (c.direct.empty()) {
            EXPECT_TRUE(heard.empty()) << "a microphone at another rate heard the room";
            continue;
        }
        ASSERT_EQ(heard.size(), 2u) << "the direct sound and one reflection, nothing else";
        // Checks the distance between the arrivals and not their absolute positions, because the
        // room adds a lag of its own.
        EXPECT_EQ(heard[1] - heard[0], 144u);
        for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
            EXPECT_FLOAT_EQ(got[heard[0] * c.channels + ch], c.direct[ch]) << ch;
            // The reflection's gain is 0.2 against 0.5 for the direct sound, hence 0.4 of the
            // expected first arrival.
            EXPECT_FLOAT_EQ(got[heard[1] * c.channels + ch], c.direct[ch] * 0.4f) << ch;
        }
    }
}

namespace {
// A proc that calls stopIOProc on itself from within its own cycle. The server must accept that
// call on the device's thread without waiting for the cycle it is part of. The count rises after
// the stop has returned, so a non-zero count means the stop got through.
struct SelfStopping {
    SimulatedAudioServer* server = nullptr;
    AudioObjectID device = 0;
    // Filled in by createIOProc before the proc is started, so the callback finds its own id here.
    IOProcID id = 0;
    std::atomic<int> calls{0};
    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto* self = static_cast<SelfStopping*>(data);
        self->server->stopIOProc(self->device, self->id);
        self->calls.fetch_add(1);
        return 0;
    }
};
} // namespace

// Sets two threads against each other forty times: the device's thread stops its proc while the
// test thread keeps changing the shared-memory link of the same device. Locks taken in opposite
// orders by the two paths would block both.
TEST(SimulatedAudioServerLiveTest, AProcStoppingItselfWhileTheExportChangesDoesNotDeadlock) {
    SimulatedAudioServer server;
    server.installPlugin();
    const auto dev = server.deviceID(kPluginDeviceUID);
    server.setProperty(dev, {kPropertyBufferFrameSize, kScopeGlobal, kElementMain},
                       PropertyValue::u32(32));
    ClientDescription tone;
    tone.deviceUID = kPluginDeviceUID;
    server.addClient(tone);
    server.startLive();
    const PropertyAddress tshm{kPropertySharedMemoryLink, kScopeGlobal, kElementMain};
    const auto token = test::processRegionToken(1);
    for (int i = 0; i < 40; ++i) {
        SelfStopping p{&server, dev};
        ASSERT_EQ(server.createIOProc(dev, &SelfStopping::proc, &p, p.id), kStatusOK);
        server.startIOProc(dev, p.id);
        // Loops without a timeout, so a deadlock shows as a test that doesn't end. The property is
        // changed in every pass, which keeps changes coming while the proc is stopping itself.
        while (p.calls.load() == 0) {
            server.setProperty(dev, tshm, PropertyValue::string(token));
            server.setProperty(dev, tshm, PropertyValue::string(""));
        }
        server.destroyIOProc(dev, p.id);
        // Exactly one call: having stopped itself in its first cycle, the proc must not be entered
        // for another.
        EXPECT_EQ(p.calls.load(), 1);
    }
    server.stopLive();
}

namespace {

/// The peak of each of the first two input buffers, and the calls.
struct InputPeakProc {
    std::array<std::atomic<float>, 2> peaks{};
    std::atomic<int> calls{0};

    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto* self = static_cast<InputPeakProc*>(data);
        // Further buffers are ignored, as there are two peaks to fill. In the aggregate below,
        // buffer 0 is the microphone and buffer 1 the tap.
        for (std::uint32_t b = 0; b < in->numberBuffers && b < 2; ++b) {
            const auto* s = static_cast<const float*>((*in)[b].data);
            float peak = 0;
            for (std::uint32_t i = 0; i < (*in)[b].dataByteSize / 4; ++i)
                peak = std::max(peak, std::abs(s[i]));
            // A plain compare and store is enough, because one device's thread writes a given
            // object. The peaks only rise, so a level reached between two polls of the test is not
            // missed.
            if (peak > self->peaks[b].load())
                self->peaks[b] = peak;
        }
        ++self->calls;
        return 0;
    }
};

} // namespace

// The aggregate reads a microphone and a muting global tap while a second proc reads the
// microphone directly. Ending this process must remove the aggregate, the tap and both procs,
// while the devices and the other clients carry on.
TEST(SimulatedAudioServerLiveTest, AnAggregateOfAMicrophoneAndATapDiesWithThisProcess) {
    // The permission state is set through free functions and not on the server, so the test resets
    // it before and after.
    permissions::resetSimulated();
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::authorized);
    SimulatedAudioServer server;
    const auto speakers = server.addDevice(outputDevice("speakers", 256));
    DeviceDescription m;
    m.uid = "mic";
    m.inputChannels = 1;
    m.bufferFrames = 128;
    const auto mic = server.addDevice(m);
    ClientDescription voice;
    voice.amplitude = 0.5f;
    voice.deviceUID = "mic";
    voice.feedsInput = true;
    server.addClient(voice);
    ClientDescription player;
    player.signal = ClientDescription::Signal::buffer;
    player.frames = {0.25f, 0.25f};
    server.addClient(player);

    // Leaves this process out of the tap; together with mutedWhenTapped, the player is silenced on
    // the speakers as long as something reads the tap.
    auto tapDescription =
        ProcessTapDescription::stereoGlobalTapButExcludeProcesses({server.selfProcessObject()});
    tapDescription.muteBehavior = ProcessTapDescription::MuteBehavior::mutedWhenTapped;
    AudioObjectID tap = 0;
    ASSERT_EQ(server.createProcessTap(tapDescription, tap), kStatusOK);
    PropertyValue tapUID;
    // An aggregate refers to its members by uid, so the tap's object ID has to be translated
    // first.
    server.getProperty(tap, {kPropertyTapUID, kScopeGlobal, kElementMain}, tapUID);
    AggregateDeviceDescription d;
    d.uid = "live.aggregate";
    d.subdevices = {{"mic", true}};
    d.taps = {{*tapUID.asString(), true}};
    AudioObjectID aggregate = 0;
    ASSERT_EQ(server.createAggregateDevice(d, aggregate), kStatusOK);
    InputPeakProc viaAggregate, onMic;
    IOProcID id = 0;
    server.createIOProc(aggregate, &InputPeakProc::proc, &viaAggregate, id);
    server.startIOProc(aggregate, id);
    // Reusing `id` drops the first proc's ID, which is not needed: neither proc is stopped by
    // hand, and both are expected to go with the process.
    server.createIOProc(mic, &InputPeakProc::proc, &onMic, id);
    server.startIOProc(mic, id);

    server.startLive();
    ASSERT_TRUE(waitUntil(
        [&] {
            // The limits sit just below the real levels, 0.5 for the voice and 0.25 for the
            // player, and they apply per buffer. Both inputs must therefore arrive in their own
            // place.
            return viaAggregate.peaks[0].load() > 0.45f && viaAggregate.peaks[1].load() > 0.2f &&
                   onMic.peaks[0].load() > 0.45f;
        },
        kTimeout))
        << "microphone " << viaAggregate.peaks[0].load() << ", tap " << viaAggregate.peaks[1].load()
        << ", the microphone's own proc " << onMic.peaks[0].load();

    EXPECT_EQ(server.monitoredPeak(speakers), 0.0f) << "muted while its tap is read";

    ASSERT_TRUE(server.endProcess(server.selfProcessObject()));
    EXPECT_EQ(server.aggregateDeviceCount(), 0u);
    EXPECT_EQ(server.processTapCount(), 0u);
    // Sampled after endProcess has returned, so a later call to the microphone's proc would make
    // the final comparison fail.
    const int micCalls = onMic.calls.load();
    const auto micCycles = server.cycleCount(mic);
    // Throws away what the speakers have gathered so far, so that the peak below comes from frames
    // collected after the process ended.
    server.takeMonitoredFrames(speakers);
    float heardAgain = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Taking frames removes them, so each poll looks at new ones and the highest sample is
            // carried along in heardAgain.
            for (const float s : server.takeMonitoredFrames(speakers))
                heardAgain = std::max(heardAgain, s);
            // Also waits for more than four further microphone cycles. Without them, an unchanged
            // call count could simply mean that the microphone had not cycled.
            return heardAgain > 0.2f && server.cycleCount(mic) > micCycles + 4;
        },
        kTimeout))
        << "the player is heard again";
    EXPECT_EQ(onMic.calls.load(), micCalls) << "this process's procs never run again";
    server.stopLive();
    permissions::resetSimulated();
}
