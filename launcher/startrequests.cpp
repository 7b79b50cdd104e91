#include "launcher/startrequests.h"

#include <algorithm>
#include <deque>

#include "launcher/game_start.h"
#include "launcher/pagecallback.h"
#include "launcher/report_json.h"
#include "ui/classes.h"

namespace start_requests {
namespace {

const size_t kWaitingMax = 8;

struct State {
    ui::TCriticalSection lock;
    std::wstring fun;
    std::deque<std::wstring> waiting;
};

State& TheState() {
    static State* state = new State;  // never destroyed: an engine event may come during the exit
    return *state;
}

std::wstring Json(const std::wstring& id) { return JsonObjectWriter().Add(L"game", id).Text(); }

} // namespace

void Listen(const std::wstring& fun) {
    if (fun.empty()) return;
    std::deque<std::wstring> told;
    {
        State& s = TheState();
        ui::TLock lock(s.lock);
        s.fun = fun;
        told.swap(s.waiting);
    }
    for (const auto& id : told) RunPageCallback(fun, Json(id));
}

void Add(const std::wstring& id) {
    if (!game_start::IsGameId(id)) return;
    std::wstring fun;
    {
        State& s = TheState();
        ui::TLock lock(s.lock);
        if (s.fun.empty()) {
            // The same game asked for twice before the page is ready starts once.
            if (std::find(s.waiting.begin(), s.waiting.end(), id) == s.waiting.end()) s.waiting.push_back(id);
            while (s.waiting.size() > kWaitingMax) s.waiting.pop_front();
            return;
        }
        fun = s.fun;
    }
    RunPageCallback(fun, Json(id));
}

void Stop() {
    State& s = TheState();
    ui::TLock lock(s.lock);
    s.fun.clear();
    s.waiting.clear();
}

} // namespace start_requests
