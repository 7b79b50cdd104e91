// The launcher page's native functions, called in the real page context of launcher.exe on
// the simulated engine, and what their requests do in the browser process.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>

#include "common/fileurl.h"
#include "common/uCommonFunction.h"
#include "launcher_support.h"

using namespace lt;
using simtest::ChildProcess;
using simtest::JsValue;
using simtest::json;
using simtest::WaitUntil;
using S = JsValue;

namespace {

JsValue Str(const std::wstring& s) { return JsValue::String(s); }

// A launcher whose children record how they were started.
struct Bridge : ::testing::Test {
    void SetUp() override {
        AppFolderOptions o;
        o.cfgIni = "[channel]\r\nID=abc\r\n";
        dir = MakeAppFolder(o);
        record = dir + L"record.txt";
        for (const wchar_t* as : {L"Vormel.exe", L"EXPLORER.EXE", L"game.exe"})
            CopyFileW((TestBinFolder() + L"recorder.exe").c_str(), (dir + as).c_str(), FALSE);
        ASSERT_TRUE(l.Start(dir, {}, {{L"NUVRA_RECORD", record}}));
        ASSERT_TRUE(l.WaitPage());
    }

    simtest::CallResult Call(const std::wstring& fn, const std::vector<JsValue>& args = {}, int64_t frame = 0) {
        return l.driver.Call(l.browser, frame, fn, args);
    }

    // The requests the browser process received since `mark`.
    std::vector<json> Requests(uint64_t mark) {
        std::vector<json> out;
        for (auto& e : l.driver.Events(mark))
            if (e.value("event", "") == "processMessage") out.push_back(e);
        return out;
    }

    std::string Recorded() { return ReadFileBytes(record); }

    std::wstring dir, record;
    RunningLauncher l;
};

} // namespace

