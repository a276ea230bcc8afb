/*
 * Creates a named POSIX shared-memory region, fills in its header and appends stereo frames to the
 * ring behind it. create() hands out an object only once the region is sized, mapped and filled.
 * Samples are stored before the position that covers them. The position is a running count,
 * reduced modulo the ring only to pick a slot, so a reader can tell how far behind it is. The
 * descriptor stays open after mapping because shrinkToHeader() truncates through it.
 */
#include "platform/audio/DriverRegionWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::platform::audio {

std::unique_ptr<DriverRegionWriter> DriverRegionWriter::create(const std::string& name,
                                                               double sampleRate,
                                                               std::uint64_t generation,
                                                               Fault fault, int& error) {
    error = 0;
    // O_EXCL makes a name already in use fail with EEXIST, so the unlinks on the later failure
    // paths can only remove a name this call created.
    const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    const std::size_t length =
        fault == Fault::wrongSize ? kDriverRegionBytes - 1 : kDriverRegionBytes;
    if (ftruncate(fd, off_t(length)) != 0) {
        error = errno;
        close(fd);
        shm_unlink(name.c_str());
        return nullptr;
    }
    void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        error = errno;
        close(fd);
        shm_unlink(name.c_str());
        return nullptr;
    }
    // From here the destructor unmaps, closes and unlinks, which is why the manual cleanup ends
    // above.
    std::unique_ptr<DriverRegionWriter> writer(new DriverRegionWriter());
    writer->name_ = name;
    writer->map_ = map;
    writer->length_ = length;
    writer->linked_ = true;
    writer->wrongSize_ = fault == Fault::wrongSize;
    writer->fd_ = fd;
    std::memset(map, 0, length);
    auto* h = writer->header();
    h->magic = fault == Fault::badMagic ? 0x54565349u : kDriverRegionMagic;
    h->abiVersion = fault == Fault::badABI ? 2 : kDriverRegionABIVersion;
    h->headerBytes = kDriverRegionHeaderBytes;
    h->regionBytes = kDriverRegionBytes;
    h->ringFrames =
        fault == Fault::badGeometry ? kDriverRegionRingFrames / 2 : kDriverRegionRingFrames;
    h->channels = kDriverRegionChannels;
    h->bytesPerFrame = kDriverRegionBytesPerFrame;
    h->guardFrames = kDriverRegionGuardFrames;
    h->sampleRate = sampleRate;
    driverRegionStore(&h->generation, fault == Fault::generationZero ? 0 : generation);
    // Comes last: a reader whose acquire load sees 1 here also sees the header fields stored
    // before it.
    driverRegionStore(&h->readyWord, fault == Fault::notReady ? 0 : 1);
    return writer;
}

DriverRegionWriter::~DriverRegionWriter() {
    if (map_ != nullptr) {
        // Must run while the header is still mapped; a reader with a mapping of its own keeps the
        // memory and sees the stop.
        driverRegionStore(&header()->producerState, 0);
        munmap(map_, length_);
    }
    if (fd_ >= 0)
        close(fd_);
    if (linked_)
        shm_unlink(name_.c_str());
}

void DriverRegionWriter::shrinkToHeader() noexcept {
    if (fd_ >= 0 && ftruncate(fd_, off_t(kDriverRegionHeaderBytes)) == 0)
        shrunk_ = true;
}

void DriverRegionWriter::write(const float* interleaved, std::uint32_t frames,
                               std::uint32_t channels) noexcept {
    // With wrongSize the mapping has 262399 bytes, one short of the ring's end, so nothing is
    // written at all.
    if (map_ == nullptr || wrongSize_ || interleaved == nullptr || channels == 0)
        return;
    auto* h = header();
    if (shrunk_) { // the ring is gone; the header, and with it the position, is not
        driverRegionStore(&h->writePosition, writePosition() + frames);
        return;
    }
    auto* ring = reinterpret_cast<float*>(static_cast<char*>(map_) + kDriverRegionHeaderBytes);
    const std::uint64_t start = __atomic_load_n(&h->writePosition, __ATOMIC_RELAXED);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Wraps each frame by itself: from position 32766, four frames land in slots 32766, 32767,
        // 0 and 1.
        const std::uint64_t slot = (start + i) % kDriverRegionRingFrames;
        const float left = interleaved[std::size_t(i) * channels];
        const float right = channels > 1 ? interleaved[std::size_t(i) * channels + 1] : left;
        ring[slot * 2] = left;
        ring[slot * 2 + 1] = right;
    }
    driverRegionStore(&h->writePosition, start + frames);
}

void DriverRegionWriter::setProducerRunning(bool running) noexcept {
    if (map_ != nullptr)
        driverRegionStore(&header()->producerState, running ? 1 : 0);
}

void DriverRegionWriter::setSampleRate(double rate) noexcept {
    if (map_ != nullptr)
        __atomic_store(&header()->sampleRate, &rate, __ATOMIC_RELEASE);
}

void DriverRegionWriter::restart(std::uint64_t newGeneration) noexcept {
    if (map_ == nullptr)
        return;
    driverRegionStore(&header()->writePosition, 0);
    driverRegionStore(&header()->generation, newGeneration);
}

// The skipped slots keep the samples they held; only the count moves.
void DriverRegionWriter::jump(std::uint64_t frames) noexcept {
    if (map_ != nullptr)
        driverRegionStore(&header()->writePosition, writePosition() + frames);
}

void DriverRegionWriter::unlinkName() {
    if (linked_)
        shm_unlink(name_.c_str());
    // Keeps the destructor from unlinking again, when the name could belong to a newer region.
    linked_ = false;
}

std::uint64_t DriverRegionWriter::writePosition() const noexcept {
    return map_ == nullptr ? 0 : driverRegionLoad(&header()->writePosition);
}

} // namespace tavrin::platform::audio
