#include "tests/win/workers_support.h"

#include <gtest/gtest.h>

#include <mutex>

#include "launcher/pagecallback.h"
#include "ui/classes.h"

namespace workers_test {
namespace {

std::mutex g_lock;
std::vector<Report> g_reports;
std::function<void(const Report&)> g_hook;

void Record(const std::wstring& script) {
    Report r;
    r.script = script;
    // "window.<fun>(<json>)"
    const auto open = script.find(L'(');
    if (script.rfind(L"window.", 0) == 0 && open != std::wstring::npos && script.back() == L')') {
        r.fun = script.substr(7, open - 7);
        r.json = nlohmann::json::parse(Utf8(script.substr(open + 1, script.size() - open - 2)), nullptr, false);
    }
    std::function<void(const Report&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_reports.push_back(r);
        hook = g_hook;
    }
    if (hook) hook(r);
}

} // namespace

PageRecorder::PageRecorder() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_reports.clear();
    g_hook = nullptr;
    SetPageScriptSinkForTests(&Record);
}

PageRecorder::~PageRecorder() {
    SetPageScriptSinkForTests(nullptr);
    std::lock_guard<std::mutex> lock(g_lock);
    g_hook = nullptr;
}

std::vector<Report> PageRecorder::For(const std::wstring& fun) const {
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<Report> out;
    for (const auto& r : g_reports)
        if (r.fun == fun) out.push_back(r);
    return out;
}

void PageRecorder::SetHook(std::function<void(const Report&)> hook) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_hook = std::move(hook);
}

bool RunToEnd(ui::TThread* worker, DWORD timeoutMs) {
    // The worker frees itself, so wait on a handle of our own.
    HANDLE h = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), worker->Handle(), GetCurrentProcess(), &h, SYNCHRONIZE, FALSE, 0))
        return false;
    worker->Start();
    const bool ended = WaitForSingleObject(h, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::wstring WorkPath(const std::wstring& name) {
    wchar_t buf[MAX_PATH * 2];
    const DWORD n = GetFullPathNameW(name.c_str(), MAX_PATH * 2, buf, nullptr);
    return std::wstring(buf, n);
}

std::string ReadFileBytes(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    std::string data;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) data.append(buf, got);
    CloseHandle(f);
    return data;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<int> Codes(const std::vector<Report>& reports) {
    std::vector<int> codes;
    for (const auto& r : reports) codes.push_back(r.json.is_object() ? r.code() : -1);
    return codes;
}

} // namespace workers_test

int wmain(int argc, wchar_t** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
