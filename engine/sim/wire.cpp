#include "engine/sim/wire.h"

#include <vector>

namespace sim {

std::string ToUtf8(const std::wstring& s) {
    if (s.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring FromUtf8(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(n > 0 ? n : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::wstring JsonWString(const json& j, const char* key, const std::wstring& fallback) {
    if (!j.is_object()) return fallback;
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return fallback;
    return FromUtf8(it->get<std::string>());
}

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json ListToJson(const ICefListValue& list) {
    json out = json::array();
    for (size_t i = 0; i < list.GetSize(); ++i) {
        switch (list.GetType(i)) {
        case VTYPE_STRING: out.push_back({{"type", "string"}, {"value", ToUtf8(list.GetString(i))}}); break;
        case VTYPE_INT: out.push_back({{"type", "int"}, {"value", list.GetInt(i)}}); break;
        case VTYPE_DOUBLE: out.push_back({{"type", "double"}, {"value", list.GetDouble(i)}}); break;
        case VTYPE_BOOL: out.push_back({{"type", "bool"}, {"value", list.GetBool(i)}}); break;
        default: out.push_back({{"type", "null"}}); break;
        }
    }
    return out;
}

void JsonToList(const json& j, ICefListValue& list) {
    list.SetSize(0);
    if (!j.is_array()) return;
    size_t i = 0;
    for (const auto& e : j) {
        std::string type = e.is_object() && e.contains("type") && e["type"].is_string() ? e["type"].get<std::string>() : "null";
        const json v = e.is_object() && e.contains("value") ? e["value"] : json();
        if (type == "string" && v.is_string()) list.SetString(i, FromUtf8(v.get<std::string>()));
        else if (type == "int" && v.is_number_integer()) list.SetInt(i, v.get<int>());
        else if (type == "double" && v.is_number()) list.SetDouble(i, v.get<double>());
        else if (type == "bool" && v.is_boolean()) list.SetBool(i, v.get<bool>());
        else list.SetNull(i);
        ++i;
    }
}

// ---------------------------------------------------------------------------------------

PipeEnd::PipeEnd(HANDLE pipe)
    : pipe_(pipe), readEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      writeEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

PipeEnd::~PipeEnd() {
    Close();
    CloseHandle(readEvent_);
    CloseHandle(writeEvent_);
}

void PipeEnd::Close() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
}

namespace {
// Waits for an overlapped operation; cancels it when stop (or extra) fires or time runs out.
bool Finish(HANDLE pipe, OVERLAPPED& ov, HANDLE stop, HANDLE extra, DWORD timeoutMs, DWORD& transferred) {
    HANDLE handles[3] = {ov.hEvent};
    DWORD count = 1;
    if (stop) handles[count++] = stop;
    if (extra) handles[count++] = extra;
    DWORD w = WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    if (w != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &ov);
        GetOverlappedResult(pipe, &ov, &transferred, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &ov, &transferred, FALSE) != FALSE;
}
} // namespace

bool PipeEnd::Accept(HANDLE stop, HANDLE extra, DWORD timeoutMs) {
    OVERLAPPED ov{};
    ov.hEvent = readEvent_;
    ResetEvent(readEvent_);
    if (ConnectNamedPipe(pipe_, &ov)) return true;
    DWORD e = GetLastError();
    if (e == ERROR_PIPE_CONNECTED) return true;
    if (e != ERROR_IO_PENDING) return false;
    DWORD ignored = 0;
    return Finish(pipe_, ov, stop, extra, timeoutMs, ignored);
}

namespace {
// Moves size bytes through the pipe in as many overlapped calls as it takes (a call may move
// fewer); false once a call fails or moves nothing, or stop fires or time runs out meanwhile.
template <class Byte, class Call>
bool TransferAll(HANDLE pipe, HANDLE event, Byte* p, DWORD size, HANDLE stop, DWORD timeoutMs, const Call& call) {
    while (size > 0) {
        OVERLAPPED ov{};
        ov.hEvent = event;
        ResetEvent(event);
        DWORD moved = 0;
        if (!call(p, size, &moved, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) return false;
            if (!Finish(pipe, ov, stop, nullptr, timeoutMs, moved)) return false;
        } else if (!GetOverlappedResult(pipe, &ov, &moved, FALSE)) {
            return false;
        }
        if (moved == 0) return false;
        p += moved;
        size -= moved;
    }
    return true;
}
} // namespace

bool PipeEnd::ReadExact(void* data, DWORD size, HANDLE stop) {
    return TransferAll(pipe_, readEvent_, static_cast<char*>(data), size, stop, INFINITE,
                       [this](char* p, DWORD n, DWORD* got, OVERLAPPED* ov) {
                           return ReadFile(pipe_, p, n, got, ov) != FALSE;
                       });
}

bool PipeEnd::WriteAll(const void* data, DWORD size, DWORD timeoutMs) {
    return TransferAll(pipe_, writeEvent_, static_cast<const char*>(data), size, nullptr, timeoutMs,
                       [this](const char* p, DWORD n, DWORD* put, OVERLAPPED* ov) {
                           return WriteFile(pipe_, p, n, put, ov) != FALSE;
                       });
}

bool PipeEnd::ReadFrame(json& out, HANDLE stop) {
    uint32_t length = 0;
    if (!ReadExact(&length, sizeof(length), stop)) return false;
    if (length > kMaxMessage) return false;
    std::string text(length, '\0');
    if (length && !ReadExact(text.data(), length, stop)) return false;
    out = json::parse(text, nullptr, false);
    return !out.is_discarded();
}

bool PipeEnd::WriteFrame(const json& j, DWORD timeoutMs) {
    std::string text = Dump(j);
    if (text.size() > kMaxMessage) return false;
    std::string frame(sizeof(uint32_t), '\0');
    uint32_t length = static_cast<uint32_t>(text.size());
    memcpy(frame.data(), &length, sizeof(length));
    frame += text;
    return WriteAll(frame.data(), static_cast<DWORD>(frame.size()), timeoutMs);
}

bool PipeEnd::ReadLine(std::string& out, HANDLE stop) {
    for (;;) {
        size_t nl = lineBuffer_.find('\n');
        if (nl != std::string::npos) {
            out = lineBuffer_.substr(0, nl);
            lineBuffer_.erase(0, nl + 1);
            if (!out.empty() && out.back() == '\r') out.pop_back();
            return true;
        }
        if (lineBuffer_.size() > kMaxMessage) return false;
        char chunk[4096];
        OVERLAPPED ov{};
        ov.hEvent = readEvent_;
        ResetEvent(readEvent_);
        DWORD got = 0;
        if (!ReadFile(pipe_, chunk, sizeof(chunk), &got, &ov)) {
            DWORD e = GetLastError();
            if (e == ERROR_MORE_DATA) {
                GetOverlappedResult(pipe_, &ov, &got, FALSE);
            } else {
                if (e != ERROR_IO_PENDING) return false;
                if (!Finish(pipe_, ov, stop, nullptr, INFINITE, got)) return false;
            }
        } else if (!GetOverlappedResult(pipe_, &ov, &got, FALSE)) {
            return false;
        }
        if (got == 0) return false;
        lineBuffer_.append(chunk, got);
    }
}

bool PipeEnd::WriteLine(const std::string& line, DWORD timeoutMs) {
    std::string text = line + "\n";
    return WriteAll(text.data(), static_cast<DWORD>(text.size()), timeoutMs);
}

HANDLE OpenPipeClient(const std::wstring& name, DWORD timeoutMs) {
    std::wstring path = L"\\\\.\\pipe\\" + name;
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        if (GetTickCount64() >= deadline) return INVALID_HANDLE_VALUE;
        if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(path.c_str(), 100);
        else Sleep(20);
    }
}

int64_t MonotonicMicros() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<int64_t>(now.QuadPart / frequency * 1000000 + now.QuadPart % frequency * 1000000 / frequency);
}

} // namespace sim
