// The launcher on the real engine's backend, where its start-up must fail cleanly: the
// engine's library missing, not the engine's, or of another version. Each ends with one
// message naming the problem, no window and exit code 0.
#include <gtest/gtest.h>

#include "launcher_support.h"
#include "support/process.h"

namespace {

struct Case {
    const char* name;
    const wchar_t* libcef;  // what Bin\libcef.dll is: nullptr for none, else a file of the test folder
    const wchar_t* expected;
};

TEST(RealEngineStart, UnusableEngineFilesEndWithAMessageAndNoWindow) {
    const Case cases[] = {
        {"missing", nullptr, L"libcef.dll was not found"},
        {"not the engine's library", L"7z.dll", L"is not the engine's library"},
        {"another version", L"libcef_oldversion.dll", L"wrong version"},
    };
    const std::wstring bin = lt::TestBinFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring dir = lt::MakeAppFolder();
        CopyFileW((bin + L"launcher_cef.exe").c_str(), (dir + L"launcher.exe").c_str(), FALSE);
        DeleteFileW((dir + L"Bin\\libcef.dll").c_str());
        if (c.libcef) {
            ASSERT_TRUE(CopyFileW((bin + c.libcef).c_str(), (dir + L"Bin\\libcef.dll").c_str(), FALSE));
        }

        simtest::ChildProcess p;
        ASSERT_TRUE(p.Start(dir + L"launcher.exe"));
        auto box = simtest::WaitMessageBox(p.Pid(), 20000);
        ASSERT_TRUE(box);
        EXPECT_NE(box->text.find(c.expected), std::wstring::npos) << simtest::Utf8(box->text);
        EXPECT_FALSE(lt::MainWindow(p.Pid()));
        simtest::DismissMessageBox(box->hwnd);
        auto code = p.WaitExit(10000);
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 0u);
        lt::RemoveTree(dir);
    }
}

} // namespace
