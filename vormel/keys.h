// The game browser's keys: one table of key, modifiers and what the key does, read by the tab
// frames (a key pressed in a page), by the window's help (F1) and, through its test, by the
// README. Platform-free: keys are Windows virtual-key codes as numbers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What a key does. Tab actions run on the tab's browser; window commands go to the window
// (UM_KEY_COMMAND, wParam the command).
enum TKeyCommand : unsigned {
    kcNone = 0,
    // the tab's own
    kcReload, kcZoomIn, kcZoomOut, kcZoomReset, kcDevTools,
    // the window's
    kcCloseTab, kcNextTab, kcPreviousTab, kcTab1, kcLastTab = kcTab1 + 8, kcFullScreen, kcEscape,
    kcReopenClosedTab, kcHelp
};

inline bool IsWindowKeyCommand(TKeyCommand c) { return c >= kcCloseTab; }

enum TKeyModifiers : unsigned { kmNone = 0, kmCtrl = 1, kmShift = 2, kmAlt = 4 };

struct TKeyBinding {
    int key;             // virtual-key code
    unsigned modifiers;  // TKeyModifiers, exactly
    TKeyCommand command;
    // The row of the keys' list this key is shown in (keys of one row share it); empty: not listed.
    const wchar_t* keys;
    const wchar_t* what;
};

// Every key, in the order the list shows them.
const std::vector<TKeyBinding>& BrowserKeys();
// The command of a key pressed with exactly these modifiers; kcNone when it is none of ours.
TKeyCommand KeyCommandOf(int key, unsigned modifiers);
// The list a player reads (F1): one line per row, "keys<TAB>what".
std::vector<std::pair<std::wstring, std::wstring>> KeyListRows();
std::wstring KeyListText();
