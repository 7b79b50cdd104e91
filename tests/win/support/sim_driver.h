// The test side of the simulated engine's driver. Start a program with the environment
// variable SIMCEF_DRIVER=<name> (and, to make the engine slow to get ready,
// SIMCEF_CONTEXT_DELAY_MS=<ms>), then Connect(pid, name). Through the driver a test plays the
// page and the network and reads the engine's journal of events.
//
// Browser ids are the engine's; frame id 0 means a browser's main frame. Calls that fail
// (no such browser, a render process that does not answer, a broken pipe) throw DriverError.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace simtest {

using json = nlohmann::json;

class DriverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string Utf8(const std::wstring& s);
std::wstring Wide(const std::string& s);
// A string field of a journal entry or reply, as UTF-16; empty when absent.
std::wstring WField(const json& j, const char* key);

// A script value as the driver carries it. Numbers follow the engine: a script number with
// an integral value reaches native code as an integer, whether sent as Int or as Double.
struct JsValue {
    enum class Type { Undefined, Null, Bool, Int, Double, String, Object, Function };
    Type type = Type::Undefined;
    bool b = false;
    int64_t i = 0;
    double d = 0;
    std::wstring s;  // a string's text, a function's name

    static JsValue Undefined() { return {}; }
    static JsValue Null() { return {Type::Null}; }
    static JsValue Bool(bool v) { return {Type::Bool, v}; }
    static JsValue Int(int64_t v) { return {Type::Int, false, v}; }
    static JsValue Double(double v) { return {Type::Double, false, 0, v}; }
    static JsValue String(const std::wstring& v) { return {Type::String, false, 0, 0, v}; }

    json ToJson() const;
    static JsValue FromJson(const json& j);
    std::string Describe() const;  // for test messages
    bool operator==(const JsValue& o) const;
};

struct CallResult {
    bool found = false;    // the global property existed
    bool handled = false;  // the native handler said it handled the call
    JsValue result;
    std::wstring exception;  // empty when the call did not throw
    DWORD pid = 0;           // the process whose script context ran the call
};

struct BrowserInfo {
    int id = 0;
    HWND hwnd = nullptr, parent = nullptr;
    bool popup = false, devTools = false, loading = false;
    std::wstring url, title, clientName, phase;
    int clientId = 0;
    DWORD rendererPid = 0;
    bool rendererGone = false;  // its render process ended; it shows nothing until a load
    bool fullscreen = false;    // the page is in the Fullscreen API's mode
    double zoomLevel = 0;
};

struct FrameInfo {
    int64_t id = 0;
    bool main = false, valid = false;
    std::wstring url, name;
};

struct ScriptRecord {
    int browser = 0;
    int64_t frame = 0;
    std::wstring code, url, frameUrl;
    int line = 0;
};

struct PopupDecision {
    // "cancelled", "child" (hosted in parent), "topLevel", "failed", or "aborted" (the handler
    // let it through and the engine dropped it: nothing more is heard of it)
    std::string decision;
    HWND parent = nullptr;
    int clientId = 0;
    std::wstring clientName;
    int browserId = 0;  // the pop-up's browser, being created
};

struct MenuItem {
    int id = 0;
    std::wstring label;
    int type = 0;  // TCefMenuItemType: 1 command, 4 separator
};

class SimDriver {
public:
    SimDriver() = default;
    ~SimDriver();
    SimDriver(const SimDriver&) = delete;
    SimDriver& operator=(const SimDriver&) = delete;

    // Connects to \\.\pipe\<name>.<pid>, waiting until the program opened it. process, when
    // given, ends the wait early if it exits.
    bool Connect(DWORD pid, const std::wstring& name, DWORD timeoutMs = 20000, HANDLE process = nullptr);
    void Disconnect();
    bool Connected() const { return pipe_ != INVALID_HANDLE_VALUE; }

    // One raw request; the reply, or DriverError when the driver answered {"ok":false}.
    json Request(json request, DWORD timeoutMs = 30000);

    json Info();
    std::vector<BrowserInfo> Browsers();
    std::optional<BrowserInfo> Browser(int browserId);
    std::vector<FrameInfo> Frames(int browserId);
    int64_t AddFrame(int browserId, const std::wstring& url, const std::wstring& name = L"");
    void Navigate(int browserId, int64_t frameId, const std::wstring& url);
    void Reload(int browserId);
    void CloseBrowser(int browserId);  // as the user closing its window

    CallResult Call(int browserId, int64_t frameId, const std::wstring& function, const std::vector<JsValue>& args = {});
    std::optional<JsValue> GetProperty(int browserId, int64_t frameId, const std::wstring& key);
    bool DeleteProperty(int browserId, int64_t frameId, const std::wstring& key);
    std::vector<std::wstring> GlobalKeys(int browserId, int64_t frameId);
    // The page of a frame sends a process message of its own making (String, Int, Double,
    // Bool or Null entries).
    void SendMessageFromFrame(int browserId, int64_t frameId, const std::wstring& name, const std::vector<JsValue>& args);

    std::vector<ScriptRecord> Scripts(int browserId = 0);

