#pragma once

#include "platform/audio/DriverRegionLayout.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tavrin::platform::audio {

/// The simulated plug-in's side of the shared-memory export: creates the named region
/// (owner-only), fills the header, and appends frames to the ring.
///
/// Threading: created and destroyed by the server under its locks; write() runs on the
/// virtual device's cycle (the server's IO thread) and allocates nothing.
class DriverRegionWriter {
public:
    /// Defects a test can ask the region to be created with.
    enum class Fault { none, wrongSize, badMagic, badABI, badGeometry, generationZero, notReady };

    /// Creates "/tavrin.<token>" exclusively, 0600. Null (errno in `error`) on failure.
    static std::unique_ptr<DriverRegionWriter> create(const std::string& name, double sampleRate,
                                                      std::uint64_t generation, Fault fault,
                                                      int& error);
    ~DriverRegionWriter();
    DriverRegionWriter(const DriverRegionWriter&) = delete;
    DriverRegionWriter& operator=(const DriverRegionWriter&) = delete;

    /// Appends frames of `channels` interleaved samples (the first two are kept; a
    /// mono source goes to both sides) and publishes the new write position.
    void write(const float* interleaved, std::uint32_t frames, std::uint32_t channels) noexcept;
    void setProducerRunning(bool running) noexcept;
    void setSampleRate(double rate) noexcept;
    /// Restarts the count: position 0, a new generation.
    void restart(std::uint64_t newGeneration) noexcept;
    /// Skips ahead as if `frames` had been written.
    void jump(std::uint64_t frames) noexcept;
    /// Truncates the region to its header (a faulty plug-in); frames are no longer
    /// written, the write position still advances.
    void shrinkToHeader() noexcept;
    /// Removes the name; the mapping stays and is still written.
    void unlinkName();

    const std::string& name() const { return name_; }
    DriverRegionHeader* header() const { return static_cast<DriverRegionHeader*>(map_); }
    std::uint64_t writePosition() const noexcept;

private:
    DriverRegionWriter() = default;
    std::string name_;
    void* map_ = nullptr;
    std::size_t length_ = 0;
    bool linked_ = false;
    bool wrongSize_ = false;
    bool shrunk_ = false;
    int fd_ = -1;
};

} // namespace tavrin::platform::audio
