// The games the launcher was asked to start from outside (a desktop shortcut: its own command
// line, or a later start the engine handed over), kept until the page listens for them.
// Any thread.
#pragma once
#include <string>

namespace start_requests {

// The page is ready: every game asked for so far, then each one as it comes, goes to
// window.<fun>({"game":"<id>"}). A page loaded again listens again.
void Listen(const std::wstring& fun);

// A start asked for the game (a valid id, see game_start::IsGameId; anything else is dropped).
// At most a few wait for a page that does not listen yet: the oldest go first.
void Add(const std::wstring& id);

// The window is gone: nothing more is told.
void Stop();

} // namespace start_requests
