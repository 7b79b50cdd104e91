/*
 * Sends each test action to the driver as one line of JSON over a named pipe and turns the reply
 * into the structs the tests use. The public calls build a request with an "op" field and pass it
 * to Request, which numbers it, writes it with WriteLine and takes lines from ReadLine until the
 * matching number comes back. Connect has to succeed first, and a lost exchange closes the pipe,
 * so the caller must connect again. The pipe, its event, the receive buffer and the counter are
 * shared without a lock, so one driver serves one request at a time. Text is UTF-16 on the test
 * side and UTF-8 on the wire.
 */
#include "tests/win/support/sim_driver.h"

#include <sstream>

namespace simtest {

// Converts in two passes: the first call only measures, the second fills. The length is passed
// explicitly, so embedded nulls survive and no terminator is counted; L"é" gives n = 2. Empty
// input returns early because the API fails on a length of 0.
std::string Utf8(const std::wstring& s) {
    if (s.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The reverse of Utf8, with the same two passes. Malformed bytes do not fail: with flags 0 they
// become replacement characters. A four-byte UTF-8 sequence gives n = 2, a surrogate pair.
std::wstring Wide(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::wstring WField(const json& j, const char* key) {
    // The contains test must come before the lookup, because operator[] on a const json requires
    // the key to exist. A field of another type also gives an empty string instead of throwing.
    if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return L"";
    return Wide(j[key].get<std::string>());
}

// ---------------------------------------------------------------------------------------

json JsValue::ToJson() const {
    // Undefined and Function share the default branch, so a function value is sent as undefined
    // even though FromJson can receive one.
    switch (type) {
    case Type::Null: return {{"type", "null"}};
    case Type::Bool: return {{"type", "bool"}, {"value", b}};
    case Type::Int: return {{"type", "int"}, {"value", i}};
    case Type::Double: return {{"type", "double"}, {"value", d}};
    case Type::String: return {{"type", "string"}, {"value", Utf8(s)}};
    case Type::Object: return {{"type", "object"}};
    default: return {{"type", "undefined"}};
    }
}

JsValue JsValue::FromJson(const json& j) {
    // Anything that is not an object, has no type or has an unknown type ends up as Undefined, the
    // default of JsValue. Call relies on this when a reply has no result.
    std::string t = j.is_object() ? j.value("type", "undefined") : "undefined";
    JsValue v;
    if (t == "null") v.type = Type::Null;
    else if (t == "bool") v = Bool(j.value("value", false));
    else if (t == "int") v = Int(j.value("value", int64_t(0)));
    else if (t == "double") v = Double(j.value("value", 0.0));
    else if (t == "string") v = String(WField(j, "value"));
    else if (t == "object") v.type = Type::Object;
    else if (t == "function") {
        v.type = Type::Function;
        // The name shares the field that holds a string's text; the type tells the two apart.
        v.s = WField(j, "name");
    }
    return v;
}

std::string JsValue::Describe() const {
    std::ostringstream o;
    switch (type) {
    case Type::Undefined: return "undefined";
    case Type::Null: return "null";
    case Type::Bool: return b ? "bool:true" : "bool:false";
    case Type::Int: o << "int:" << i; return o.str();
    // The stream prints six significant digits, so 0.1234567 shows as 0.123457, and two doubles
    // that compare unequal can read the same in a message.
    case Type::Double: o << "double:" << d; return o.str();
    case Type::String: return "string:" + Utf8(s);
    case Type::Object: return "object";
    case Type::Function: return "function:" + Utf8(s);
    }
    return "?";
}

// Types are compared first, so Int(1) and Double(1.0) are not equal. After that only the field
// belonging to the type counts.
bool JsValue::operator==(const JsValue& o) const {
    if (type != o.type) return false;
    switch (type) {
    case Type::Bool: return b == o.b;
    case Type::Int: return i == o.i;
    case Type::Double: return d == o.d;
    case Type::String:
    case Type::Function: return s == o.s;
    // Undefined, null and object carry no payload here, so two objects are equal whatever they
    // held in the page.
    default: return true;
    }
}

// ---------------------------------------------------------------------------------------

SimDriver::~SimDriver() {
    // No operation is pending at this point, since WriteLine and ReadLine each wait for their own
    // to finish or be cancelled before returning. The event can therefore be closed after the
    // pipe.
    Disconnect();
    if (event_) CloseHandle(event_);
}

// Tries to open the pipe until it succeeds, the time is up or process has exited. Failure is
// reported by false, not by DriverError. An earlier connection is dropped first, while the event
// and the request counter carry over to the new one.
bool SimDriver::Connect(DWORD pid, const std::wstring& name, DWORD timeoutMs, HANDLE process) {
    Disconnect();
    // Manual reset, so the signal is still there for GetOverlappedResult after WaitForSingleObject
    // has seen it.
    if (!event_) event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::wstring path = L"\\\\.\\pipe\\" + name + L"." + std::to_wstring(pid);
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        // Overlapped mode is what lets reads and writes be given a time limit and cancelled.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            pipe_ = h;
            // Bytes left from an earlier connection would otherwise be taken for the start of the
            // first reply.
            buffer_.clear();
            return true;
        }
        // Checked after the attempt, so a timeoutMs of 0 still tries once.
        if (GetTickCount64() >= deadline) return false;
        if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return false;
        // A busy pipe exists but has no free instance, so it can be waited for. WaitNamedPipeW
        // returns at once when the pipe does not exist yet, which is why that case sleeps instead
        // of spinning.
        if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(path.c_str(), 100);
        else Sleep(25);
    }
}

// May be called repeatedly. The buffer is left alone here; Connect empties it.
void SimDriver::Disconnect() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
}

// Sends the line and its newline as one write and waits at most timeoutMs. The text must hold no
// raw newline, which would split it in two; dump() without indentation escapes those inside
// strings.
bool SimDriver::WriteLine(const std::string& line, DWORD timeoutMs) {
    std::string text = line + "\n";
    OVERLAPPED ov{};
    ov.hEvent = event_;
    ResetEvent(event_);
    DWORD put = 0;
    if (!WriteFile(pipe_, text.data(), static_cast<DWORD>(text.size()), &put, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING) return false;
        if (WaitForSingleObject(event_, timeoutMs) != WAIT_OBJECT_0) {
            CancelIoEx(pipe_, &ov);
            // Waits for the cancelled write to finish, because the system may use ov and text,
            // both local, until then.
            GetOverlappedResult(pipe_, &ov, &put, TRUE);
            return false;
        }
    }
    // Reached both when the write completed at once and when it was pending. A partial write
    // counts as failure.
    return GetOverlappedResult(pipe_, &ov, &put, FALSE) && put == text.size();
}

// Returns the next line without its newline, reading in chunks and keeping the surplus for the
// next call. If "a\nb\nc" arrives, this call gives "a", the next gives "b" without reading, and
// the one after waits for the rest of "c". The time limit covers the whole line, not each chunk.
bool SimDriver::ReadLine(std::string& line, DWORD timeoutMs) {
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        char chunk[8192];
        OVERLAPPED ov{};
        ov.hEvent = event_;
        ResetEvent(event_);
        DWORD got = 0;
        if (!ReadFile(pipe_, chunk, sizeof(chunk), &got, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) return false;
            // The check above guarantees deadline > now, so the subtraction cannot wrap, and the
            // result is never more than timeoutMs.
            if (WaitForSingleObject(event_, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) {
                CancelIoEx(pipe_, &ov);
                // As in WriteLine, chunk and ov must outlive the cancelled read.
                GetOverlappedResult(pipe_, &ov, &got, TRUE);
                return false;
            }
        }
        if (!GetOverlappedResult(pipe_, &ov, &got, FALSE) || got == 0) return false;
        buffer_.append(chunk, got);
    }
}

// Takes the request by value because it adds the id. Returns only a reply whose id matches and
// whose "ok" is true; otherwise it throws.
json SimDriver::Request(json request, DWORD timeoutMs) {
    if (pipe_ == INVALID_HANDLE_VALUE) throw DriverError("the driver is not connected");
    int64_t id = nextId_++;
    request["id"] = id;
    std::string op = request.value("op", "");
    if (!WriteLine(request.dump(), timeoutMs)) {
        // Part of the line may already be in the pipe, so the next request could not start
        // cleanly.
        Disconnect();
        throw DriverError("driver request '" + op + "' could not be sent");
    }
    std::string line;
    for (;;) {
        if (!ReadLine(line, timeoutMs)) {
            // A late reply would desynchronise the stream: start afresh next time.
            Disconnect();
            throw DriverError("no reply to driver request '" + op + "'");
        }
        // This form of parse returns a discarded value on bad input instead of throwing its own
        // exception type.
        json reply = json::parse(line, nullptr, false);
        if (reply.is_discarded()) throw DriverError("unreadable reply to '" + op + "'");
        // Replies to other requests are skipped. A reply without an id reads as -1, which cannot
        // match because ids start at 1. Each further line gets the full timeoutMs again.
        if (reply.value("id", int64_t(-1)) != id) continue;
        // A refusal leaves the connection open: the reply was read in full, so the stream is still
        // in step.
        if (!reply.value("ok", false)) throw DriverError("driver request '" + op + "' failed: " + reply.value("error", std::string("?")));
        return reply;
    }
}

json SimDriver::Info() { return Request({{"op", "info"}}); }

namespace {
// Missing fields take the defaults given here. A number or flag present with the wrong type makes
// value() throw a json exception, while WField gives an empty string.
BrowserInfo ToBrowser(const json& j) {
    BrowserInfo b;
    b.id = j.value("id", 0);
    // Window handles travel as integers.
    b.hwnd = reinterpret_cast<HWND>(j.value("hwnd", int64_t(0)));
    b.parent = reinterpret_cast<HWND>(j.value("parent", int64_t(0)));
    b.popup = j.value("popup", false);
    b.devTools = j.value("devTools", false);
    b.loading = j.value("loading", false);
    b.url = WField(j, "url");
    b.title = WField(j, "title");
    b.clientName = WField(j, "clientName");
    b.phase = WField(j, "phase");
    b.clientId = j.value("client", 0);
    b.rendererPid = j.value("rendererPid", DWORD(0));
    b.rendererGone = j.value("rendererGone", false);
    b.fullscreen = j.value("fullscreen", false);
    b.zoomLevel = j.value("zoomLevel", 0.0);
    return b;
}
} // namespace

std::vector<BrowserInfo> SimDriver::Browsers() {
    std::vector<BrowserInfo> out;
    json r = Request({{"op", "browsers"}});  // held: a range-for would not keep the temporary alive
    // If the key is missing, operator[] inserts a null, which iterates as empty, so the result is
    // an empty list. The other list readers written as loops behave the same way.
    for (const auto& j : r["browsers"]) out.push_back(ToBrowser(j));
    return out;
}

// Fetches the full list on each call. nullopt means the id is not in it; a failed request still
// throws.
std::optional<BrowserInfo> SimDriver::Browser(int browserId) {
    for (auto& b : Browsers())
        if (b.id == browserId) return b;
    return std::nullopt;
}

std::vector<FrameInfo> SimDriver::Frames(int browserId) {
    std::vector<FrameInfo> out;
    json r = Request({{"op", "frames"}, {"browser", browserId}});
    for (const auto& j : r["frames"]) {
        FrameInfo f;
        f.id = j.value("id", int64_t(0));
        f.main = j.value("main", false);
        f.valid = j.value("valid", false);
        f.url = WField(j, "url");
        f.name = WField(j, "name");
        out.push_back(f);
    }
    return out;
}

int64_t SimDriver::AddFrame(int browserId, const std::wstring& url, const std::wstring& name) {
    // A reply without "frame" yields null, and get then throws a json exception rather than
    // returning 0.
    return Request({{"op", "addFrame"}, {"browser", browserId}, {"url", Utf8(url)}, {"name", Utf8(name)}})["frame"].get<int64_t>();
}

void SimDriver::Navigate(int browserId, int64_t frameId, const std::wstring& url) {
    Request({{"op", "navigate"}, {"browser", browserId}, {"frame", frameId}, {"url", Utf8(url)}});
}

void SimDriver::Reload(int browserId) { Request({{"op", "reload"}, {"browser", browserId}}); }

void SimDriver::CloseBrowser(int browserId) { Request({{"op", "close"}, {"browser", browserId}}); }

CallResult SimDriver::Call(int browserId, int64_t frameId, const std::wstring& function, const std::vector<JsValue>& args) {
    json list = json::array();
    for (const auto& a : args) list.push_back(a.ToJson());
    json r = Request({{"op", "call"}, {"browser", browserId}, {"frame", frameId}, {"fn", Utf8(function)}, {"args", list}});
    CallResult c;
    c.found = r.value("found", false);
    c.handled = r.value("handled", false);
    // With no result in the reply, the empty object has no type and FromJson turns it into
    // Undefined.
    c.result = JsValue::FromJson(r.value("result", json::object()));
    c.exception = WField(r, "exception");
    c.pid = r.value("pid", DWORD(0));
    return c;
}

// nullopt means the property was not found, which differs from a property that exists and holds
// undefined.
std::optional<JsValue> SimDriver::GetProperty(int browserId, int64_t frameId, const std::wstring& key) {
    json r = Request({{"op", "get"}, {"browser", browserId}, {"frame", frameId}, {"key", Utf8(key)}});
    if (!r.value("found", false)) return std::nullopt;
    return JsValue::FromJson(r["value"]);
}

bool SimDriver::DeleteProperty(int browserId, int64_t frameId, const std::wstring& key) {
    return Request({{"op", "delete"}, {"browser", browserId}, {"frame", frameId}, {"key", Utf8(key)}}).value("deleted", false);
}

std::vector<std::wstring> SimDriver::GlobalKeys(int browserId, int64_t frameId) {
    std::vector<std::wstring> out;
    json r = Request({{"op", "keys"}, {"browser", browserId}, {"frame", frameId}});
    for (const auto& k : r["keys"])
        out.push_back(Wide(k.get<std::string>()));
    return out;
}

void SimDriver::SendMessageFromFrame(int browserId, int64_t frameId, const std::wstring& name, const std::vector<JsValue>& args) {
    json list = json::array();
    for (const auto& a : args) list.push_back(a.ToJson());
    Request({{"op", "forgeMessage"}, {"browser", browserId}, {"frame", frameId}, {"name", Utf8(name)}, {"args", list}});
}

std::vector<ScriptRecord> SimDriver::Scripts(int browserId) {
    std::vector<ScriptRecord> out;
    json r = Request({{"op", "scripts"}, {"browser", browserId}});
    for (const auto& j : r["scripts"]) {
        ScriptRecord s;
        s.browser = j.value("browser", 0);
        s.frame = j.value("frame", int64_t(0));
        s.code = WField(j, "code");
        s.url = WField(j, "url");
        s.frameUrl = WField(j, "frameUrl");
        s.line = j.value("line", 0);
        out.push_back(s);
    }
    return out;
}

void SimDriver::FireLoadError(int browserId, int64_t frameId, int errorCode, const std::wstring& errorText,
                              const std::wstring& failedUrl) {
    Request({{"op", "loadError"}, {"browser", browserId}, {"frame", frameId}, {"errorCode", errorCode},
             {"errorText", Utf8(errorText)}, {"failedUrl", Utf8(failedUrl)}});
}

void SimDriver::FireTitle(int browserId, const std::wstring& title) {
    Request({{"op", "title"}, {"browser", browserId}, {"title", Utf8(title)}});
}

void SimDriver::FireStatus(int browserId, const std::wstring& text) {
    Request({{"op", "status"}, {"browser", browserId}, {"text", Utf8(text)}});
}

void SimDriver::FireFavIcons(int browserId, const std::vector<std::wstring>& urls) {
    // Built element by element because the json library would store a wide string as an array of
    // character codes, not as text.
    json list = json::array();
    for (const auto& u : urls) list.push_back(Utf8(u));
    Request({{"op", "favicons"}, {"browser", browserId}, {"urls", list}});
}

PopupDecision SimDriver::FirePopup(int browserId, int64_t frameId, const std::wstring& url, int disposition, bool userGesture) {
    json r = Request({{"op", "popup"}, {"browser", browserId}, {"frame", frameId}, {"url", Utf8(url)},
                      {"disposition", disposition}, {"userGesture", userGesture}});
    PopupDecision d;
    // A reply without a decision leaves this empty, which equals none of the documented values.
    d.decision = r.value("decision", "");
    d.parent = reinterpret_cast<HWND>(r.value("parent", int64_t(0)));
    d.clientId = r.value("client", 0);
    d.clientName = WField(r, "clientName");
    d.browserId = r.value("browser", 0);
    return d;
}

bool SimDriver::FireOpenUrlFromTab(int browserId, int64_t frameId, const std::wstring& url, int disposition, bool userGesture) {
    return Request({{"op", "openUrlFromTab"}, {"browser", browserId}, {"frame", frameId}, {"url", Utf8(url)},
                    {"disposition", disposition}, {"userGesture", userGesture}})
        .value("cancelled", false);
}

json SimDriver::ClickLink(int browserId, int64_t frameId, const std::wstring& url, const std::string& button, bool ctrl,
                          bool shift) {
    return Request({{"op", "clickLink"}, {"browser", browserId}, {"frame", frameId}, {"url", Utf8(url)},
                    {"button", button}, {"ctrl", ctrl}, {"shift", shift}});
}

DWORD SimDriver::EndRenderProcess(int browserId, const std::string& status) {
    return Request({{"op", "endRenderer"}, {"browser", browserId}, {"status", status}}).value("pid", DWORD(0));
}

void SimDriver::AbortNextPopup(bool abort) { Request({{"op", "abortNextPopup"}, {"abort", abort}}); }

void SimDriver::CutShortNextPopup(const std::string& status, bool addressAfter) {
    Request({{"op", "cutNextPopup"}, {"status", status}, {"addressAfter", addressAfter}});
}

void SimDriver::FireFullscreen(int browserId, bool enter) {
    Request({{"op", "fullscreen"}, {"browser", browserId}, {"enter", enter}});
}

json SimDriver::PressKey(int browserId, int keyCode, uint32_t modifiers, const std::string& kind, json more) {
    json r = std::move(more);
    if (!r.is_object()) r = json::object();
    // Merged last, so the named parameters win over equal keys in more. With keyCode 13 and more =
    // {"keyCode": 1, "character": 97}, the request carries 13 and 97.
    r.update({{"op", "key"}, {"browser", browserId}, {"keyCode", keyCode}, {"modifiers", modifiers}, {"kind", kind}});
    return Request(r);
}

// Sends no browser id, unlike PressKey: the receiving browser depends on the focus.
json SimDriver::TypeKey(int keyCode, uint32_t modifiers) {
    return Request({{"op", "type"}, {"keyCode", keyCode}, {"modifiers", modifiers}, {"kind", "rawkeydown"}});
}

std::vector<json> SimDriver::PageKeys(int browserId, bool clear) {
    // Converted as a whole, so a missing "keys" throws a json exception instead of giving an empty
    // list.
    return Request({{"op", "pageKeys"}, {"browser", browserId}, {"clear", clear}})["keys"].get<std::vector<json>>();
}

void SimDriver::HoldLoads(const std::wstring& prefix) { Request({{"op", "holdLoads"}, {"prefix", Utf8(prefix)}}); }

int SimDriver::ReleaseLoads(const std::wstring& prefix) {
    return Request({{"op", "releaseLoads"}, {"prefix", Utf8(prefix)}}).value("released", 0);
}

std::vector<MenuItem> SimDriver::FireContextMenu(int browserId, int64_t frameId, int typeFlags) {
    std::vector<MenuItem> out;
    json r = Request({{"op", "contextMenu"}, {"browser", browserId}, {"frame", frameId}, {"typeFlags", typeFlags}});
    // The braces fill MenuItem by position, so this order must follow its fields: id, label, type.
    for (const auto& j : r["items"]) out.push_back({j.value("id", 0), WField(j, "label"), j.value("type", 0)});
    return out;
}

bool SimDriver::ChooseContextMenuCommand(int browserId, int commandId, int eventFlags) {
    return Request({{"op", "contextMenuCommand"}, {"browser", browserId}, {"command", commandId}, {"eventFlags", eventFlags}})
        .value("handled", false);
}

json SimDriver::FireDownload(int browserId, const std::wstring& url, const std::wstring& suggestedName) {
    return Request({{"op", "download"}, {"browser", browserId}, {"url", Utf8(url)}, {"suggestedName", Utf8(suggestedName)}});
}

// Encodes the bytes as Base64 because JSON text cannot carry raw binary. Three bytes become four
// characters, and a shorter tail is padded with '='.
void SimDriver::ServeImage(const std::wstring& url, int status, const std::string& pngBytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < pngBytes.size(); i += 3) {
        // The casts matter where char is signed: a byte such as 0x89, the first of a PNG, would
        // otherwise extend its sign over the other bits of n. "Man" gives 0x4D616E, which the loop
        // below cuts into 19, 22, 5 and 46, or "TWFu".
        uint32_t n = (uint8_t(pngBytes[i]) << 16) | (uint8_t(pngBytes[i + 1]) << 8) | uint8_t(pngBytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) b64 += kAlphabet[(n >> s) & 63];
    }
    // One or two bytes are left. "M" gives 19 and 16, so "TQ=="; "Ma" gives 19, 22 and 4, so
    // "TWE=". When nothing is left, no padding is added.
    if (size_t rest = pngBytes.size() - i) {
        uint32_t n = uint8_t(pngBytes[i]) << 16;
        if (rest == 2) n |= uint8_t(pngBytes[i + 1]) << 8;
        b64 += kAlphabet[(n >> 18) & 63];
        b64 += kAlphabet[(n >> 12) & 63];
        b64 += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        b64 += '=';
    }
    Request({{"op", "serveImage"}, {"url", Utf8(url)}, {"status", status}, {"pngBase64", b64}});
}

