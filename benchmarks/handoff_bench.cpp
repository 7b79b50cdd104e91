// Hand-off latency: from the start of a second Vormel.exe carrying an address to the running
// window's new tab asking the engine for its browser, against a bare program that finds a
// window and sends it the same record, both under the same Wine. Prints the medians and
// their ratio last. Run from the binaries' folder: ../../../scripts/wine-run handoff_bench.exe
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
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

// The bare program's receiver: a window on a thread of its own that notes when a record came.
class Receiver {
public:
    Receiver() {
        thread_ = std::thread([this] { Run(); });
        while (!window_.load()) Sleep(1);
    }
    ~Receiver() {
        PostMessageW(window_.load(), WM_CLOSE, 0, 0);
        thread_.join();
        CloseHandle(received_);
    }
    // Waits for the next record; the moment it arrived.
    double Wait() {
        WaitForSingleObject(received_, 30000);
        return at_.load();
    }

private:
    static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<Receiver*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (msg == WM_COPYDATA && self) {
            self->at_ = NowMicros();
            SetEvent(self->received_);
            return 0;
        }
        if (msg == WM_CLOSE) {
            DestroyWindow(h);
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(h, msg, w, l);
    }
    void Run() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"HandOffBenchReceiver";
        RegisterClassW(&wc);
        HWND w = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                 wc.hInstance, nullptr);
        SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        window_ = w;
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    }
    std::thread thread_;
    std::atomic<HWND> window_{nullptr};
    std::atomic<double> at_{0};
    HANDLE received_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

const std::wstring kArg = L"-UaHR0cDovL2dhbWVzLmV4YW1wbGUvcGxheT9pZD00Mg==";  // http://games.example/play?id=42

double BareMs(Receiver& receiver, const std::wstring& exe) {
    simtest::ChildProcess p;
    const double start = NowMicros();
    if (!p.Start(exe, {kArg})) return -1;
    const double at = receiver.Wait();
    p.WaitExit(10000);
    return (at - start) / 1000;
}

double HandOffMs(simtest::SimDriver& d, const std::wstring& exe) {
    const uint64_t mark = d.Mark();
    simtest::ChildProcess p;
    const double start = NowMicros();
    if (!p.Start(exe, {kArg}, {{L"SIMCEF_DRIVER", L""}})) return -1;
    auto ev = d.WaitEvent("createBrowser", {}, 30000, mark);
    p.WaitExit(10000);
    if (!ev) return -1;
    return (ev->value("t", int64_t(0)) - start) / 1000;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const int runs = argc > 1 ? _wtoi(argv[1]) : 9;
    const std::wstring dir = simtest::ExeFolder();
    const std::wstring vormel = dir + L"Vormel.exe";

    // The running window, with its first tab open.
    simtest::ChildProcess running;
    const std::wstring name = L"handoff" + std::to_wstring(GetCurrentProcessId());
    running.Start(vormel, {}, {{L"SIMCEF_DRIVER", name}, {L"SIMCEF_CONTEXT_DELAY_MS", L"0"}});
    simtest::SimDriver d;
    if (!d.Connect(running.Pid(), name, 30000, running.Handle()) || !d.WaitEvent("createBrowser", {}, 30000)) {
        std::printf("the running game browser did not come up\n");
        return 1;
    }
    Receiver receiver;
    BareMs(receiver, dir + L"handoff_bare.exe");  // warm the file cache and Wine's loader
    HandOffMs(d, vormel);
    std::vector<double> bare, handoff;
    for (int i = 0; i < runs; ++i) {
        const double b = BareMs(receiver, dir + L"handoff_bare.exe");
        const double h = HandOffMs(d, vormel);
        if (b < 0 || h < 0) {
            std::printf("run %d failed\n", i);
            return 1;
        }
        bare.push_back(b);
        handoff.push_back(h);
    }
    d.Disconnect();
    running.KillTree();
    std::printf("bare start to its record received:     median %.1f ms over %d runs\n", Median(bare), runs);
    std::printf("second start to the new tab's browser: median %.1f ms over %d runs\n", Median(handoff), runs);
    std::printf("ratio hand-off/bare: %.2f\n", Median(handoff) / Median(bare));
    return 0;
}
