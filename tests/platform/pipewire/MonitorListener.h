#pragma once

#include "platform/pipewire/PipeWireTestSession.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::test {

/// What a sink plays, heard on its monitor by two capture streams of the test at once, each
/// on a connection (and a data thread) of its own. A stream of the test that the machine
/// woke late, or whose link gave it no buffer for a cycle, hears a hole the sink never
/// played; a gap in what the sink plays, every listener hears. So each frame of the sink
/// is placed by the graph's clock position (the cycle that carried it) and taken from both
/// listeners: where one heard it and the other lost it (missed the cycle, or read exact
/// silence on a channel where the other heard sound), the one that heard it says what the
/// sink played; a gap both hear at the same frames is the sink's.
///
/// Threading: one test thread; the streams' callbacks only copy samples.
class MonitorListener {
public:
    /// Starts both listeners on `sink` (a node name) and waits until both hear it.
    explicit MonitorListener(const char* sink);
    ~MonitorListener();
    MonitorListener(const MonitorListener&) = delete;
    MonitorListener& operator=(const MonitorListener&) = delete;

    /// What the sink played over a stretch.
    struct Heard {
        /// Interleaved stereo: each frame as a listener that heard it heard it.
        std::vector<float> frames;
        /// Each frame's graph position (the driver's clock, as Tavrin's nodes see it); left
        /// empty by merge().
        std::vector<std::uint64_t> positions;
        /// Frames (either channel) one listener lost where the other heard sound.
        std::array<std::size_t, 2> lost{};
        /// Frames both heard on time differently, neither silent there: the listeners
        /// disagree on what the sink played (the first listener's is kept).
        std::size_t disagreeing = 0;
        /// Where, in frames, the first frame a listener lost is; the stretch's length if
        /// none.
        std::size_t firstLost = 0;
    };

    /// What one listener heard of a stretch: its frames (interleaved stereo, silence where
    /// it heard nothing) and, for each frame, whether it heard it in time (its cycle ran
    /// before the next began), late (its buffer may be another cycle's), or not at all.
    struct Ear {
        enum class Frame : std::uint8_t { none, onTime, late };
        std::vector<float> frames;
        std::vector<Frame> heard;
    };
    /// The sink's frames from what two listeners heard of the same stretch: a frame one
    /// heard and the other did not, or heard as exact silence on a channel where the other
    /// heard sound, is the first's (a listener loses, it never adds); a frame heard late is
    /// taken only where the other did not hear it on time.
    static Heard merge(const Ear& one, const Ear& two);

    /// What one listener heard, each frame at its graph clock position, kept for `kept`
    /// frames of each clock. A sink plays at its own driver's positions, and at another's
    /// while it follows that one (Tavrin's nodes linking both sinks); two clocks' positions
    /// are unrelated, so each of the last two clocks heard has a ring of its own: in one
    /// ring, a frame of one clock was overwritten by the other's whose position was a
    /// multiple of the ring apart, and a sink that followed the speakers' driver (30.4 s
    /// ahead of its own) lost what it played there.
    /// Threading: written by one data thread, read by the test's.
    class Frames {
    public:
        explicit Frames(std::size_t kept);
        /// A cycle's `frames` (interleaved pairs) from `first` of the clock of driver
        /// `clock`. [data thread]
        void place(std::uint32_t clock, std::uint64_t first, const float* samples,
                   std::size_t frames, bool late);
        /// The `frames` heard from `first` of `clock`, heard again a cycle back, each as
        /// it was heard (a frame not heard there, as silence on time). [data thread]
        void placeBack(std::uint32_t clock, std::uint64_t first, std::size_t frames);
        /// The frame at `position` of `clock` into `out` (two samples), as place() left it.
        Ear::Frame read(std::uint32_t clock, std::uint64_t position, float* out) const;
        /// The frame at `position` of whichever clock has it; the newest clock's first.
        Ear::Frame read(std::uint64_t position, float* out) const;

    private:
        struct Ring {
            std::atomic<std::uint32_t> clock{kNoClock};
            /// Cycles placed into this ring, counted over both: the newest ring is the
            /// one written last. [data thread]
            std::uint64_t written = 0;
            std::vector<float> samples;
            std::unique_ptr<std::atomic<std::uint64_t>[]> stamps;
        };
        static constexpr std::uint32_t kNoClock = 0xffffffffu;
        Ear::Frame readRing(const Ring& ring, std::uint64_t position, float* out) const;
        /// The ring that holds `clock`'s frames, if one does.
        const Ring* ringOf(std::uint32_t clock) const;
        /// The ring of `clock`, else the one written longest ago, taken over for it; marked
        /// the newest. [data thread]
        Ring& ringFor(std::uint32_t clock);
        void put(Ring& ring, std::uint64_t position, float left, float right, bool late);
        std::size_t kept_;
        std::array<Ring, 2> rings_;
        /// The ring written last. [data thread writes]
        std::atomic<std::size_t> newest_{0};
        std::uint64_t writes_ = 0;
    };

    /// Drops what was heard: what the sink plays from now on is heard.
    void restart();
    /// Frames of the sink heard since restart() or the last take() (by the listener that
    /// heard more).
    std::size_t available() const;
    /// The next `frames` heard since restart() or the last take() (fewer when fewer are
    /// available(); all that are: every frame heard up to the newest position, of either
    /// clock, so perhaps more). Graph positions neither heard are left out: the driver skips
    /// positions when it catches up after a late wake. Prints a NOTE when a listener lost something
    /// the other heard (the listener's, not the sink's).
    Heard take(std::size_t frames);

private:
    struct Stream;
    /// For a listener that heard nothing since `since`: its stream's state, whether the
    /// daemon ran it and in which driver's cycles, and the links made to it.
    std::string whyNotHeard(std::int64_t since) const;
    std::string sink_;
    std::array<std::unique_ptr<Stream>, 2> ears_;
    /// The graph position the next take() starts at.
    std::uint64_t from_ = 0;
    /// Each listener's count of frames heard before that position.
    std::array<std::uint64_t, 2> marks_{};
};

} // namespace tavrin::test
