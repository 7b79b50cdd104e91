// From process start to the launcher page's first script context, against a bare Win32
// program that creates and shows one window, both under the same Wine. Prints the medians
// and their ratio last.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sim_driver.h"

namespace {

double NowMicros() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) * 1e6 / double(f.QuadPart);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double BareWindowMs(const std::wstring& exe) {
    HANDLE shown = CreateEventW(nullptr, TRUE, FALSE, L"nuvra-bench-shown");
    simtest::ChildProcess p;
    const double start = NowMicros();
    p.Start(exe);
    WaitForSingleObject(shown, 30000);
    const double ms = (NowMicros() - start) / 1000;
    p.WaitExit(10000);
    CloseHandle(shown);
    return ms;
}

double LauncherMs(const std::wstring& exe, int run) {
    const std::wstring name = L"bench" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(run);
    simtest::ChildProcess p;
    const double start = NowMicros();
    p.Start(exe, {}, {{L"SIMCEF_DRIVER", name}, {L"SIMCEF_CONTEXT_DELAY_MS", L"0"}});
    simtest::SimDriver d;
    if (!d.Connect(p.Pid(), name, 30000, p.Handle())) return -1;
    auto ev = d.WaitEvent("contextCreated", [](const simtest::json& j) { return j.value("main", false); }, 30000);
    if (!ev) return -1;
    const double ms = (ev->value("t", int64_t(0)) - start) / 1000;
    d.Disconnect();
    p.KillTree();
    Sleep(300);  // let the single-instance mutex go with the last process
    return ms;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const int runs = argc > 1 ? _wtoi(argv[1]) : 7;
    const std::wstring dir = simtest::ExeFolder();
    std::vector<double> bare, launcher;
    BareWindowMs(dir + L"bare_window.exe");  // warm the file cache and Wine's loader
    for (int i = 0; i < runs; ++i) {
        bare.push_back(BareWindowMs(dir + L"bare_window.exe"));
        const double ms = LauncherMs(dir + L"launcher.exe", i);
        if (ms < 0) {
            std::printf("launcher run %d failed\n", i);
            return 1;
        }
        launcher.push_back(ms);
    }
    std::printf("bare window shown:          median %.1f ms over %d runs\n", Median(bare), runs);
    std::printf("launcher page script ready: median %.1f ms over %d runs\n", Median(launcher), runs);
    std::printf("ratio launcher/bare: %.2f\n", Median(launcher) / Median(bare));
    return 0;
}
