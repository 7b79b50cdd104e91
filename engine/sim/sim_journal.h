// The simulated engine's journal: every engine event, with a monotonic timestamp, in the
// order it happened. The driver serves it to tests; a test program may add notes of its
// own (names beginning with its own prefix) to report what it saw on which thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

// Any thread, any process of a program; notes made outside a browser process whose engine
// runs go nowhere.
void SimJournal(const std::string& event, const nlohmann::json& fields = nlohmann::json::object());

class Journal {
public:
    // Only a program a test drives keeps a journal; others would only grow it.
    static void Enable();
    static bool Enabled();

    // Appends {"seq", "t" (microseconds, QueryPerformanceCounter), "event", ...fields}.
    void Add(const std::string& event, nlohmann::json fields);
    // Entries after seq `after`; waits up to waitMs for the first one when there is none.
    std::vector<nlohmann::json> Since(uint64_t after, uint32_t waitMs);
    uint64_t Last();

private:
    struct Impl;
    Impl& impl();
};

} // namespace sim