// The returned number is meant as the after argument of Events or WaitEvent, to leave out what was
// recorded earlier.
uint64_t SimDriver::Mark() { return Request({{"op", "mark"}})["last"].get<uint64_t>(); }

std::vector<json> SimDriver::Events(uint64_t after) {
    return Request({{"op", "events"}, {"after", after}})["events"].get<std::vector<json>>();
}

// Asks for new entries repeatedly and tests each in order. Entries already rejected are not
// requested again. To look for a further match, pass the "seq" of the returned entry as after.
std::optional<json> SimDriver::WaitEvent(const std::string& event, const std::function<bool(const json&)>& pred,
                                         DWORD timeoutMs, uint64_t after) {
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        ULONGLONG now = GetTickCount64();
        // The wait is cut into slices of at most 1000 ms, well below Request's own reply limit. A
        // timeoutMs of 2500 asks for about 1000, 1000 and 500. With a timeoutMs of 0 the journal
        // is still read once.
        uint32_t wait = now >= deadline ? 0 : static_cast<uint32_t>(std::min<ULONGLONG>(deadline - now, 1000));
        json r = Request({{"op", "events"}, {"after", after}, {"waitMs", wait}});
        for (const auto& e : r["events"]) {
            after = std::max(after, e.value("seq", uint64_t(0)));
            // An empty pred accepts the first entry with the right name.
            if (e.value("event", "") == event && (!pred || pred(e))) return e;
        }
        if (GetTickCount64() >= deadline) return std::nullopt;
    }
}

