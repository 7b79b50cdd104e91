#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "launcher/unzipThread.h"
#include "tests/win/workers_support.h"

using namespace workers_test;

namespace {

// threads: 0 is one per processor, as the launcher runs it.
std::vector<Report> Extract(const std::wstring& archive, const std::wstring& outPath,
                            const std::wstring& fun = L"onUnzip", unsigned threads = 0) {
    PageRecorder page;
    auto* worker = new Tunzip(archive, outPath, fun);
    worker->SetThreadCount(threads);
    EXPECT_TRUE(RunToEnd(worker));
    return page.For(fun);
}

// Every report carries its own extraction's fields; progress only grows within 0..100;
// it starts with 1 and ends with the given code.
void ExpectRun(const std::vector<Report>& reports, const std::wstring& archive, const std::wstring& outPath,
               int finalCode) {
    ASSERT_GE(reports.size(), 2u);
    long long last = 0;
    for (const auto& r : reports) {
        ASSERT_TRUE(r.json.is_object()) << Utf8(r.script);
        EXPECT_EQ(Wide(r.json.at("filename").get<std::string>()), archive);
        EXPECT_EQ(Wide(r.json.at("outpath").get<std::string>()), outPath);
        EXPECT_EQ(r.json.size(), 5u);
    }
    EXPECT_EQ(reports.front().code(), 1);
    EXPECT_EQ(reports.front().progress(), 0);
    EXPECT_EQ(reports.front().json.at("msg"), "开始解压");
    for (size_t i = 1; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i].code(), 2);
        EXPECT_EQ(reports[i].json.at("msg"), "正在解压中...");
        EXPECT_GE(reports[i].progress(), last);
        EXPECT_LE(reports[i].progress(), 100);
        last = reports[i].progress();
    }
    const auto& end = reports.back();
    EXPECT_EQ(end.code(), finalCode);
    if (finalCode == 3) {
        EXPECT_EQ(end.progress(), 100);
        EXPECT_EQ(end.json.at("msg"), "解压完成");
    } else {
        EXPECT_EQ(end.progress(), 0);
        EXPECT_EQ(end.json.at("msg"), "解压失败");
    }
}

void WriteText(const std::wstring& path, const std::string& text) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
    CloseHandle(f);
}

