#include "launcher/progress.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

struct RoundCase {
    std::uint64_t done, total;
    std::int64_t percent;
};

const RoundCase kCases[] = {
    {0, 10, 0},
    {4 * MiB, 800 * MiB, 0},    // 0.5 goes to the even 0
    {8 * MiB, 800 * MiB, 1},
    {12 * MiB, 800 * MiB, 2},   // 1.5 goes to 2
    {20 * MiB, 800 * MiB, 2},   // 2.5 goes to 2
    {28 * MiB, 800 * MiB, 4},   // 3.5 goes to 4
    {4 * MiB, 600 * MiB, 1},    // 0.67
    {596 * MiB, 600 * MiB, 99},
    {600 * MiB, 600 * MiB, 100},
    {1, 3, 33},
    {2, 3, 67},
    {199, 200, 100},            // 99.5 goes to 100
    {197, 200, 98},             // 98.5 goes to 98
    {0, 0, 100},                // nothing to do counts as complete
    {11, 10, 100},
    // Large operands: no overflow of done * 100.
    {UINT64_MAX / 2, UINT64_MAX, 50},
    {UINT64_MAX - 1, UINT64_MAX, 100},
    {UINT64_C(3) << 60, UINT64_C(1) << 63, 38},  // 37.5 goes to 38
    {UINT64_C(5) << 58, UINT64_C(1) << 63, 16},  // 15.625
};

TEST(WorkersProgress, RoundsHalfToEven) {
    for (const auto& c : kCases)
        EXPECT_EQ(progress::PercentHalfEven(c.done, c.total), c.percent)
            << c.done << " of " << c.total;
}

TEST(WorkersProgress, StreamedFileReportsPerBlock) {
    // The reports of a 600 MiB file read in 4 MiB blocks: 150 of them, 1 first, 100 last,
    // never going backwards.
    const std::uint64_t total = 600 * MiB, block = 4 * MiB;
    std::int64_t previous = -1;
    int count = 0;
    for (std::uint64_t done = block; done <= total; done += block, ++count) {
        const auto p = progress::PercentHalfEven(done, total);
        if (count == 0) {
            EXPECT_EQ(p, 1);
        }
        EXPECT_GE(p, previous);
        previous = p;
    }
    EXPECT_EQ(count, 150);
    EXPECT_EQ(previous, 100);
}

} // namespace
