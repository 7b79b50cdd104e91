// Stands in for a running launcher or game browser: holds the named mutex until the release file
// appears (or ten minutes pass), after writing "<release file>.held" once it holds it.
//   mutex_holder.exe NAME RELEASE_FILE
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, argv[1]);
    if (!mutex) return 1;
    const std::wstring held = std::wstring(argv[2]) + L".held";
    HANDLE file = CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(file);
    for (int i = 0; i < 10 * 60 * 5 && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(200);
    CloseHandle(mutex);
    return 0;
}