// Relative names of everything below a folder, folders ending in '\'.
void List(const std::wstring& root, const std::wstring& prefix, std::set<std::wstring>& out) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((root + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.insert(prefix + name + L"\\");
            List(root + L"\\" + name, prefix + name + L"\\", out);
        } else {
            out.insert(prefix + name);
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

std::set<std::wstring> Tree(const std::wstring& root) {
    std::set<std::wstring> out;
    List(root, L"", out);
    return out;
}

TEST(WorkersUnzip, UnpacksFoldersOverwritesAndLeavesOthers) {
    const std::wstring archive = WorkPath(L"tree.zip");
    const std::wstring out = WorkPath(L"out_tree");  // no trailing backslash
    CreateDirectoryW(out.c_str(), nullptr);
    WriteText(out + L"\\top.txt", "old top, longer than the new one\n");
    WriteText(out + L"\\other.txt", "untouched\n");
    ExpectRun(Extract(archive, out), archive, out, 3);
    EXPECT_EQ(Tree(out), (std::set<std::wstring>{L"sub\\", L"sub\\a.txt", L"top.txt", L"other.txt", L"数据\\",
                                                 L"数据\\说明.txt"}));  // no empty folder e
    EXPECT_EQ(ReadFileBytes(out + L"\\sub\\a.txt"), "alpha in sub\n");
    EXPECT_EQ(ReadFileBytes(out + L"\\top.txt"), "new top\n");
    EXPECT_EQ(ReadFileBytes(out + L"\\other.txt"), "untouched\n");
    EXPECT_EQ(ReadFileBytes(out + L"\\数据\\说明.txt"), "中文内容\n");
}

TEST(WorkersUnzip, CreatesMissingOutputFolderWithNonAnsiName) {
    const std::wstring archive = WorkPath(L"tree.zip");
    const std::wstring out = WorkPath(L"新建 文件夹") + L"\\深\\";  // as the page gave it
    ExpectRun(Extract(archive, out), archive, out, 3);
    EXPECT_EQ(ReadFileBytes(out + L"sub\\a.txt"), "alpha in sub\n");
}

TEST(WorkersUnzip, UnsafeEntryPathsAreNotWritten) {
    const std::wstring archive = WorkPath(L"evil.zip");
    const std::wstring out = WorkPath(L"out_evil\\inner");
    ExpectRun(Extract(archive, out), archive, out, 3);
    // Only the two entries that stay inside, and nothing beside the output folder.
    EXPECT_EQ(Tree(WorkPath(L"out_evil")), (std::set<std::wstring>{L"inner\\", L"inner\\ok.txt",
                                                                   L"inner\\inside.txt"}));
    EXPECT_EQ(ReadFileBytes(out + L"\\inside.txt"), "from dir/../inside.txt");
    for (const wchar_t* name : {L"evil_up.txt", L"evil_back.txt", L"evil_deep.txt", L"evil_dots.txt",
                                L"evil_win.txt", L"evil_win_deep.txt"}) {
        EXPECT_FALSE(Exists(WorkPath(name))) << Utf8(name);
    }
}

TEST(WorkersUnzip, FailuresReportStartThenFailure) {
    WriteText(WorkPath(L"blocker.txt"), "a file where a folder is needed\n");
    const struct {
        const wchar_t* archive;
        const wchar_t* out;
    } cases[] = {
        {L"no such archive.zip", L"out_fail"},
        {L"format.7z", L"out_fail"},              // not a ZIP archive
        {L"damaged.zip", L"out_damaged"},         // bad CRC in the middle entry
        {L"tree.zip", L"blocker.txt\\inside"},     // output folder cannot be made
        {L"tree.zip", L""},                        // no output folder: not the root of the drive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.archive));
        const std::wstring archive = WorkPath(c.archive), out = *c.out ? WorkPath(c.out) : L"";
        ExpectRun(Extract(archive, out), archive, out, 500);
    }
    // The damaged entry did not stop the ones after it.
    std::string good;
    for (int i = 0; i < 10; ++i) good += "good data\n";
    EXPECT_EQ(ReadFileBytes(WorkPath(L"out_damaged\\good.txt")), good);
    EXPECT_TRUE(Exists(WorkPath(L"out_damaged\\after.txt")));
    EXPECT_FALSE(Exists(L"\\top.txt"));
}

TEST(WorkersUnzip, MissingLibraryFails) {
    // 7z.dll is found through the working folder; from an empty one it is missing.
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    const std::wstring archive = WorkPath(L"tree.zip"), out = WorkPath(L"out_nolib");
    const std::wstring empty = WorkPath(L"no_library_here");
    CreateDirectoryW(empty.c_str(), nullptr);
    ASSERT_TRUE(SetCurrentDirectoryW(empty.c_str()));
    const auto reports = Extract(archive, out);
    SetCurrentDirectoryW(saved);
    ExpectRun(reports, archive, out, 500);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FALSE(Exists(out));
}

TEST(WorkersUnzip, OverlappingExtractionsReportSeparately) {
    PageRecorder page;
    // The first extraction waits inside its first progress report until the second one has
    // reported progress too, so both are certainly under way at once.
    HANDLE secondProgressed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> waited{false};
    page.SetHook([&](const Report& r) {
        if (!r.json.is_object() || r.code() != 2) return;
        if (r.fun == L"second") SetEvent(secondProgressed);
        if (r.fun == L"first" && !waited.exchange(true)) {
            EXPECT_EQ(WaitForSingleObject(secondProgressed, 60000), WAIT_OBJECT_0);
        }
    });
    const std::wstring a = WorkPath(L"big1.zip"), b = WorkPath(L"big2.zip");
    const std::wstring outA = WorkPath(L"out_big1"), outB = WorkPath(L"out_big2\\");
    auto* first = new Tunzip(a, outA, L"first");
    auto* second = new Tunzip(b, outB, L"second");
    HANDLE handles[2];
    DuplicateHandle(GetCurrentProcess(), first->Handle(), GetCurrentProcess(), &handles[0], SYNCHRONIZE, FALSE, 0);
    DuplicateHandle(GetCurrentProcess(), second->Handle(), GetCurrentProcess(), &handles[1], SYNCHRONIZE, FALSE, 0);
    first->Start();
    second->Start();
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 120000), WAIT_OBJECT_0);
    CloseHandle(handles[0]);
    CloseHandle(handles[1]);
    CloseHandle(secondProgressed);
    EXPECT_TRUE(waited);
    const auto ra = page.For(L"first"), rb = page.For(L"second");
    ExpectRun(ra, a, outA, 3);
    ExpectRun(rb, b, outB, 3);
    EXPECT_GT(ra.size(), 3u);
    EXPECT_GT(rb.size(), 3u);
    for (const wchar_t* part : {L"part0.bin", L"part1.bin", L"part2.bin"}) {
        EXPECT_EQ(ReadFileBytes(outA + L"\\" + part).size(), 3u * 1024 * 1024);
        EXPECT_EQ(ReadFileBytes(outB + part).size(), 3u * 1024 * 1024);
    }
}