TEST_F(Bridge, AnsweringFunctions) {
    const std::wstring docs = DocumentsFolder();
    const struct { std::wstring fn; std::vector<JsValue> args; JsValue expect; } cases[] = {
        {L"native_getapppath", {JsValue::Int(0)}, Str(dir)},
        {L"native_getapppath", {Str(L"1")}, Str(dir)},  // a string reads as integer 0
        {L"native_getapppath", {JsValue::Int(1)}, Str(docs + L"\\nuvra\\download\\")},
        {L"native_getapppath", {JsValue::Int(2)}, Str(docs + L"\\nuvra\\update\\")},
        {L"native_getapppath", {JsValue::Int(3)}, Str(docs + L"\\nuvra\\")},
        {L"native_getapppath", {JsValue::Int(4)}, JsValue::Undefined()},
        {L"native_getapppath", {}, JsValue::Undefined()},
        {L"native_get_channel", {}, Str(L"abc")},
        {L"native_getversion", {}, Str(GetFileVersionString(TestBinFolder() + L"launcher.exe"))},
        {L"native_fileexists", {Str(dir + L"launcher.exe")}, JsValue::Bool(true)},
        {L"native_fileexists", {Str(dir + L"Bin")}, JsValue::Bool(false)},
        {L"native_fileexists", {Str(dir + L"missing.bin")}, JsValue::Bool(false)},
        {L"native_isfileinuse", {Str(dir + L"missing.bin")}, JsValue::Bool(false)},
        {L"native_isfileinuse", {Str(dir + L"cfg.ini")}, JsValue::Bool(false)},
        {L"native_delfile", {}, JsValue::Undefined()},
        {L"native_daemonstate", {}, Str(L"failed")},  // no aria2c.exe beside this launcher
    };
    for (const auto& c : cases) {
        auto r = Call(c.fn, c.args);
        EXPECT_TRUE(r.found && r.handled) << simtest::Utf8(c.fn);
        EXPECT_TRUE(r.exception.empty());
        EXPECT_EQ(r.result, c.expect) << simtest::Utf8(c.fn) << " gave " << r.result.Describe();
        EXPECT_NE(r.pid, l.process.Pid()) << "native functions run in the render process";
    }

    // Held open by another process, a file is in use.
    HANDLE held = CreateFileW((dir + L"cfg.ini").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(Call(L"native_isfileinuse", {Str(dir + L"cfg.ini")}).result, JsValue::Bool(true));
    CloseHandle(held);

    DeleteFileW((dir + L"cfg.ini").c_str());
    EXPECT_EQ(Call(L"native_get_channel").result, Str(L"tmro"));

}

namespace {

// Where Wine's Recycle Bin keeps what was sent to it; empty off Wine.
std::wstring TrashFolder() {
    wchar_t prefix[MAX_PATH];
    if (!GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH)) return L"";
    std::wstring trash = L"Z:" + std::wstring(prefix) + L"/home/.local/share/Trash/files/";
    std::replace(trash.begin(), trash.end(), L'/', L'\\');
    return trash;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

} // namespace

// One absolute local path, a folder's with its trailing backslash too; nothing else is touched.
TEST_F(Bridge, DeleteTakesOneLocalPath) {
    const std::wstring w = dir + L"del\\";
    CreateDirectoryW(w.c_str(), nullptr);
    const std::wstring nul(1, L'\0');
    const JsValue bin = JsValue::Undefined(), now = JsValue::Bool(true);
    enum Where { Gone, Trash, Left };
    // fixture: files (name ending in \ is a folder) made before the call; then what is where.
    const struct {
        const char* what;
        std::vector<std::wstring> made;
        std::wstring path;
        JsValue permanent;
        bool result;
        std::vector<std::pair<std::wstring, Where>> after;
    } cases[] = {
        {"a folder with its trailing backslash, to the Recycle Bin", {L"g1\\", L"g1\\game.exe", L"g1\\sub\\save.dat"},
         w + L"g1\\", bin, true, {{L"g1", Trash}}},
        {"a folder with its trailing backslash, at once", {L"g2\\", L"g2\\game.exe", L"g2\\sub\\save.dat"},
         w + L"g2\\", now, true, {{L"g2", Gone}}},
        {"a folder with slashes", {L"g3\\", L"g3\\game.exe"}, w + L"g3/", now, true, {{L"g3", Gone}}},
        {"a file, to the Recycle Bin", {L"p1.zip"}, w + L"p1.zip", bin, true, {{L"p1.zip", Trash}}},
        {"a file, at once", {L"p2.zip", L"p2.zip.aria2"}, w + L"p2.zip", now, true, {{L"p2.zip", Gone}, {L"p2.zip.aria2", Left}}},
        {"a second argument other than true is the Recycle Bin", {L"p3.zip"}, w + L"p3.zip", JsValue::Int(1), true, {{L"p3.zip", Trash}}},
        {"a wildcard", {L"w1\\", L"w1\\a.txt", L"w1\\b.txt"}, w + L"w1\\*.txt", now, false, {{L"w1\\a.txt", Left}, {L"w1\\b.txt", Left}}},
        {"a question mark", {L"q1.txt"}, w + L"q?.txt", now, false, {{L"q1.txt", Left}}},
        {"two paths in one", {L"l1.zip", L"l2.zip"}, w + L"l1.zip" + nul + w + L"l2.zip", now, false, {{L"l1.zip", Left}, {L"l2.zip", Left}}},
        {"a relative path", {L"r1.zip"}, L"del\\r1.zip", now, false, {{L"r1.zip", Left}}},
        {"a path with ..", {L"u1\\", L"u1\\x.txt"}, w + L"u1\\..\\u1", now, false, {{L"u1\\x.txt", Left}}},
        {"the \\\\?\\ form", {L"v1.zip"}, L"\\\\?\\" + w + L"v1.zip", now, false, {{L"v1.zip", Left}}},
        {"the \\??\\ form", {L"v2.zip"}, L"\\??\\" + w + L"v2.zip", now, false, {{L"v2.zip", Left}}},
        {"a network path", {}, L"\\\\localhost\\share\\x.zip", now, false, {}},
        {"a missing file", {}, w + L"missing.zip", now, false, {}},
    };
    const std::wstring trash = TrashFolder();
    for (const auto& c : cases) {
        for (const auto& m : c.made) {
            if (m.back() == L'\\') CreateDirectoryW((w + m).c_str(), nullptr);
            else {
                const size_t cut = m.rfind(L'\\');
                if (cut != std::wstring::npos) CreateDirectoryW((w + m.substr(0, cut)).c_str(), nullptr);
                WriteFileBytes(w + m, "data");
            }
        }
        std::vector<JsValue> args{Str(c.path)};
        if (c.permanent.type != JsValue::Type::Undefined) args.push_back(c.permanent);
        auto r = Call(L"native_delfile", args);
        EXPECT_TRUE(r.exception.empty()) << c.what;
        EXPECT_EQ(r.result, JsValue::Bool(c.result)) << c.what << " gave " << r.result.Describe();
        for (const auto& [name, where] : c.after) {
            EXPECT_EQ(Exists(w + name), where == Left) << c.what << ": " << simtest::Utf8(name);
            if (!trash.empty() && where != Left) {
                EXPECT_EQ(Exists(trash + name), where == Trash) << c.what << ": " << simtest::Utf8(name) << " in the Recycle Bin";
            }
        }
    }

    // A file another program holds open: refused at once (no box of the shell's own waits for an
    // answer), and its folder stays.
    CreateDirectoryW((w + L"busy").c_str(), nullptr);
    WriteFileBytes(w + L"busy\\game.exe", "running");
    HANDLE held = CreateFileW((w + L"busy\\game.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Call(L"native_delfile", {Str(w + L"busy\\game.exe"), now}).result, JsValue::Bool(false));
    EXPECT_EQ(Call(L"native_delfile", {Str(w + L"busy\\"), now}).result, JsValue::Bool(false));
    EXPECT_TRUE(Exists(w + L"busy\\game.exe"));
    CloseHandle(held);
    EXPECT_EQ(Call(L"native_delfile", {Str(w + L"busy\\"), now}).result, JsValue::Bool(true));
    EXPECT_FALSE(Exists(w + L"busy"));
}

// The free bytes of the drive that holds a path, which need not exist yet; what a folder holds.
TEST_F(Bridge, DiskFreeAndFolderSize) {
    ULARGE_INTEGER avail{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(dir.c_str(), &avail, nullptr, nullptr));
    const double expected = static_cast<double>(avail.QuadPart);
    for (const std::wstring& p : {dir, dir + L"not\\made\\yet\\", dir + L"launcher.exe", dir.substr(0, 3), dir.substr(0, 2) + L"/"}) {
        auto r = Call(L"native_diskfree", {Str(p)});
        ASSERT_EQ(r.result.type, JsValue::Type::Double) << simtest::Utf8(p) << " gave " << r.result.Describe();
        // Others write to the same disk meanwhile.
        EXPECT_NEAR(r.result.d, expected, 1024.0 * 1024 * 1024) << simtest::Utf8(p);
    }

    const std::wstring f = dir + L"sizes\\";
    CreateDirectoryW(f.c_str(), nullptr);
    CreateDirectoryW((f + L"sub").c_str(), nullptr);
    WriteFileBytes(f + L"a.bin", std::string(1000, 'a'));
    WriteFileBytes(f + L"sub\\b.bin", std::string(234, 'b'));
    const struct { std::wstring fn, path; JsValue expect; } cases[] = {
        {L"native_foldersize", f, JsValue::Double(1234)},
        {L"native_foldersize", f + L"sub", JsValue::Double(234)},
        {L"native_foldersize", f + L"a.bin", JsValue::Double(1000)},
        {L"native_foldersize", f + L"missing\\", JsValue::Double(0)},
        {L"native_foldersize", f + L"*", JsValue::Undefined()},
        {L"native_foldersize", L"sizes", JsValue::Undefined()},
        {L"native_diskfree", L"\\\\localhost\\share\\", JsValue::Undefined()},
        {L"native_diskfree", L"relative\\dir", JsValue::Undefined()},
        {L"native_diskfree", f + L"a?", JsValue::Undefined()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Call(c.fn, {Str(c.path)}).result, c.expect) << simtest::Utf8(c.fn + L" " + c.path);
    EXPECT_EQ(Call(L"native_diskfree").result, JsValue::Undefined());
    EXPECT_EQ(Call(L"native_foldersize").result, JsValue::Undefined());
}

TEST_F(Bridge, RequestsCarryTypedEntriesThroughTheMainFrame) {
    uint64_t mark = l.driver.Mark();
    Call(L"native_system_cmd", {JsValue::Int(42)});
    Call(L"native_system_cmd");
    Call(L"native_md5");
    Call(L"native_md5", {Str(L"only-a-file")});
    Call(L"native_exec", {Str(L"x.exe"), Str(L"-a"), JsValue::Double(7.5)});
    Call(L"native_open_url", {Str(L"abc"), JsValue::Int(2)});
    ASSERT_TRUE(l.driver.WaitEvent("processMessage", [](const json& e) { return e.value("name", "") == "native_open_url"; },
                                   5000, mark));
    auto requests = Requests(mark);
    ASSERT_EQ(requests.size(), 3u) << "no argument, or a number for the command word, sends nothing";
    EXPECT_EQ(requests[0]["name"], "native_md5");
    EXPECT_EQ(requests[0]["args"], json::parse(R"([{"type":"string","value":"only-a-file"},{"type":"string","value":""},{"type":"string","value":""},{"type":"string","value":""}])"));
    EXPECT_EQ(requests[1]["args"], json::parse(R"([{"type":"string","value":"x.exe"},{"type":"string","value":"-a"},{"type":"int","value":0}])"));
    EXPECT_EQ(requests[2]["args"], json::parse(R"([{"type":"string","value":"abc"},{"type":"int","value":2}])"));
    for (auto& r : requests) EXPECT_TRUE(r.value("handled", false)) << r.dump();

    // A local frame inside the page has its own functions; its requests leave through the main frame.
    const auto frames = l.driver.Frames(l.browser);
    const auto main = std::find_if(frames.begin(), frames.end(), [](auto& f) { return f.main; });
    ASSERT_NE(main, frames.end());
    const int64_t local = l.driver.AddFrame(l.browser, common::FileUrlFromPath(dir + L"launcherui\\news.html"));
    mark = l.driver.Mark();
    EXPECT_TRUE(Call(L"native_system_cmd", {Str(L"no-such-command")}, local).handled);
    auto sent = l.driver.WaitEvent("processMessage", {}, 5000, mark);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->value("frame", int64_t(-1)), main->id);

    // Frames that are not the launcher's page get no functions: a remote one, a local page
    // elsewhere (a downloaded file), a folder that only begins like the page's, one reached
    // through an encoded "..".
    const std::wstring folder = common::FileUrlFromPath(dir);
    for (const std::wstring& url : {std::wstring(L"https://ads.example.com/frame.html"),
                                    std::wstring(L"file:///C:/users/me/Downloads/evil.html"), folder + L"evil.html",
                                    folder + L"launcherui2/news.html", folder + L"launcherui/%2e%2E/evil.html",
                                    folder + L"launcherui%2F..%2Fevil.html"}) {
        SCOPED_TRACE(simtest::Utf8(url));
        const int64_t other = l.driver.AddFrame(l.browser, url);
        auto keys = l.driver.GlobalKeys(l.browser, other);
        EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](auto& k) { return k.rfind(L"native_", 0) == 0; }), 0);
        EXPECT_FALSE(Call(L"native_getversion", {}, other).found);
    }
    // The page's own folder in another case is still its own.
    const int64_t upper = l.driver.AddFrame(l.browser, folder + L"LAUNCHERUI/News.html");
    EXPECT_TRUE(Call(L"native_getversion", {}, upper).found);

    // A request forged from any frame but the main one is ignored: a remote one, and one of
    // the page's own (the page's requests leave through the main frame).
    const int64_t remote = l.driver.AddFrame(l.browser, L"https://ads.example.com/frame.html");
    for (const int64_t from : {remote, local}) {
        mark = l.driver.Mark();
        l.driver.SendMessageFromFrame(l.browser, from, L"native_exec", {Str(dir + L"game.exe"), Str(L"forged"), JsValue::Int(0)});
        auto forged = l.driver.WaitEvent("processMessage", {}, 5000, mark);
        ASSERT_TRUE(forged);
        EXPECT_FALSE(forged->value("handled", true));
    }
    // The handler has returned: a program it started exists by now, and has written its
    // record once it is gone.
    EXPECT_TRUE(WaitUntil([&] { return ProcessesOf(dir + L"game.exe").empty(); }, 10000));
    EXPECT_EQ(Recorded(), "") << "a forged request must start nothing";
}

