#include <gtest/gtest.h>

#include <set>

#include "launcher/unzipThread.h"
#include "launcher/verifyThread.h"
#include "tests/win/workers_support.h"

using namespace workers_test;

namespace {

std::vector<Report> Check(const std::wstring& folder, const std::wstring& listing) {
    PageRecorder page;
    EXPECT_TRUE(RunToEnd(new TVerifyThread(folder, listing, L"onCheck")));
    return page.For(L"onCheck");
}

// only: the files to rewrite, one a line.
std::vector<Report> Unpack(const std::wstring& archive, const std::wstring& folder, const std::wstring& listing,
                           const std::wstring& only = L"") {
    PageRecorder page;
    auto* worker = new Tunzip(archive, folder, L"onUnzip");
    worker->SetListingFile(listing);
    worker->SetOnlyNames(only);
    EXPECT_TRUE(RunToEnd(worker));
    return page.For(L"onUnzip");
}

std::set<std::string> Names(const Report& r, const char* key) {
    std::set<std::string> out;
    for (const auto& n : r.json.at(key)) out.insert(n.get<std::string>());
    return out;
}

void Write(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << Utf8(path);
    DWORD put = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(f);
}

std::string ReasonOf(const std::vector<Report>& reports) {
    return reports.empty() || !reports.back().json.contains("reason")
               ? ""
               : reports.back().json["reason"].get<std::string>();
}

// Every report names the folder and list it was asked for; progress only grows; the last is the outcome.
void ExpectRun(const std::vector<Report>& reports, const std::wstring& folder, const std::wstring& listing, int end) {
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().code(), 1);
    EXPECT_EQ(reports.front().json.at("msg"), "开始校验游戏文件");
    long long last = 0;
    for (const auto& r : reports) {
        EXPECT_EQ(Wide(r.json.at("folder").get<std::string>()), folder);
        EXPECT_EQ(Wide(r.json.at("listing").get<std::string>()), listing);
        if (r.code() != 2) continue;
        EXPECT_GE(r.progress(), last);
        EXPECT_LT(r.progress(), 100);
        last = r.progress();
    }
    EXPECT_EQ(reports.back().code(), end) << Utf8(reports.back().script);
    EXPECT_EQ(reports.back().json.at("msg"), end == 3 ? "游戏文件校验完成" : "游戏文件校验失败");
}

const std::string kBig = [] {
    std::string s;
    for (int i = 0; i < 12 * 1024; ++i)
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}();

