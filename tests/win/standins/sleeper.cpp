// A process that only waits: copied under other names to stand for unrelated programs.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    Sleep(INFINITE);
    return 0;
}