TEST_F(Bridge, RequestsTakeEffect) {
    Call(L"native_exec", {Str(dir + L"game.exe"), Str(L"--server 7 \"two words\""), JsValue::Int(0)});
    ASSERT_TRUE(WaitUntil([&] { return Recorded().find("game.exe") != std::string::npos; }, 10000));
    EXPECT_NE(Recorded().find("--server 7 \"two words\""), std::string::npos) << Recorded();

    WriteFileBytes(record, "");
    Call(L"native_open_url", {Str(L"abc"), JsValue::Int(1)});
    ASSERT_TRUE(WaitUntil([&] { return Recorded().find("Vormel.exe") != std::string::npos; }, 10000));
    EXPECT_NE(Recorded().find("-UYWJj"), std::string::npos) << Recorded();

    // The file manager is Windows' own, never an EXPLORER.EXE beside the launcher.
    WriteFileBytes(record, "");
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    const auto running = ProcessesNamed(L"explorer.exe");
    const uint64_t explored = l.driver.Mark();
    Call(L"native_explorefile", {Str(L"C:\\games\\say \"hi\".txt")});  // refused: the quote would end the argument
    Call(L"native_explorefile", {Str(L"C:\\游戏\\star fall\\game.exe")});
    DWORD started = 0;
    ASSERT_TRUE(WaitUntil([&] {
        for (DWORD pid : ProcessesNamed(L"explorer.exe"))
            if (std::find(running.begin(), running.end(), pid) == running.end()) started = pid;
        return started != 0;
    }, 10000));
    bool readable = true;
    std::wstring line;
    // A process that has just started may not have its parameters in place yet: read until it has.
    // (Under load the line's room was there before its text: zeros of the right length.)
    WaitUntil([&] {
        line = CommandLineOf(started, &readable);
        return (!line.empty() && line[0] != L'\0') || !readable;
    }, 5000);
    if (readable) {
        EXPECT_EQ(line, L"\"" + std::wstring(windows) + L"\\explorer.exe\" /e, /select, \"C:\\游戏\\star fall\\game.exe\"")
            << simtest::Utf8(line);
    } else {
        // The 32-bit build: the system's file manager is 64-bit; its command line is checked by
        // the 64-bit build, which runs the same launcher code.
        EXPECT_EQ(sizeof(void*), 4u) << "only a 32-bit test cannot read it";
    }
    if (HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, started)) {
        TerminateProcess(p, 0);
        CloseHandle(p);
    }
    // Both requests were handled, and whatever they started has ended and written its record.
    int handled = 0;
    ASSERT_TRUE(WaitUntil([&] {
        auto events = l.driver.Events(explored);
        handled = static_cast<int>(std::count_if(events.begin(), events.end(), [](const json& e) {
            return e.value("event", "") == "processMessage" && e.value("name", "") == "native_explorefile";
        }));
        return handled == 2;
    }, 10000)) << handled << " of the two requests handled";
    EXPECT_TRUE(WaitUntil([&] { return ProcessesOf(dir + L"EXPLORER.EXE").empty(); }, 10000));
    EXPECT_EQ(Recorded(), "") << "the launcher's folder holds no file manager";

    HWND w = l.Window();
    Call(L"native_system_cmd", {Str(L"Hideapp")});  // words match exactly
    Call(L"native_system_cmd", {Str(L"minwindows")});
    ASSERT_TRUE(WaitUntil([&] { return IsIconic(w) != FALSE; }, 5000));
    EXPECT_TRUE(IsWindowVisible(w));
    Call(L"native_system_cmd", {Str(L"hideapp")});
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(w); }, 5000));
    EXPECT_TRUE(l.process.Running()) << "hidden in the tray, not gone";
    Call(L"native_system_cmd", {Str(L"exitapp")});
    auto code = l.process.WaitExit(15000);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0u);
}

