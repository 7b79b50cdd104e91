// The benchmarks' stand-in for the page: keeps the last report and counts them.
#pragma once
#include <mutex>
#include <string>

namespace bench {

inline std::mutex g_lock;
inline std::wstring g_last;
inline int g_reports = 0;

inline void Sink(const std::wstring& script) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_last = script;
    ++g_reports;
}

} // namespace bench
