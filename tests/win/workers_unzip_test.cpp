#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "launcher/md5Thread.h"
#include "launcher/unzipThread.h"
#include "tests/win/workers_support.h"

using namespace workers_test;

namespace {

// The request's optional entries.
struct Options {
    std::uint64_t limit = 0;
    std::wstring listing, carryFrom, carryListing;
    std::wstring md5, sha256;  // to check as it unpacks
};

// threads: 0 is one per processor, as the launcher runs it.
std::vector<Report> Extract(const std::wstring& archive, const std::wstring& outPath,
                            const std::wstring& fun = L"onUnzip", unsigned threads = 0, const Options& o = {}) {
    PageRecorder page;
    auto* worker = new Tunzip(archive, outPath, fun);
    worker->SetThreadCount(threads);
    worker->SetSizeLimit(o.limit);
    worker->SetListingFile(o.listing);
    worker->SetCarryFrom(o.carryFrom, o.carryListing);
    worker->SetDigests(o.md5, o.sha256);
    EXPECT_TRUE(RunToEnd(worker));
    return page.For(fun);
}

std::vector<Report> Extract(const std::wstring& archive, const std::wstring& outPath, const Options& o) {
    return Extract(archive, outPath, L"onUnzip", 0, o);
}

std::string Reason(const std::vector<Report>& reports) {
    return reports.empty() || !reports.back().json.contains("reason") ? "" : reports.back().json["reason"].get<std::string>();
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
        // The failure report adds why, what the files declare and what the drive had free.
        EXPECT_EQ(r.json.size(), r.code() == 500 ? 8u : 5u) << Utf8(r.script);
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

TEST(WorkersUnzip, FailuresSayWhyAndLeaveNothingWritten) {
    WriteText(WorkPath(L"blocker.txt"), "a file where a folder is needed\n");
    // Held open without sharing, as a running game holds its files.
    const std::wstring heldOut = WorkPath(L"out_held");
    CreateDirectoryW(heldOut.c_str(), nullptr);
    CreateDirectoryW((heldOut + L"\\sub").c_str(), nullptr);
    WriteText(heldOut + L"\\sub\\held.txt", "old content\n");
    HANDLE held = CreateFileW((heldOut + L"\\sub\\held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::uint64_t bombSize = ReadFileBytes(WorkPath(L"bomb.zip")).size();
    const struct {
        const wchar_t* archive;
        const wchar_t* out;
        const char* reason;
        std::uint64_t limit;
        long long total;  // declared, -1 when the archive was not read
    } cases[] = {
        {L"no such archive.zip", L"out_fail", "missing", 0, -1},
        {L"format.7z", L"out_fail", "not-archive", 0, -1},
        {L"plain.zip", L"out_fail", "not-archive", 0, -1},
        {L"damaged.zip", L"out_damaged", "damaged", 0, 300},     // bad CRC in the middle entry
        {L"tree.zip", L"blocker.txt\\inside", "write-failed", 0, 34},  // output folder cannot be made
        {L"tree.zip", L"", "write-failed", 0, -1},                // no output folder: not the root of the drive
        {L"bomb.zip", L"out_bomb", "too-large", 20 * bombSize, 64 * 1024 * 1024 + 19},  // over the page's bound
        {L"liar.zip", L"out_liar", "too-large", 0, 1000},        // writes more than it declares
        {L"held.zip", L"out_held", "in-use", 0, 54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.archive));
        const std::wstring archive = WorkPath(c.archive), out = *c.out ? WorkPath(c.out) : L"";
        Options o;
        o.limit = c.limit;
        const auto reports = Extract(archive, out, o);
        ExpectRun(reports, archive, out, 500);
        EXPECT_EQ(Reason(reports), c.reason);
        EXPECT_EQ(reports.back().json["total"].get<long long>(), c.total);
        if (c.total >= 0) {
            EXPECT_GT(reports.back().json["free"].get<long long>(), 0);
        }
    }
    CloseHandle(held);
    // The damaged entry stopped the extraction where it was found, and what came before it is gone.
    const auto damaged = Extract(WorkPath(L"damaged.zip"), WorkPath(L"out_damaged"), L"onUnzip", 1);
    EXPECT_EQ(Reason(damaged), "damaged");
    for (const auto& r : damaged) EXPECT_LT(r.progress(), 100) << Utf8(r.script);
    EXPECT_FALSE(Exists(WorkPath(L"out_damaged")));
    // Refused before a byte was written.
    EXPECT_FALSE(Exists(WorkPath(L"out_bomb")));
    EXPECT_FALSE(Exists(WorkPath(L"out_liar")));
    // Only what was there before stays: the file written before the held one is gone.
    EXPECT_EQ(Tree(heldOut), (std::set<std::wstring>{L"sub\\", L"sub\\held.txt"}));
    EXPECT_EQ(ReadFileBytes(heldOut + L"\\sub\\held.txt"), "old content\n");
    EXPECT_FALSE(Exists(L"\\top.txt"));
    // With the cause gone, the same request installs.
    ExpectRun(Extract(WorkPath(L"held.zip"), heldOut), WorkPath(L"held.zip"), heldOut, 3);
    EXPECT_EQ(ReadFileBytes(heldOut + L"\\sub\\held.txt"), "new content\n");
    Options roomy;
    roomy.limit = 65 * 1024 * 1024;
    ExpectRun(Extract(WorkPath(L"bomb.zip"), WorkPath(L"out_bomb"), roomy), WorkPath(L"bomb.zip"), WorkPath(L"out_bomb"), 3);
}

TEST(WorkersUnzip, FullDiskSaysHowMuchIsNeededAndRetryInstalls) {
    // The fixtures mount a 2 MiB file system there (1 MiB taken by a filler) when they may.
    const std::wstring disk = WorkPath(L"small_disk");
    if (!Exists(disk + L"\\filler.bin")) GTEST_SKIP() << "no small file system mounted (mount needs root)";
    const std::wstring half = WorkPath(L"half.zip"), many = WorkPath(L"tiny_many.zip");
    const std::wstring out = disk + L"\\game";
    // More declared than free: refused before anything is written.
    auto reports = Extract(half, out);
    ExpectRun(reports, half, out, 500);
    EXPECT_EQ(Reason(reports), "disk-full");
    EXPECT_EQ(reports.back().json["total"].get<long long>(), 3 * 1024 * 1024 / 2);
    const long long free = reports.back().json["free"].get<long long>();
    EXPECT_GT(free, 512 * 1024);
    EXPECT_LT(free, 3 * 1024 * 1024 / 2);
    EXPECT_FALSE(Exists(out));
    // Declared sizes that fit, files that do not (each takes a page): full on the way.
    reports = Extract(many, out, L"onUnzip", 1);
    ExpectRun(reports, many, out, 500);
    EXPECT_EQ(Reason(reports), "disk-full");
    EXPECT_FALSE(Exists(out)) << "every file written before the disk was full is gone";
    // Room made: the same request installs.
    ASSERT_TRUE(DeleteFileW((disk + L"\\filler.bin").c_str()));
    reports = Extract(many, out);
    ExpectRun(reports, many, out, 3);
    EXPECT_EQ(Tree(out + L"\\t").size(), 300u);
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
    EXPECT_EQ(Reason(reports), "no-library");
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
        EXPECT_EQ(Reason(reports), "write-failed");
        // What either thread had written, whole or half, is gone; the blocking file stays.
        EXPECT_EQ(Tree(out), (std::set<std::wstring>{L"blocked"}));
    }
}

// The fixtures' record of each package's files: "archive\tCRC\tsize\tname" lines.
std::string ExpectedListing(const std::string& archive) {
    std::string out = "lumiq-files 1\n";
    const std::string text = ReadFileBytes(WorkPath(L"crc32s.txt"));
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind(archive + "\t", 0) != 0) continue;
        std::string rest = line.substr(archive.size() + 1);
        for (auto& ch : rest) if (ch == '/') ch = '\\';
        out += rest + "\n";
    }
    return out;
}