TEST_F(Bridge, WorkersReportToThePage) {
    const std::wstring folder = dir + L"测试\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteFileBytes(folder + L"a.bin", std::string(1024, 'a'));
    uint64_t mark = l.driver.Mark();
    Call(L"native_md5", {Str(folder + L"a.bin"), Str(L"g1"), Str(L"onMd5")});
    ASSERT_TRUE(WaitUntil([&] {
        auto s = l.ScriptsSince(mark);
        return std::any_of(s.begin(), s.end(), [](auto& c) { return c.find(L"\"code\":3") != std::wstring::npos; });
    }, 10000));
    std::wstring jsonName = folder + L"a.bin";
    for (size_t i = 0; (i = jsonName.find(L'\\', i)) != std::wstring::npos; i += 2) jsonName.insert(i, 1, L'\\');
    auto scripts = l.ScriptsSince(mark);
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], L"window.onMd5({\"code\":1,\"filename\":\"" + jsonName +
                              L"\",\"gid\":\"g1\",\"progress\":0,\"md5\":\"\",\"msg\":\"开始MD5效验\"})");
    EXPECT_EQ(scripts[1], L"window.onMd5({\"code\":3,\"filename\":\"" + jsonName +
                              L"\",\"gid\":\"g1\",\"progress\":100,\"md5\":\"C9A34CFC85D982698C6AC89F76071ABD\","
                              L"\"msg\":\"MD5效验完成\"})");

    // A small archive with a folder and an empty folder.
    static const unsigned char zip[] = {
        80,75,3,4,20,0,0,0,8,0,253,122,143,93,225,47,90,33,30,0,0,0,204,1,0,0,9,0,0,0,115,117,98,47,97,46,116,120,116,203,72,205,201,201,87,72,43,202,207,85,40,201,72,85,72,44,74,206,200,44,75,229,202,24,21,30,122,194,0,80,75,3,4,20,0,0,0,8,0,253,122,143,93,0,0,0,0,2,0,0,0,0,0,0,0,2,0,0,0,101,47,3,0,80,75,1,2,20,3,20,0,0,0,8,0,253,122,143,93,225,47,90,33,30,0,0,0,204,1,0,0,9,0,0,0,0,0,0,0,0,0,0,0,128,1,0,0,0,0,115,117,98,47,97,46,116,120,116,80,75,1,2,20,3,20,0,0,0,8,0,253,122,143,93,0,0,0,0,2,0,0,0,0,0,0,0,2,0,0,0,0,0,0,0,0,0,16,0,253,65,69,0,0,0,101,47,80,75,5,6,0,0,0,0,2,0,2,0,103,0,0,0,103,0,0,0,0,0};
    WriteFileBytes(dir + L"game.zip", std::string(reinterpret_cast<const char*>(zip), sizeof zip));
    mark = l.driver.Mark();
    Call(L"native_unzip", {Str(dir + L"game.zip"), Str(dir + L"out"), Str(L"onUnzip")});
    ASSERT_TRUE(WaitUntil([&] {
        auto s = l.ScriptsSince(mark);
        return std::any_of(s.begin(), s.end(), [](auto& c) {
            return c.find(L"\"code\":3") != std::wstring::npos || c.find(L"\"code\":500") != std::wstring::npos;
        });
    }, 15000));
    scripts = l.ScriptsSince(mark);
    ASSERT_GE(scripts.size(), 3u);
    EXPECT_NE(scripts.front().find(L"window.onUnzip({\"code\":1,"), std::wstring::npos) << simtest::Utf8(scripts.front());
    EXPECT_NE(scripts[1].find(L"\"code\":2,"), std::wstring::npos) << simtest::Utf8(scripts[1]);
    EXPECT_NE(scripts.back().find(L"\"code\":3,"), std::wstring::npos) << simtest::Utf8(scripts.back());
    EXPECT_NE(scripts.back().find(L"\"msg\":\"解压完成\""), std::wstring::npos);
    EXPECT_EQ(ReadFileBytes(dir + L"out\\sub\\a.txt").size(), 460u);
    EXPECT_EQ(GetFileAttributesW((dir + L"out\\e").c_str()), INVALID_FILE_ATTRIBUTES) << "empty folders are not made";

    // The optional entries reach the worker: a bound below the 460 bytes the archive declares.
    mark = l.driver.Mark();
    Call(L"native_unzip", {Str(dir + L"game.zip"), Str(dir + L"out_bound"), Str(L"onBound"), Str(L"100"),
                           Str(dir + L"out_bound.files")});
    ASSERT_TRUE(WaitUntil([&] {
        auto s = l.ScriptsSince(mark);
        return std::any_of(s.begin(), s.end(), [](auto& c) { return c.find(L"\"code\":500") != std::wstring::npos; });
    }, 15000));
    scripts = l.ScriptsSince(mark);
    EXPECT_NE(scripts.back().find(L"\"reason\":\"too-large\",\"total\":460,"), std::wstring::npos) << simtest::Utf8(scripts.back());
    EXPECT_EQ(GetFileAttributesW((dir + L"out_bound").c_str()), INVALID_FILE_ATTRIBUTES) << "nothing written";

    // So do the digests at the end: an archive that is not the one they name is refused.
    mark = l.driver.Mark();
    Call(L"native_unzip", {Str(dir + L"game.zip"), Str(dir + L"out_digest"), Str(L"onDigest"), Str(L""), Str(L""),
                           Str(L""), Str(L""), Str(std::wstring(32, L'0')), Str(L"")});
    ASSERT_TRUE(WaitUntil([&] {
        auto s = l.ScriptsSince(mark);
        return std::any_of(s.begin(), s.end(), [](auto& c) { return c.find(L"\"code\":500") != std::wstring::npos; });
    }, 15000));
    scripts = l.ScriptsSince(mark);
    EXPECT_NE(scripts.back().find(L"\"reason\":\"mismatch\""), std::wstring::npos) << simtest::Utf8(scripts.back());
    EXPECT_EQ(GetFileAttributesW((dir + L"out_digest").c_str()), INVALID_FILE_ATTRIBUTES) << "nothing kept";

    // The check of a game's files against the list its extraction wrote, and the rewrite of named
    // files only (a name the package lacks is refused).
    auto last = [&](uint64_t since) {
        std::wstring found;
        WaitUntil(
            [&] {
                for (auto& c : l.ScriptsSince(since))
                    if (c.find(L"\"code\":3") != std::wstring::npos || c.find(L"\"code\":500") != std::wstring::npos)
                        found = c;
                return !found.empty();
            },
            15000);
        return found;
    };
    mark = l.driver.Mark();
    Call(L"native_unzip",
         {Str(dir + L"game.zip"), Str(dir + L"listed"), Str(L"onListed"), Str(L""), Str(dir + L"listed.files")});
    ASSERT_NE(last(mark).find(L"\"code\":3"), std::wstring::npos);
    ASSERT_TRUE(DeleteFileW((dir + L"listed\\sub\\a.txt").c_str()));
    mark = l.driver.Mark();
    Call(L"native_verify", {Str(dir + L"listed\\"), Str(dir + L"listed.files"), Str(L"onVerify")});
    std::wstring report = last(mark);
    EXPECT_EQ(report.rfind(L"window.onVerify({\"code\":3,", 0), 0u) << simtest::Utf8(report);
    EXPECT_NE(report.find(L"\"files\":1,\"missing\":[\"sub\\\\a.txt\"],\"changed\":[]"), std::wstring::npos)
        << simtest::Utf8(report);
    mark = l.driver.Mark();
    Call(L"native_unzip", {Str(dir + L"game.zip"), Str(dir + L"listed"), Str(L"onRepair"), Str(L""), Str(L""), Str(L""),
                           Str(L""), Str(L""), Str(L""), Str(L"sub\\b.txt")});
    report = last(mark);
    EXPECT_NE(report.find(L"\"reason\":\"not-in-package\""), std::wstring::npos) << simtest::Utf8(report);
    mark = l.driver.Mark();
    Call(L"native_verify", {Str(dir + L"listed")});
    report = last(mark);
    EXPECT_NE(report.find(L"\"reason\":\"bad-path\""), std::wstring::npos)
        << "entries left out go empty: " << simtest::Utf8(report);
}

