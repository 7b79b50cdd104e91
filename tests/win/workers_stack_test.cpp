#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "common/stackmark.h"
#include "launcher/md5Thread.h"
#include "launcher/unzipThread.h"
#include "tests/win/workers_support.h"

using namespace workers_test;

namespace {

std::mutex gLock;
std::map<std::string, size_t> gDeepest;  // thread: its deepest stack use in bytes

void Watch(const char* thread, size_t bytes) {
    std::lock_guard<std::mutex> lock(gLock);
    size_t& deepest = gDeepest[thread];
    if (bytes > deepest) deepest = bytes;
}

// A thread that uses a known depth, to check the measurement itself.
DWORD WINAPI UsesKnownDepth(LPVOID) {
    common::TStackMark mark("known");
    volatile char buffer[100 * 1024];
    for (size_t i = 0; i < sizeof buffer; i += 512) buffer[i] = 1;
    return buffer[0];
}

} // namespace

// A 32-bit program's threads have 512 KiB (Wine gives them 1 MiB, so an overflow would not
// show here): every worker thread, on its deepest paths, stays far below that.
TEST(WorkersStack, EveryWorkerThreadStaysFarBelowItsLinkedStack) {
    {
        std::lock_guard<std::mutex> lock(gLock);
        gDeepest.clear();
    }
    common::SetStackWatcherForTests(Watch);
    HANDLE known = CreateThread(nullptr, 0, UsesKnownDepth, nullptr, 0, nullptr);
    ASSERT_TRUE(known);
    WaitForSingleObject(known, INFINITE);
    CloseHandle(known);
    PageRecorder page;
    for (const wchar_t* file : {L"big600.bin", L"exact512.bin", L"locked.bin"})  // streamed, mapped, small
        EXPECT_TRUE(RunToEnd(new TMD5Thread(WorkPath(file), L"", L"md5")));
    struct Run { const wchar_t* archive; unsigned threads; } runs[] = {
        {L"spread.zip", 4}, {L"spread.zip", 1}, {L"tree.zip", 0}, {L"damaged.zip", 0}, {L"big1.zip", 2},
    };
    for (const Run& r : runs) {
        auto* worker = new Tunzip(WorkPath(r.archive), WorkPath(L"out_stack"), L"unzip");
        worker->SetThreadCount(r.threads);
        EXPECT_TRUE(RunToEnd(worker));
    }
    common::SetStackWatcherForTests(nullptr);

    std::lock_guard<std::mutex> lock(gLock);
    ASSERT_TRUE(gDeepest.count("known"));
    EXPECT_GE(gDeepest["known"], 100u * 1024) << "the measurement sees a thread's whole use";
    EXPECT_LT(gDeepest["known"], 110u * 1024);
    for (const char* thread : {"md5", "md5-reader", "unzip", "unzip-share"}) {
        ASSERT_TRUE(gDeepest.count(thread)) << thread << " was not measured";
        std::printf("[stack] %-12s %zu bytes (%.1f KiB) of %d-bit\n", thread, gDeepest[thread],
                    gDeepest[thread] / 1024.0, int(sizeof(void*) * 8));
        RecordProperty(std::string("stack-") + thread, std::to_string(gDeepest[thread]));
        EXPECT_LT(gDeepest[thread], 128u * 1024) << thread;
    }
}
