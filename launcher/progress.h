// Percentages of the workers' progress reports.
#pragma once
#include <cstdint>

namespace progress {

// done / total * 100 rounded to the nearest whole number, a half to the even neighbour.
// Exact integer arithmetic (no __int128: the shipped build is 32-bit), so 0.5 and 1.5 round
// the same way on every compiler. A total of 0 counts as complete; the result never exceeds 100.
inline std::int64_t PercentHalfEven(std::uint64_t done, std::uint64_t total) {
    if (total == 0 || done >= total) return 100;
    // Keep k*done as q*total + r with r < total, adding without ever overflowing.
    std::uint64_t q = 0, r = 0;
    auto add = [&](std::uint64_t aq, std::uint64_t ar) {
        q += aq;
        if (ar >= total - r) { r = ar - (total - r); ++q; } else { r += ar; }
    };
    std::uint64_t pq = 0, pr = done;  // done = 0*total + done, since done < total
    for (unsigned bit = 1; bit <= 64; bit <<= 1) {  // 100 = 64 + 32 + 4
        if (100 & bit) add(pq, pr);
        const std::uint64_t dq = pq, dr = pr;  // double the power
        pq = 2 * dq;
        if (dr >= total - dr) { pr = dr - (total - dr); ++pq; } else { pr = 2 * dr; }
    }
    const std::uint64_t rest = total - r;
    if (r > rest || (r == rest && (q & 1))) ++q;
    return static_cast<std::int64_t>(q);
}

} // namespace progress
