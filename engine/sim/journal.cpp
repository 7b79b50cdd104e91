/*
 * Collects JSON events in one growing list and lets a reader wait for new ones. Add drops events
 * until Enable has been called; afterwards it numbers them under the lock and wakes waiters, and
 * Since copies out what follows a given number. SimJournal uses the running engine's journal, or
 * the render process's pipe when no engine runs.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/sim/engine.h"

namespace sim {

struct Journal::Impl {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<nlohmann::json> entries;
};

Journal::Impl& Journal::impl() {
    // One journal per process; it lives until the process ends, after every thread that
    // may still write to it.
    static Impl* instance = new Impl;
    return *instance;
}

namespace {
std::atomic<bool> g_enabled{false};
}

void Journal::Enable() { g_enabled = true; }
bool Journal::Enabled() { return g_enabled.load(); }

void Journal::Add(const std::string& event, nlohmann::json fields) {
    if (!g_enabled.load()) return;
    if (!fields.is_object()) fields = nlohmann::json{{"value", fields}};
    fields["event"] = event;
    fields["t"] = MonotonicMicros();
    auto& d = impl();
    {
        std::lock_guard<std::mutex> lock(d.mu);
        // Index plus one, so a reader can pass the last seq it saw to Since.
        fields["seq"] = d.entries.size() + 1;
        d.entries.push_back(std::move(fields));
    }
    d.cv.notify_all();
}

std::vector<nlohmann::json> Journal::Since(uint64_t after, uint32_t waitMs) {
    auto& d = impl();
    std::unique_lock<std::mutex> lock(d.mu);
    // With five entries, after = 3 returns seq 4 and 5; a timeout returns an empty list.
    d.cv.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return d.entries.size() > after; });
    std::vector<nlohmann::json> out;
    for (size_t i = after; i < d.entries.size(); ++i) out.push_back(d.entries[i]);
    return out;
}

uint64_t Journal::Last() {
    auto& d = impl();
    std::lock_guard<std::mutex> lock(d.mu);
    return d.entries.size();
}

void SimJournal(const std::string& event, const nlohmann::json& fields) {
    if (Engine* e = Engine::Running()) e->journal.Add(event, fields);
    else ForwardNoteFromRenderer(event, fields);
}

} // namespace sim