    // These return at once; the events follow on the engine thread (see WaitEvent).
    void FireLoadError(int browserId, int64_t frameId, int errorCode, const std::wstring& errorText,
                       const std::wstring& failedUrl);
    void FireTitle(int browserId, const std::wstring& title);
    void FireStatus(int browserId, const std::wstring& text);
    void FireFavIcons(int browserId, const std::vector<std::wstring>& urls);

    // These wait for the handlers' decisions.
    PopupDecision FirePopup(int browserId, int64_t frameId, const std::wstring& url, int disposition,
                            bool userGesture = true);
    bool FireOpenUrlFromTab(int browserId, int64_t frameId, const std::wstring& url, int disposition,
                            bool userGesture = true);  // true: the handler cancelled it
    // A click on a link in a frame: "left" or "middle", with modifier keys. The engine turns
    // it into a navigation of the frame, an open-URL-from-tab or a download, as the real one
    // does; the reply carries the disposition and what the handlers decided.
    json ClickLink(int browserId, int64_t frameId, const std::wstring& url, const std::string& button = "left",
                   bool ctrl = false, bool shift = false);
    std::vector<MenuItem> FireContextMenu(int browserId, int64_t frameId, int typeFlags);
    bool ChooseContextMenuCommand(int browserId, int commandId, int eventFlags = 0);  // the handler's result
    json FireDownload(int browserId, const std::wstring& url, const std::wstring& suggestedName);
    void ServeImage(const std::wstring& url, int status, const std::string& pngBytes);
    // Ends the browser's render process as the system would: "crashed", "killed", "oom" or
    // "abnormal". OnRenderProcessTerminated follows (journal "renderProcessTerminated"); the
    // browser shows nothing until a load, which starts a new render process. "normal" ends it
    // with exit code 0: the engine reports that to no one (journal "renderProcessEndedNormally").
    // The ended pid.
    DWORD EndRenderProcess(int browserId, const std::string& status = "crashed");
    // The engine drops the next pop-up that OnBeforePopup lets through (decision "aborted").
    void AbortNextPopup(bool abort = true);
    // The next pop-up that OnBeforePopup lets through loses its render process ("crashed",
    // "killed", "oom" or "abnormal") during its first navigation, before the engine reported its
    // address, as seen on the real engine: OnRenderProcessTerminated arrives while the browser has
    // no address, and the address only after it (journal "addressChange" with "late": true), or,
    // with addressAfter false, never (seen too).
    void CutShortNextPopup(const std::string& status = "crashed", bool addressAfter = true);
    // The page calls requestFullscreen (true) or exitFullscreen (false); OnFullScreenModeChange
    // follows when the mode changes (journal "fullscreenModeChange").
    void FireFullscreen(int browserId, bool enter);
    // A key event in the browser: OnPreKeyEvent decides; unhandled, the page sees it. kind is
    // "rawkeydown", "keydown", "keyup" or "char"; more may set "character", "isSystemKey",
    // "focusOnEditableField", "isKeyboardShortcut". Reply: handled, isKeyboardShortcut, reachedPage.
    json PressKey(int browserId, int keyCode, uint32_t modifiers = 0, const std::string& kind = "rawkeydown",
                  json more = json::object());
    // A key typed on the keyboard: it reaches the browser whose window has the focus in the
    // foreground window, if any. Reply as PressKey's, with "browser" (0: no browser had the focus).
    json TypeKey(int keyCode, uint32_t modifiers = 0);
    // The key events that reached the page, oldest first ({kind, keyCode, modifiers, character}).
    std::vector<json> PageKeys(int browserId, bool clear = false);
    // A slow network: loads of addresses beginning with prefix stay loading until released,
    // and image downloads of such addresses are answered only then.
    void HoldLoads(const std::wstring& prefix);
    int ReleaseLoads(const std::wstring& prefix);  // how many waiting loads went on

    // The journal. Entries carry "seq", "t" (microseconds), "event" and the event's fields.
    uint64_t Mark();
    std::vector<json> Events(uint64_t after = 0);
    // The first entry after `after` named `event` that pred accepts, waiting up to timeoutMs.
    std::optional<json> WaitEvent(const std::string& event, const std::function<bool(const json&)>& pred = {},
                                  DWORD timeoutMs = 15000, uint64_t after = 0);
    void Note(const std::string& event, const json& fields = json::object());
    // Returns once the program's UI thread has handled, `rounds` times over, everything posted
    // to it before: each round also covers what the previous one's messages posted in turn.
    // What proves that something did not happen (timers excepted).
    bool Sync(int rounds = 3);
    // The program, when it ends, waits for this client to have read its journal to the end.
    // Said before asking it to end, so that an end quicker than the first read loses nothing.
    void HoldEndForDrain();
    // The whole journal, read on until the program ends and closes the pipe (or timeoutMs
    // passed): what a test checks after the program has exited.
    std::vector<json> Drain(DWORD timeoutMs = 20000);

private:
    bool WriteLine(const std::string& line, DWORD timeoutMs);
    bool ReadLine(std::string& line, DWORD timeoutMs);

    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    std::string buffer_;
    int64_t nextId_ = 1;
};

} // namespace simtest
