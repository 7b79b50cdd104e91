// Starting a game through the launcher from outside: the argument a desktop shortcut passes and
// the name its file gets. Platform-free.
#pragma once
#include <string>

namespace game_start {

// The one argument of a start that asks for a game: "--lumiq-play=<id>".
extern const wchar_t kPlaySwitch[];

// Whether the text names a game as the catalogue does: 1 to 64 letters, digits, '-' and '_'.
bool IsGameId(const std::wstring& id);

// The argument that starts the game.
std::wstring PlayArgument(const std::wstring& id);

// The game an argument asks for, or empty. The switch's name in any case: the engine hands a
// later start's switches over lower-cased; the id as given.
std::wstring GameOfArgument(const std::wstring& arg);

// A shortcut's file name (without ".lnk") for a game's name: characters a file name may not hold,
// and control characters, become spaces, runs of spaces one, with no space or dot at either end
// and at most 80 characters; empty when nothing is left.
std::wstring ShortcutFileName(const std::wstring& name);

} // namespace game_start