// A game's program runs when a process's program is that file, however the page spells its
// path; a file of the same name elsewhere, or a copy, is another program. Brought forward, its
// window is restored and in front.
TEST_F(Bridge, ARunningProgramIsFoundByItsFileAndBroughtForward) {
    const std::wstring game = dir + L"Game\\starfall.exe", copy = dir + L"Other\\starfall.exe";
    CreateDirectoryW((dir + L"Game").c_str(), nullptr);
    CreateDirectoryW((dir + L"Other").c_str(), nullptr);
    for (const auto& to : {game, copy}) ASSERT_TRUE(CopyFileW((TestBinFolder() + L"sleeper.exe").c_str(), to.c_str(), FALSE));
    const std::wstring linked = dir.substr(0, dir.size() - 1) + L"-linked\\";
    ASSERT_TRUE(LinkFolder(dir, linked));
    std::wstring zSpelling = L"Z:" + UnixSpelling(game);
    std::replace(zSpelling.begin(), zSpelling.end(), L'/', L'\\');
    auto running = [&](const std::wstring& path) { return Call(L"native_isrunning", {Str(path)}).result; };

    EXPECT_EQ(running(game), JsValue::Bool(false)) << "not started yet";
    ChildProcess process;
    ASSERT_TRUE(process.Start(game, {L"--window", L"--minimized"}));
    ASSERT_TRUE(WaitUntil([&] { return running(game) == JsValue::Bool(true); }, 10000));
    const struct { std::wstring path; bool runs; } cases[] = {
        {dir + L"GAME\\Starfall.EXE", true},
        {dir + L"Game\\.\\..\\Game\\starfall.exe", true},
        {linked + L"Game\\starfall.exe", true},
        {zSpelling, true},
        {copy, false},  // the same name and bytes, another file
        {dir + L"Game\\missing.exe", false},
        {dir + L"Game", false},
        {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(running(c.path), JsValue::Bool(c.runs)) << simtest::Utf8(c.path);
    EXPECT_EQ(Call(L"native_isrunning", {JsValue::Int(42)}).result, JsValue::Bool(false));
    EXPECT_EQ(Call(L"native_isrunning").result, JsValue::Undefined());

    // Its window, minimised behind the launcher, comes forward.
    HWND window = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (window = FindWindowW(L"STATIC", L"a game")) != nullptr; }, 10000));
    ASSERT_TRUE(IsIconic(window));
    const uint64_t mark = l.driver.Mark();
    Call(L"native_showrunning", {Str(linked + L"GAME\\starfall.exe")});
    auto request = l.driver.WaitEvent("processMessage", [](const json& e) { return e.value("name", "") == "native_showrunning"; },
                                      5000, mark);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->value("handled", false));
    EXPECT_TRUE(WaitUntil([&] { return !IsIconic(window) && GetForegroundWindow() == window; }, 10000))
        << "restored and in front";

    process.KillTree();
    EXPECT_TRUE(WaitUntil([&] { return running(game) == JsValue::Bool(false); }, 10000)) << "ended, it runs no more";
}

