// Times the extraction worker on one archive into a folder, as the page would start it;
// a third argument sets how many threads share the entries.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "benchmarks/report_sink.h"
#include "launcher/pagecallback.h"
#include "launcher/unzipThread.h"

namespace {

using bench::g_last;
using bench::g_lock;
using bench::g_reports;
using bench::Sink;

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: unzip_bench <archive> <output folder> [threads, 0 = one per processor]\n");
        return 2;
    }
    SetPageScriptSinkForTests(&Sink);
    auto* worker = new Tunzip(argv[1], argv[2], L"cb");
    if (argc == 4) worker->SetThreadCount(static_cast<unsigned>(_wtoi(argv[3])));
    HANDLE h = nullptr;
    DuplicateHandle(GetCurrentProcess(), worker->Handle(), GetCurrentProcess(), &h, SYNCHRONIZE, FALSE, 0);
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    worker->Start();
    WaitForSingleObject(h, INFINITE);
    QueryPerformanceCounter(&t1);
    CloseHandle(h);
    SetPageScriptSinkForTests(nullptr);
    std::lock_guard<std::mutex> lock(g_lock);
    const bool done = g_last.find(L"\"code\":3,") != std::wstring::npos;
    std::printf("worker: %.3f s reports %d %s\n", double(t1.QuadPart - t0.QuadPart) / f.QuadPart, g_reports,
                done ? "done" : "FAILED");
    return done ? 0 : 1;
}
