// Times the checksum worker on each file given, as the page would start it, and prints
// seconds, throughput, digest and the process's peak working set.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "launcher/md5Thread.h"
#include "benchmarks/report_sink.h"
#include "launcher/pagecallback.h"

namespace {

using bench::g_last;
using bench::g_lock;
using bench::g_reports;
using bench::Sink;

std::string Field(const std::wstring& script, const wchar_t* key) {
    const std::wstring k = std::wstring(L"\"") + key + L"\":";
    auto at = script.find(k);
    if (at == std::wstring::npos) return {};
    at += k.size();
    auto end = script.find_first_of(L",}", at);
    std::string out;
    for (auto i = at; i < end; ++i)
        if (script[i] != L'"') out += static_cast<char>(script[i]);
    return out;
}

double PeakMiB() {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    return pmc.PeakWorkingSetSize / 1048576.0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    SetPageScriptSinkForTests(&Sink);
    std::printf("peak working set before: %.1f MiB\n", PeakMiB());
    // --sha256 first: the worker computes both digests, as for a catalogue entry that has both.
    bool sha256 = false;
    int first = 1;
    if (argc > 1 && std::wstring(argv[1]) == L"--sha256") {
        sha256 = true;
        first = 2;
    }
    for (int i = first; i < argc; ++i) {
        {
            std::lock_guard<std::mutex> lock(g_lock);
            g_reports = 0;
        }
        auto* worker = new TMD5Thread(argv[i], L"bench", L"cb");
        worker->SetWantSha256(sha256);
        HANDLE h = nullptr;
        DuplicateHandle(GetCurrentProcess(), worker->Handle(), GetCurrentProcess(), &h, SYNCHRONIZE, FALSE, 0);
        LARGE_INTEGER f, t0, t1;
        QueryPerformanceFrequency(&f);
        QueryPerformanceCounter(&t0);
        worker->Start();
        WaitForSingleObject(h, INFINITE);
        QueryPerformanceCounter(&t1);
        CloseHandle(h);
        const double secs = double(t1.QuadPart - t0.QuadPart) / f.QuadPart;
        WIN32_FILE_ATTRIBUTE_DATA fa{};
        GetFileAttributesExW(argv[i], GetFileExInfoStandard, &fa);
        const double mb = ((double(fa.nFileSizeHigh) * 4294967296.0) + fa.nFileSizeLow) / 1e6;
        std::lock_guard<std::mutex> lock(g_lock);
        std::printf("worker %ls: %.3f s %.0f MB/s reports %d code %s md5 %s peak %.1f MiB%s%s\n", argv[i], secs,
                    mb / secs, g_reports, Field(g_last, L"code").c_str(), Field(g_last, L"md5").c_str(), PeakMiB(),
                    sha256 ? " sha256 " : "", sha256 ? Field(g_last, L"sha256").c_str() : "");
    }
    SetPageScriptSinkForTests(nullptr);
    return 0;
}
