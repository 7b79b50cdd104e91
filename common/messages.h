#pragma once
// Every private window message of the programs, in one place so that no two share a value.
// The values marked "fixed" stay as they are; the others are ours and may move, as long as
// each stays unique. The tray's WM_APP message and the simulated engine's task
// message live in their own layers: they never reach these windows.
#include <windows.h>

// The engine thread to the window that hosts a browser (fixed).
const UINT UM_BROWSER_CREATED = 0x8A03;
const UINT UM_RELEASE_HOST = 0x8A06;

// Launcher: the page's render process ended abnormally: reload it, or give up as a failed load does.
const UINT UM_RENDERER_GONE = 0x8A07;
// Launcher: the main frame shows a page that is not the launcher's own: load its page again.
const UINT UM_TURN_BACK = 0x8A08;
// Launcher: the download daemon ended; wParam: the start it belongs to (from a thread-pool wait).
const UINT UM_DAEMON_ENDED = 0x8A09;
// Launcher: a load of the page failed: the message box, then the close.
const UINT UM_LOAD_FAILED = 0x8A0A;

// The engine's global context became ready: a browser waiting for it can be created now (fixed).
const UINT UM_CONTEXT_INITIALIZED = 0x8A50;
// Game browser: a tab's browser is gone (fixed).
const UINT UM_BROWSER_DESTROYED = 0x8A51;
// Game browser: the spare frame is to become a tab (fixed).
const UINT UM_PROMOTE_SPARE_FRAME = 0x8A53;
// Game browser, a tab's frame to the window (fixed).
const UINT UM_TITLE_CHANGED = 0x8A55;
const UINT UM_ADDRESS_CHANGED = 0x8A56;
const UINT UM_LOADING_STATE_CHANGED = 0x8A57;
const UINT UM_STATUS_CHANGED = 0x8A58;
const UINT UM_FAVICON_READY = 0x8A59;
// Game browser: the page entered or left the Fullscreen API's mode (the pending value says which).
const UINT UM_FULLSCREEN_CHANGED = 0x8A5B;
// Game browser: a key the window acts on, posted to it; wParam a TKeyCommand, lParam 0.
const UINT UM_KEY_COMMAND = 0x8A5C;

// Launcher: the frame of the borderless window is painted again (fixed).
const UINT UM_REPAINT_FRAME = 0xB110;

// Not a message: the game browser's timer for the close sequence's bound, kept apart from the
// messages' values so that a glance at this list finds it.
const UINT_PTR kCloseTimer = 0x8A60;
// Not a message either: the game browser's timer that writes its open tabs' file.
const UINT_PTR kOpenTabsTimer = 0x8A61;