// A balloon is for a launcher hidden in the tray; a click on it shows the window and hands the
// page the game's id as a string. Requests and clicks reach the UI thread in the order sent, so a
// click that did nothing had its turn before the next one acts.
TEST_F(Bridge, ABalloonWhileHiddenLeadsBackToItsGame) {
    HWND w = l.Window();
    const DWORD pid = l.process.Pid();
    const uint64_t mark = l.driver.Mark();
    auto notify = [&](const std::wstring& text, const std::wstring& game) {
        const uint64_t sent = l.driver.Mark();
        Call(L"native_notify", {Str(L"下载完成"), Str(text), Str(game)});
        auto r = l.driver.WaitEvent("processMessage", [](const json& e) { return e.value("name", "") == "native_notify"; },
                                    5000, sent);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->value("handled", false));
    };
    auto hide = [&] {
        Call(L"native_system_cmd", {Str(L"hideapp")});
        ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(w); }, 5000));
    };
    auto clicked = [&] {
        std::vector<std::wstring> out;
        for (auto& s : l.ScriptsSince(mark))
            if (s.find(L"NotifyClicked") != std::wstring::npos) out.push_back(s);
        return out;
    };

    notify(L"星落之境 下载完成", L"shown-window");  // the window is in view: no balloon
    hide();
    BalloonClick(pid);
    // Refused: an id of another form, an empty text.
    for (const wchar_t* bad : {L"../x", L"a\")+alert(1)+(\"", L"星落", L"a b"}) notify(L"星落之境 下载失败", bad);
    notify(L"", L"empty-text");
    BalloonClick(pid);
    notify(std::wstring(300, L'星') + L"\xD83D\xDE00", L"star_fall-2");  // cut to the field
    BalloonClick(pid);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(w) != FALSE; }, 5000)) << "shown by the click";
    ASSERT_TRUE(WaitUntil([&] { return !clicked().empty(); }, 5000));
    EXPECT_EQ(clicked(), std::vector<std::wstring>{L"window.NotifyClicked(\"star_fall-2\")"});

    // Without a game the click only shows the window; a balloon is clicked once.
    hide();
    notify(L"有可用更新", L"");
    BalloonClick(pid);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(w) != FALSE; }, 5000));
    hide();
    BalloonClick(pid);
    notify(L"星落之境 下载完成", L"last");
    BalloonClick(pid);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(w) != FALSE; }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return clicked().size() == 2; }, 5000));
    EXPECT_EQ(clicked().back(), L"window.NotifyClicked(\"last\")");
}

