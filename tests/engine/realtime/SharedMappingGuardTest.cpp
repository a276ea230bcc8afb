#include "engine/realtime/SharedMappingGuard.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace tavrin;

namespace {

constexpr std::size_t kPages = 4;

/// A shared mapping of a file of `kPages` pages filled with 7s, and its descriptor.
struct SharedFile {
    int fd = -1;
    std::size_t length = 0;
    volatile unsigned char* map = nullptr;

    SharedFile() {
        length = kPages * std::size_t(sysconf(_SC_PAGESIZE));
        fd = memfd_create("tavrin-guard-test", 0);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, off_t(length)), 0);
        void* m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        EXPECT_NE(m, MAP_FAILED);
        map = static_cast<volatile unsigned char*>(m);
        for (std::size_t i = 0; i < length; ++i)
            map[i] = 7;
    }
    ~SharedFile() {
        munmap(const_cast<unsigned char*>(map), length);
        close(fd);
    }
    void* base() const { return const_cast<unsigned char*>(map); }
};

} // namespace

TEST(SharedMappingGuardTest, AReadPastAShrunkFileEndsOnZerosNotSIGBUS) {
    SharedFile file;
    ASSERT_TRUE(SharedMappingGuard::add(file.base(), file.length));
    EXPECT_EQ(file.map[file.length - 1], 7);
    EXPECT_FALSE(SharedMappingGuard::replaced(file.base()));

    ASSERT_EQ(ftruncate(file.fd, 16), 0); // what another process's shrink looks like here
    EXPECT_EQ(file.map[file.length - 1], 0) << "the read past the end finishes, on zero";
    EXPECT_TRUE(SharedMappingGuard::replaced(file.base()));
    // The whole mapping is zero pages now, not a mix of the old file and zeros.
    EXPECT_EQ(file.map[0], 0);
    EXPECT_EQ(file.map[file.length / 2], 0);
    SharedMappingGuard::remove(file.base());
    EXPECT_FALSE(SharedMappingGuard::replaced(file.base()));
}

TEST(SharedMappingGuardDeathTest, AFaultOutsideAGuardedMappingStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto touchPastTheEnd = [](bool removeFirst) {
        SharedFile guarded;
        SharedFile other;
        SharedMappingGuard::add(guarded.base(), guarded.length);
        if (removeFirst) {
            SharedMappingGuard::add(other.base(), other.length);
            SharedMappingGuard::remove(other.base());
        }
        if (ftruncate(other.fd, 0) != 0)
            return -1;
        return int(other.map[other.length - 1]);
    };
    for (const bool removeFirst : {false, true}) {
        SCOPED_TRACE(removeFirst ? "guarded, then removed" : "never guarded");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizer's own handler was there before ours: it reports and ends.
        EXPECT_DEATH(touchPastTheEnd(removeFirst), "BUS on");
#else
        EXPECT_EXIT(touchPastTheEnd(removeFirst), testing::KilledBySignal(SIGBUS), "");
#endif
    }
}