void SimDriver::Note(const std::string& event, const json& fields) { Request({{"op", "note"}, {"event", event}, {"fields", fields}}); }

// Request throws unless "ok" is true, so a refused sync shows up as DriverError rather than as
// false.
bool SimDriver::Sync(int rounds) { return Request({{"op", "sync"}, {"rounds", rounds}}).value("ok", false); }

} // namespace simtest

namespace simtest {

void SimDriver::HoldEndForDrain() { Request({{"op", "drain"}}); }

// Collects entries from the start of the journal until a request fails or the time is up, and
// returns what it has in either case. The limit is checked between requests, so a slow last one
// can exceed it.
std::vector<json> SimDriver::Drain(DWORD timeoutMs) {
    std::vector<json> all;
    uint64_t after = 0;
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    // A failure here is not fatal. If the pipe broke, Request has disconnected and the loop does
    // not run; if the driver only refused, reading goes on.
    try {
        if (Connected()) HoldEndForDrain();
    } catch (const DriverError&) {
    }
    while (Connected() && GetTickCount64() < deadline) {
        try {
            // Waits up to 15000 ms for a reply to a 500 ms poll, so a slow program is not mistaken
            // for one that ended.
            json r = Request({{"op", "events"}, {"after", after}, {"waitMs", 500}}, 15000);
            for (const auto& e : r["events"]) {
                // Moves the starting point past each entry, so the next poll does not return it a
                // second time.
                after = std::max(after, e.value("seq", uint64_t(0)));
                all.push_back(e);
            }
        } catch (const DriverError&) {
            break;  // the program ended
        }
    }
    return all;
}

} // namespace simtest