TEST(WorkersUnzip, UpdateKeepsWhatTheGameWrote) {
    const std::wstring v1 = WorkPath(L"game_v1.zip"), v2 = WorkPath(L"game_v2.zip");
    const std::wstring oldDir = WorkPath(L"carry_game\\"), oldList = WorkPath(L"carry_game.files");
    Options first;
    first.listing = oldList;
    ExpectRun(Extract(v1, oldDir, first), v1, oldDir, 3);
    // The package's own list: each file's CRC-32 and size as the archive states them.
    EXPECT_EQ(ReadFileBytes(oldList), ExpectedListing("game_v1.zip"));
    // What the game wrote while it was played, one file named as the next package has it.
    CreateDirectoryW((oldDir + L"saves").c_str(), nullptr);
    CreateDirectoryW((oldDir + L"saves\\深").c_str(), nullptr);
    WriteText(oldDir + L"saves\\深\\slot1.sav", "level 7\n");
    WriteText(oldDir + L"data\\extra.cfg", "volume=3\n");
    WriteText(oldDir + L"settings.ini", "[what the player set]\n");
    const auto before = Tree(oldDir);

    const struct {
        const wchar_t* out;
        const wchar_t* oldListing;  // nullptr: none known, so every file the new package lacks is kept
        bool keepsDropped;          // old_only.dll, which version 1 had and version 2 does not
        bool slashes = false;       // the output folder asked for with '/' throughout, one at its end
    } cases[] = {
        {L"carry_new", L"carry_game.files", false},
        {L"carry_nolist", nullptr, true},
        {L"carry_badlist", L"crc32s.txt", true},  // not a list: as good as none
        {L"carry_slashes", nullptr, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.out));
        const std::wstring out = WorkPath(c.out);
        std::wstring asked = out;
        if (c.slashes) {
            std::replace(asked.begin(), asked.end(), L'\\', L'/');
            asked += L'/';
        }
        Options o;
        o.carryFrom = oldDir;
        o.carryListing = c.oldListing ? WorkPath(c.oldListing) : L"";
        o.listing = out + L".files";
        ExpectRun(Extract(v2, asked, o), v2, asked, 3);
        std::set<std::wstring> want = {L"game.exe", L"data\\", L"data\\level.dat", L"data\\new.dat",
                                       L"settings.ini", L"saves\\", L"saves\\深\\", L"saves\\深\\slot1.sav",
                                       L"data\\extra.cfg"};
        if (c.keepsDropped) want.insert(L"old_only.dll");
        EXPECT_EQ(Tree(out), want);
        EXPECT_EQ(ReadFileBytes(out + L"\\game.exe"), "version 2\n");
        EXPECT_EQ(ReadFileBytes(out + L"\\settings.ini"), "[defaults of version 2]\n") << "the package's file wins";
        EXPECT_EQ(ReadFileBytes(out + L"\\saves\\深\\slot1.sav"), "level 7\n");
        EXPECT_EQ(ReadFileBytes(out + L"\\data\\extra.cfg"), "volume=3\n");
        // The new list names the package's files only, not what was carried over.
        EXPECT_EQ(ReadFileBytes(out + L".files"), ExpectedListing("game_v2.zip"));
        EXPECT_EQ(Tree(oldDir), before) << "the old folder stays whole until the page switches";
    }

    // A save that cannot be read (held by the game): the update fails, having written nothing,
    // and the old folder is as it was.
    HANDLE held = CreateFileW((oldDir + L"saves\\深\\slot1.sav").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::wstring out = WorkPath(L"carry_held");
    Options o;
    o.carryFrom = oldDir;
    o.carryListing = oldList;
    o.listing = out + L".files";
    const auto reports = Extract(v2, out, o);
    CloseHandle(held);
    ExpectRun(reports, v2, out, 500);
    EXPECT_EQ(Reason(reports), "carry-failed");
    EXPECT_FALSE(Exists(out));
    EXPECT_FALSE(Exists(out + L".files"));
    EXPECT_EQ(Tree(oldDir), before);
    EXPECT_EQ(ReadFileBytes(oldDir + L"saves\\深\\slot1.sav"), "level 7\n");
}