TEST(WorkersVerify, FindsMissingAndChangedFilesAndRepairsOnlyThose) {
    const std::wstring archive = WorkPath(L"check_game.zip");
    const std::wstring game = WorkPath(L"check_game\\"), listing = WorkPath(L"check_game.files");
    ASSERT_EQ(Unpack(archive, game, listing).back().code(), 3);

    // Untouched, the game checks whole, with progress on the way.
    auto reports = Check(game, listing);
    ExpectRun(reports, game, listing, 3);
    EXPECT_GE(reports.size(), 4u) << "progress of the 3 MB file";
    EXPECT_EQ(reports.back().json.at("files"), 5);
    for (const char* key : {"missing", "changed", "unreadable", "refused"})
        EXPECT_TRUE(Names(reports.back(), key).empty()) << key;

    // One byte of the large file changed (same size), a file cut short, one gone; what the game
    // wrote itself, beside its files and in a folder of its own, is no part of the list.
    std::string big = kBig;
    big[700000] ^= 1;
    Write(game + L"data\\big.pak", big);
    Write(game + L"settings.ini", "[defaults]");
    ASSERT_TRUE(DeleteFileW((game + L"data\\关卡.dat").c_str()));
    CreateDirectoryW((game + L"saves").c_str(), nullptr);
    Write(game + L"saves\\slot1.sav", "level 7\n");
    Write(game + L"data\\mine.cfg", "volume=3\n");
    reports = Check(game, listing);
    ExpectRun(reports, game, listing, 3);
    EXPECT_EQ(Names(reports.back(), "missing"), (std::set<std::string>{"data\\关卡.dat"}));
    EXPECT_EQ(Names(reports.back(), "changed"), (std::set<std::string>{"data\\big.pak", "settings.ini"}));

    // The repair rewrites what it is told and nothing else: the changed settings stay as the
    // player left them when they are not named, the game's own files are untouched.
    reports = Unpack(archive, game, listing, L"data\\big.pak\ndata\\关卡.dat\n");
    ASSERT_EQ(reports.back().code(), 3) << Utf8(reports.back().script);
    EXPECT_EQ(ReadFileBytes(game + L"data\\big.pak"), kBig);
    EXPECT_EQ(ReadFileBytes(game + L"data\\关卡.dat"), "第一关\n");
    EXPECT_EQ(ReadFileBytes(game + L"settings.ini"), "[defaults]");
    EXPECT_EQ(ReadFileBytes(game + L"saves\\slot1.sav"), "level 7\n");
    EXPECT_EQ(ReadFileBytes(game + L"data\\mine.cfg"), "volume=3\n");
    EXPECT_FALSE(Exists(game + L"data\\big.pak.lumiq-repair"));
    reports = Check(game, listing);
    EXPECT_EQ(Names(reports.back(), "missing"), std::set<std::string>{});
    EXPECT_EQ(Names(reports.back(), "changed"), (std::set<std::string>{"settings.ini"}));

    // A file held by a running game stops the repair; nothing half-written is left, and the files
    // it had not put in place are as they were.
    HANDLE held = CreateFileW((game + L"settings.ini").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    reports = Unpack(archive, game, listing, L"settings.ini");
    CloseHandle(held);
    EXPECT_EQ(reports.back().code(), 500);
    EXPECT_EQ(ReasonOf(reports), "in-use");
    EXPECT_EQ(ReadFileBytes(game + L"settings.ini"), "[defaults]");
    EXPECT_FALSE(Exists(game + L"settings.ini.lumiq-repair"));

    // A name the package does not have: refused before anything is written.
    reports = Unpack(archive, game, listing, L"settings.ini\nsaves\\slot1.sav");
    EXPECT_EQ(reports.back().code(), 500);
    EXPECT_EQ(ReasonOf(reports), "not-in-package");
    EXPECT_EQ(ReadFileBytes(game + L"settings.ini"), "[defaults]");
    EXPECT_EQ(ReadFileBytes(game + L"saves\\slot1.sav"), "level 7\n");
}

// A list is outside input to the worker: an entry that leads out of the folder, or is spelt
// other than the extraction writes, is refused and never opened; the rest is checked.
TEST(WorkersVerify, RefusesListedPathsOutsideTheFolder) {
    const std::wstring game = WorkPath(L"hostile_game\\");
    CreateDirectoryW(game.c_str(), nullptr);
    CreateDirectoryW((game + L"sub").c_str(), nullptr);
    Write(game + L"a.txt", "abc");  // CRC-32 352441C2
    Write(WorkPath(L"outside.txt"), "abc");
    const std::string hostile[] = {
        "..\\outside.txt",
        "sub\\..\\..\\outside.txt",
        "sub\\..\\a.txt",
        "C:\\windows\\win.ini",
        "C:a.txt",
        "\\outside.txt",
        "\\\\host\\share\\a.txt",
        "a.txt:stream",
        "sub/a.txt",
        ".\\a.txt",
        "CON",
        "sub\\nul.txt",
        "",
    };
    std::string text = "lumiq-files 1\n352441C2\t3\ta.txt\n";
    for (const auto& h : hostile) text += "352441C2\t3\t" + h + "\n";
    Write(WorkPath(L"hostile_game.files"), text);
    const auto reports = Check(game, WorkPath(L"hostile_game.files"));
    ExpectRun(reports, game, WorkPath(L"hostile_game.files"), 3);
    EXPECT_EQ(reports.back().json.at("files"), 1);
    EXPECT_EQ(Names(reports.back(), "refused"), std::set<std::string>(std::begin(hostile), std::end(hostile)));
    for (const char* key : {"missing", "changed", "unreadable"}) EXPECT_TRUE(Names(reports.back(), key).empty()) << key;
}

TEST(WorkersVerify, FailuresSayWhy) {
    Write(WorkPath(L"not_a_list.files"), "game.exe\t1\n");
    const struct {
        std::wstring folder, listing;
        const char* reason;
    } cases[] = {
        {WorkPath(L"check_game\\"), WorkPath(L"no_such.files"), "no-listing"},
        {WorkPath(L"check_game\\"), WorkPath(L"not_a_list.files"), "bad-listing"},
        {WorkPath(L"check_game\\"), WorkPath(L"check_game"), "unreadable-listing"},  // a folder
        {L"check_game", WorkPath(L"check_game.files"), "bad-path"},
        {WorkPath(L"check_game\\"), L"*.files", "bad-path"},
        {L"", L"", "bad-path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.folder + L" " + c.listing));
        const auto reports = Check(c.folder, c.listing);
        ExpectRun(reports, c.folder, c.listing, 500);
        EXPECT_EQ(ReasonOf(reports), c.reason);
        EXPECT_EQ(reports.back().progress(), 0);
    }
}

} // namespace
