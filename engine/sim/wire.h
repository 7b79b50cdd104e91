// What crosses the simulated engine's pipes: UTF-8 JSON, framed by length between the browser
// process and its renderers, by newline on the driver pipe. All pipes are overlapped, so one
// thread may read while another writes, and every wait can be cut short by a stop event.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/cef.h"

namespace sim {

using json = nlohmann::json;

std::string ToUtf8(const std::wstring& s);
std::wstring FromUtf8(const std::string& s);
std::wstring JsonWString(const json& j, const char* key, const std::wstring& fallback = L"");
std::string Dump(const json& j);  // never throws: invalid text becomes U+FFFD

// Typed list entries as [{"type":"string","value":"x"}, {"type":"int","value":1}, ...].
json ListToJson(const ICefListValue& list);
void JsonToList(const json& j, ICefListValue& list);

// One end of a pipe opened with FILE_FLAG_OVERLAPPED. Not thread-safe per direction:
// one reader and one writer at a time.
class PipeEnd {
public:
    explicit PipeEnd(HANDLE pipe = INVALID_HANDLE_VALUE);
    ~PipeEnd();
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;

    HANDLE Handle() const { return pipe_; }
    void Attach(HANDLE pipe) {
        Close();
        pipe_ = pipe;
    }
    void Close();

    // Server side: waits for the client. extra (may be null) also ends the wait, e.g. the
    // client's process handle; false on timeout, stop or extra.
    bool Accept(HANDLE stop, HANDLE extra, DWORD timeoutMs);

    bool ReadFrame(json& out, HANDLE stop);       // length-prefixed; false at the end
    bool WriteFrame(const json& j, DWORD timeoutMs = 10000);
    bool ReadLine(std::string& out, HANDLE stop);  // newline-delimited
    bool WriteLine(const std::string& line, DWORD timeoutMs = 10000);

    static constexpr uint32_t kMaxMessage = 64u << 20;

private:
    bool ReadExact(void* data, DWORD size, HANDLE stop);
    bool WriteAll(const void* data, DWORD size, DWORD timeoutMs);

    HANDLE pipe_;
    HANDLE readEvent_, writeEvent_;
    std::string lineBuffer_;
};

// Client side: opens \\.\pipe\name, retrying while the server is not there yet.
HANDLE OpenPipeClient(const std::wstring& name, DWORD timeoutMs);

// Microseconds on the QueryPerformanceCounter clock: monotonic, comparable across threads.
int64_t MonotonicMicros();

} // namespace sim