// The digests checked as the archive unpacks: a match installs as before and reports them; a
// wrong archive fails as such, whatever its unpacking met, and leaves nothing: no file, no list,
// nothing carried over from the version it was to replace.
TEST(WorkersUnzip, ChecksTheArchiveDigestsAsItUnpacks) {
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> real;  // archive: MD5, SHA-256
    for (const wchar_t* name : {L"game_v2.zip", L"plain.zip", L"damaged.zip"}) {
        std::wstring md5, sha;
        ASSERT_TRUE(FileDigests(WorkPath(name), md5, &sha, nullptr));
        real[name] = {md5, sha};
    }
    const std::wstring oldDir = WorkPath(L"digest_old\\");
    CreateDirectoryW(oldDir.c_str(), nullptr);
    WriteText(oldDir + L"slot1.sav", "level 7\n");
    auto lower = [](std::wstring s) { CharLowerBuffW(s.data(), static_cast<DWORD>(s.size())); return s; };
    const std::wstring wrongMd5(32, L'0'), wrongSha(64, L'0');
    const struct {
        const wchar_t* archive;
        const wchar_t* out;
        bool md5Right, withSha, shaRight;
        const char* reason;  // empty: installs
    } cases[] = {
        {L"game_v2.zip", L"digest_ok", true, true, true, ""},
        {L"game_v2.zip", L"digest_md5only", true, false, false, ""},
        {L"game_v2.zip", L"digest_badmd5", false, false, false, "mismatch"},
        {L"game_v2.zip", L"digest_badsha", true, true, false, "mismatch"},
        {L"plain.zip", L"digest_noarc", false, false, false, "mismatch"},    // a wrong file is told as one
        {L"plain.zip", L"digest_noarc_ok", true, false, false, "not-archive"},
        {L"damaged.zip", L"digest_damaged", false, false, false, "mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.out));
        const std::wstring archive = WorkPath(c.archive), out = WorkPath(c.out);
        const auto& [md5, sha] = real[c.archive];
        Options o;
        o.md5 = c.md5Right ? lower(md5) : wrongMd5;  // any case
        o.sha256 = !c.withSha ? L"" : c.shaRight ? sha : wrongSha;
        o.listing = out + L".files";
        o.carryFrom = oldDir;
        const auto reports = Extract(archive, out, o);
        ASSERT_FALSE(reports.empty());
        const auto& end = reports.back();
        EXPECT_EQ(Wide(end.json.value("md5", std::string())), md5) << "the digest found";
        EXPECT_EQ(Wide(end.json.value("sha256", std::string())), c.withSha ? sha : L"");
        if (!*c.reason) {
            EXPECT_EQ(end.code(), 3) << Utf8(end.script);
            EXPECT_EQ(ReadFileBytes(out + L"\\game.exe"), "version 2\n");
            EXPECT_EQ(ReadFileBytes(out + L"\\slot1.sav"), "level 7\n");
            EXPECT_TRUE(Exists(out + L".files"));
        } else {
            EXPECT_EQ(end.code(), 500) << Utf8(end.script);
            EXPECT_EQ(Reason(reports), c.reason);
            EXPECT_FALSE(Exists(out));
            EXPECT_FALSE(Exists(out + L".files"));
        }
    }
    EXPECT_EQ(ReadFileBytes(oldDir + L"slot1.sav"), "level 7\n");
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