namespace {

struct DialogSearch {
    DWORD pid;
    HWND owner;
    HWND found;
};

BOOL CALLBACK FindDialog(HWND h, LPARAM l) {
    auto* s = reinterpret_cast<DialogSearch*>(l);
    DWORD pid = 0;
    wchar_t cls[16];
    GetWindowThreadProcessId(h, &pid);
    if (pid != s->pid || GetWindow(h, GW_OWNER) != s->owner || !IsWindowVisible(h) || !GetClassNameW(h, cls, 16) ||
        wcscmp(cls, L"#32770") != 0)
        return TRUE;
    s->found = h;
    return FALSE;
}

// The dialog the launcher shows over its window.
HWND OwnedDialog(DWORD pid, HWND owner) {
    DialogSearch s{pid, owner, nullptr};
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

std::wstring WindowText(HWND h) {
    wchar_t text[256] = L"";
    GetWindowTextW(h, text, 256);
    return text;
}

// What a shortcut file says: its target, arguments and icon.
struct Shortcut {
    std::wstring target, arguments, icon;
};
bool ReadShortcut(const std::wstring& path, Shortcut& out) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    bool ok = false;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
                wchar_t text[MAX_PATH * 2] = L"";
                int index = 0;
                link->GetPath(text, MAX_PATH * 2, nullptr, 0);
                out.target = text;
                link->GetArguments(text, MAX_PATH * 2);
                out.arguments = text;
                link->GetIconLocation(text, MAX_PATH * 2, &index);
                out.icon = text;
                ok = true;
            }
            file->Release();
        }
        link->Release();
    }
    CoUninitialize();
    return ok;
}

} // namespace

