// Shared helpers of the worker tests: a recorder in place of the page, and running one worker
// to its end.
#pragma once
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/classes.h"

namespace workers_test {

struct Report {
    std::wstring script;   // exactly as the page would run it
    std::wstring fun;      // the callback name
    nlohmann::json json;   // the argument, parsed
    int code() const { return json.at("code").get<int>(); }
    long long progress() const { return json.at("progress").get<long long>(); }
};

// Installs the recorder as the page for the lifetime of the object and clears what it saw.
class PageRecorder {
public:
    PageRecorder();
    ~PageRecorder();
    // Reports for one callback name, in arrival order.
    std::vector<Report> For(const std::wstring& fun) const;
    // Runs on the reporting worker's thread for every report, after it has been recorded.
    void SetHook(std::function<void(const Report&)> hook);
};

// Starts the worker (created suspended by its constructor) and waits until its thread has
// ended. False when it did not end in time.
bool RunToEnd(ui::TThread* worker, DWORD timeoutMs = 120000);

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);
// Full path of a name in the tests' working folder, where the fixtures are.
std::wstring WorkPath(const std::wstring& name);
std::string ReadFileBytes(const std::wstring& path);  // empty when missing
bool Exists(const std::wstring& path);
// The codes of a run in order, e.g. {1, 2, 2, 3}.
std::vector<int> Codes(const std::vector<Report>& reports);

} // namespace workers_test