TEST(WorkersUnzip, SameFilesAndReportsOnAnyNumberOfThreads) {
    const std::wstring archive = WorkPath(L"spread.zip");
    std::set<std::wstring> first;
    for (unsigned threads : {1u, 2u, 4u, 64u}) {
        SCOPED_TRACE(threads);
        const std::wstring out = WorkPath(L"out_spread" + std::to_wstring(threads));
        const auto reports = Extract(archive, out, L"onUnzip", threads);
        ExpectRun(reports, archive, out, 3);
        EXPECT_EQ(reports[reports.size() - 2].progress(), 100);  // progress reaches the whole
        const auto tree = Tree(out);
        EXPECT_EQ(tree.size(), 66u);  // empty.txt, dup.txt, assets with its three folders, the 60 files
        EXPECT_TRUE(tree.count(L"empty.txt"));
        EXPECT_EQ(ReadFileBytes(out + L"\\dup.txt"), "last\n");
        if (first.empty()) first = tree;
        EXPECT_EQ(tree, first);
        // The same bytes as on one thread.
        for (const auto& name : tree) {
            if (name.back() == L'\\' || threads == 1) continue;
            EXPECT_EQ(ReadFileBytes(out + L"\\" + name), ReadFileBytes(WorkPath(L"out_spread1\\" + name)))
                << Utf8(name);
        }
    }
    EXPECT_FALSE(Exists(WorkPath(L"spread_up.txt")));
}

TEST(WorkersUnzip, FailureInOneThreadStopsTheOthersAndIsReportedOnce) {
    // On two threads the blocked entry fails first on the worker's own thread (stop_here) or
    // on the other one (stop_there); the large entries of the other thread stop half-written.
    const struct {
        const wchar_t* name;
        std::vector<unsigned long long> mib;  // the sizes of big0.bin, big1.bin, ...
    } cases[] = {
        {L"stop_here", {256, 256, 256, 256}},
        {L"stop_there", {512, 128, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        const std::wstring archive = WorkPath(std::wstring(c.name) + L".zip");
        const std::wstring out = WorkPath(L"out_") + c.name;
        CreateDirectoryW(out.c_str(), nullptr);
        WriteText(out + L"\\blocked", "a file where a folder is needed\n");
        const auto reports = Extract(archive, out, L"onUnzip", 2);
        ExpectRun(reports, archive, out, 500);
        EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const Report& r) { return r.code() >= 3; }), 1);
        EXPECT_FALSE(Exists(out + L"\\blocked\\x.txt"));
        for (size_t i = 0; i < c.mib.size(); ++i) {
            const std::wstring file = out + L"\\big" + std::to_wstring(i) + L".bin";
            WIN32_FILE_ATTRIBUTE_DATA data{};
            if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) continue;  // never begun
            const unsigned long long size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            EXPECT_LT(size, c.mib[i] * 1024 * 1024) << Utf8(file);
        }
    }
}

TEST(WorkersUnzip, EntryPathRules) {
    const struct {
        const wchar_t* stored;
        const wchar_t* relative;  // nullptr: not written
    } cases[] = {
        {L"a.txt", L"a.txt"},
        {L"sub/dir/a.txt", L"sub\\dir\\a.txt"},
        {L"sub\\a.txt", L"sub\\a.txt"},
        {L"./a//b.txt", L"a\\b.txt"},
        {L"x/../y.txt", L"y.txt"},
        {L"x\xF05Cy.txt", L"x\\y.txt"},
        {L"..\xF05Cy.txt", nullptr},
        {L"..\\a.txt", nullptr},
        {L"x/../../a.txt", nullptr},
        {L"\\a.txt", nullptr},
        {L"/a.txt", nullptr},
        {L"\\\\server\\share\\a.txt", nullptr},
        {L"C:\\a.txt", nullptr},
        {L"C:a.txt", nullptr},
        {L"a.txt:stream", nullptr},
        {L"... /a.txt", nullptr},
        {L".. \\a.txt", nullptr},
        {L"CON", nullptr},
        {L"con.txt", nullptr},
        {L"sub/Nul/a.txt", nullptr},
        {L"PRN .log", nullptr},
        {L"aux", nullptr},
        {L"COM1", nullptr},
        {L"lpt9.txt", nullptr},
        {L"COM\u00B9", nullptr},  // superscript digits are device numbers too
        {L"com\u00B2.txt", nullptr},
        {L"sub/LPT\u00B3/a.txt", nullptr},
        {L"LPT\u00B2", nullptr},
        {L"COM\u2074", L"COM\u2074"},  // but only one to three
        {L"COM0", L"COM0"},
        {L"CONSOLE.txt", L"CONSOLE.txt"},
        {L"LPT10", L"LPT10"},
        {L"my.con", L"my.con"},
        {L"", nullptr},
        {L"./", nullptr},
    };
    for (const auto& c : cases) {
        std::wstring relative = L"unchanged";
        const bool ok = SafeEntryPath(c.stored, relative);
        EXPECT_EQ(ok, c.relative != nullptr) << Utf8(c.stored);
        if (ok && c.relative) {
            EXPECT_EQ(relative, c.relative) << Utf8(c.stored);
        }
    }
}

} // namespace