// The folder dialog comes up over the launcher's window at the folder the page names; the page's
// callback gets the folder chosen, or nothing when the dialog is cancelled. A second ask while
// one is up chooses nothing.
TEST_F(Bridge, TheFolderDialogAnswersTheFolderChosenOrNothing) {
    const std::wstring lib = dir + L"游戏库";
    CreateDirectoryW(lib.c_str(), nullptr);
    HWND window = l.Window();
    ASSERT_TRUE(window);
    std::wstring jsonLib = lib;
    for (size_t i = 0; (i = jsonLib.find(L'\\', i)) != std::wstring::npos; i += 2) jsonLib.insert(i, 1, L'\\');
    auto told = [&](uint64_t mark, const std::wstring& script) {
        return WaitUntil(
            [&] {
                auto s = l.ScriptsSince(mark);
                return std::find(s.begin(), s.end(), script) != s.end();
            },
            10000);
    };

    const struct {
        const char* what;
        UINT command;
        std::wstring answer;
    } cases[] = {
        {"chosen", IDOK, L"window.onFolder({\"path\":\"" + jsonLib + L"\"})"},
        {"cancelled", IDCANCEL, L"window.onFolder({})"},
    };
    for (const auto& c : cases) {
        const uint64_t mark = l.driver.Mark();
        Call(L"native_choosefolder", {Str(L"onFolder"), Str(lib + L"\\"), Str(L"选择游戏库文件夹")});
        HWND dialog = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (dialog = OwnedDialog(l.process.Pid(), window)) != nullptr; }, 10000))
            << c.what;
        EXPECT_EQ(WindowText(dialog), L"选择游戏库文件夹");
        EXPECT_FALSE(IsWindowEnabled(window)) << "modal to the launcher's window";
        if (c.command == IDOK) {
            Call(L"native_choosefolder", {Str(L"onSecond"), Str(L""), Str(L"")});
            EXPECT_TRUE(told(mark, L"window.onSecond({})")) << "a second ask while one is up";
        }
        // The folder typed into the name field, as a player may, then the button.
        if (c.command == IDOK)
            SendMessageW(GetDlgItem(dialog, 1152), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lib.c_str()));
        PostMessageW(GetDlgItem(dialog, c.command), BM_CLICK, 0, 0);
        EXPECT_TRUE(told(mark, c.answer)) << c.what;
        EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(window) && !OwnedDialog(l.process.Pid(), window); }, 5000));
    }
    // Without a callback there is nothing to answer to: no dialog.
    const uint64_t mark = l.driver.Mark();
    Call(L"native_choosefolder", {Str(L"")});
    Call(L"native_getversion");  // a round trip after it
    EXPECT_TRUE(l.driver.WaitEvent(
        "processMessage", [](const json& e) { return e.value("name", "") == "native_choosefolder"; }, 5000, mark));
    EXPECT_FALSE(OwnedDialog(l.process.Pid(), window));
    EXPECT_TRUE(l.ScriptsSince(mark).empty());
}

// A game's shortcut on the desktop starts the launcher with the game's id; the id is checked and
// the name loses what a file name may not hold.
TEST_F(Bridge, AShortcutStartsTheLauncherWithTheGame) {
    const std::wstring desktop = ExcludeTrailingBackslash(GetSpecialFolderPath(CSIDL_DESKTOPDIRECTORY));
    const std::wstring exe = dir + L"game.exe";
    const struct {
        const char* what;
        std::vector<JsValue> args;
        std::wstring file;
        std::wstring icon;
    } cases[] = {
        {"with the game's icon", {Str(L"star-fall_2"), Str(L"星落：重制版"), Str(exe)}, L"星落：重制版.lnk", exe},
        {"path characters in the name",
         {Str(L"neon"), Str(L"..\\霓虹/街区:DX?")},
         L"霓虹 街区 DX.lnk",
         dir + L"launcher.exe"},
        {"an icon that does not exist",
         {Str(L"farm"), Str(L"云端农场"), Str(dir + L"missing.exe")},
         L"云端农场.lnk",
         dir + L"launcher.exe"},
        {"a name of nothing but dots", {Str(L"dots"), Str(L"...")}, L"dots.lnk", dir + L"launcher.exe"},
    };
    for (const auto& c : cases) {
        const std::wstring path = desktop + L"\\" + c.file;
        DeleteFileW(path.c_str());
        EXPECT_EQ(Call(L"native_shortcut", c.args).result, Str(path)) << c.what;
        Shortcut s;
        ASSERT_TRUE(ReadShortcut(path, s)) << c.what;
        EXPECT_EQ(s.target, dir + L"launcher.exe") << c.what;
        EXPECT_EQ(s.arguments, L"--lumiq-play=" + c.args[0].s) << c.what;
        EXPECT_EQ(s.icon, c.icon) << c.what;
        DeleteFileW(path.c_str());
    }
    // Refused: an id that is not one, arguments that are not strings, too few.
    const std::vector<std::vector<JsValue>> refused = {
        {Str(L"../x"), Str(L"x")},    {Str(L"a b"), Str(L"x")},        {Str(L""), Str(L"x")}, {Str(L"星落"), Str(L"x")},
        {JsValue::Int(1), Str(L"x")}, {Str(L"neon"), JsValue::Int(1)}, {Str(L"neon")},        {},
    };
    for (const auto& args : refused) EXPECT_EQ(Call(L"native_shortcut", args).result, JsValue::Undefined());
    EXPECT_EQ(GetFileAttributesW((desktop + L"\\x.lnk").c_str()), INVALID_FILE_ATTRIBUTES);
}
