/* A game for the player tests: when started it writes into its own folder, as games do, a save
   (save.dat, one line a start) and what it was started with (played.txt: the command line and
   the version.txt that came in its package), then ends. */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

static void beside(wchar_t *out, const wchar_t *dir, const wchar_t *name) {
    swprintf(out, MAX_PATH, L"%ls\\%ls", dir, name);
}

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE prev, PWSTR cmd, int show) {
    (void)inst; (void)prev; (void)cmd; (void)show;
    wchar_t dir[MAX_PATH], file[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, dir, MAX_PATH);
    if (!n || n >= MAX_PATH) return 1;
    wchar_t *slash = wcsrchr(dir, L'\\');
    if (!slash) return 1;
    *slash = 0;

    char version[64] = "";
    beside(file, dir, L"version.txt");
    FILE *v = _wfopen(file, L"rb");
    if (v) {
        size_t got = fread(version, 1, sizeof version - 1, v);
        version[got] = 0;
        fclose(v);
    }

    beside(file, dir, L"save.dat");
    FILE *s = _wfopen(file, L"ab");
    if (!s) return 2;
    fprintf(s, "played version %s\n", version);
    fclose(s);

    beside(file, dir, L"played.txt");
    FILE *p = _wfopen(file, L"wb");
    if (!p) return 3;
    fprintf(p, "%ls\nversion %s\n", GetCommandLineW(), version);
    fclose(p);
    return 0;
}
