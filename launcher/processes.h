// The running programs of this session, as the page asks after them: whether a game's program
// runs, and bringing its window forward instead of starting another copy. Any thread.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// The processes whose program is the file `exe`, however either path is spelt (a short name, a
// subst drive, another case): the same file, by its volume and file index. Empty when `exe`
// names no file, or none runs.
std::vector<DWORD> ProcessesOfProgram(const std::wstring& exe);

// Brings the main window of one of the processes forward, restored when it was minimised;
// false when none of them has a visible window of its own yet.
bool BringProcessWindowForward(const std::vector<DWORD>& pids);
