// The game browser's entry. The tabbed window arrives with its own work; until then the
// program starts and ends cleanly.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) { return 0; }
