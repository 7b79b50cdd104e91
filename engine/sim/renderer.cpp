// The render process. Everything here runs on its main thread: the pipe is read there, and
// OnContextCreated and native functions run there between two reads.
#include <windows.h>
#include <shellapi.h>

#include <cmath>

#include "engine/sim/engine.h"

namespace sim {

namespace {

class RenderProcess;
// Set while Run is reading the pipe and null otherwise, so ForwardNoteFromRenderer can tell
// whether there is a pipe to write to.
RenderProcess* g_renderer = nullptr;

class RenderFrame;

// Holds no page state: navigation calls go out as pipe commands, and the loading and history
// queries have fixed answers. It refers to the RenderProcess without owning it, so it must not be
// used after that object is gone.
class RenderBrowser : public ICefBrowser {
public:
    RenderBrowser(RenderProcess& p, int browserId) : process(p), id(browserId) {}
    int GetIdentifier() override { return id; }
    bool IsPopup() override { return false; }
    ICefBrowserHost* GetHost() override { return nullptr; }  // a browser-process object only
    ICefFrameRef GetMainFrame() override;
    ICefFrameRef GetFocusedFrame() override { return GetMainFrame(); }
    ICefFrameRef GetFrameByIdentifier(int64_t frameId) override;
    bool IsSame(const ICefBrowserRef& other) override { return other && other->GetIdentifier() == id; }
    void Reload() override { Command("reload"); }
    void ReloadIgnoreCache() override { Command("reload"); }
    void StopLoad() override { Command("stop"); }
    bool CanGoBack() override { return false; }
    bool CanGoForward() override { return false; }
    void GoBack() override { Command("back"); }
    void GoForward() override { Command("forward"); }
    bool IsLoading() override { return false; }

    void Command(const char* cmd);

    RenderProcess& process;
    const int id;
};

// The frame owns its context, so the links back to frame and browser are weak; a strong link to
// the frame would form a cycle that is never freed. GetBrowser and GetFrame return null once their
// target is gone.
class RenderContext : public ICefv8Context {
public:
    ICefv8ValueRef GetGlobal() override { return global; }
    ICefBrowserRef GetBrowser() override { return browser.lock(); }
    ICefFrameRef GetFrame() override;
    bool IsValid() override { return valid; }

    ICefv8ValueRef global;
    std::weak_ptr<RenderBrowser> browser;
    std::weak_ptr<RenderFrame> frame;
    // Cleared when the frame is detached or gets a new context. Native code may still hold the
    // object then and has to ask IsValid.
    bool valid = true;
};

// One object serves a frame id across page loads, while its context is replaced on each load. Once
// valid is false, the three sending methods do nothing.
class RenderFrame : public ICefFrame, public std::enable_shared_from_this<RenderFrame> {
public:
    RenderFrame(RenderProcess& p, int64_t frameId) : process(p), id(frameId) {}
    bool IsValid() override { return valid; }
    bool IsMain() override { return main; }
    int64_t GetIdentifier() override { return id; }
    std::wstring GetName() override { return name; }
    std::wstring GetURL() override { return url; }
    ICefBrowserRef GetBrowser() override;
    void SendProcessMessage(TCefProcessId target, const ICefProcessMessageRef& message) override;
    void ExecuteJavaScript(const std::wstring& code, const std::wstring& scriptUrl, int startLine) override;
    void LoadURL(const std::wstring& target) override;

    RenderProcess& process;
    const int64_t id;
    bool main = false, valid = true;
    std::wstring name, url;
    std::shared_ptr<RenderContext> context;
};

ICefFrameRef RenderContext::GetFrame() { return frame.lock(); }

// Script values as the driver sees them.
json ValueJson(const ICefv8ValueRef& v) {
    // A null reference and an undefined value look the same in the result; the "get" reply adds
    // "found" to tell them apart.
    if (!v) return {{"type", "undefined"}};
    switch (v->GetKind()) {
    case ICefv8Value::Kind::Undefined: return {{"type", "undefined"}};
    case ICefv8Value::Kind::Null: return {{"type", "null"}};
    case ICefv8Value::Kind::Bool: return {{"type", "bool"}, {"value", v->GetBoolValue()}};
    case ICefv8Value::Kind::Int: return {{"type", "int"}, {"value", v->GetIntValue()}};
    // Both integer kinds are reported as "int", so 3000000000 arrives as an int with its full
    // value.
    case ICefv8Value::Kind::UInt: return {{"type", "int"}, {"value", v->GetUIntValue()}};
    case ICefv8Value::Kind::Double: return {{"type", "double"}, {"value", v->GetDoubleValue()}};
    case ICefv8Value::Kind::String: return {{"type", "string"}, {"value", ToUtf8(v->GetStringValue())}};
    case ICefv8Value::Kind::Function: return {{"type", "function"}, {"name", ToUtf8(v->GetFunctionName())}};
    case ICefv8Value::Kind::Object: {
        // Lists key names without visiting their values, so an object that contains itself cannot
        // cause endless recursion.
        json keys = json::array();
        for (const auto& k : v->GetKeys()) keys.push_back(ToUtf8(k));
        return {{"type", "object"}, {"keys", keys}};
    }
    }
    return {{"type", "undefined"}};
}

// A script number becomes an integer value when it is one, as V8 hands numbers to natives.
ICefv8ValueRef NumberValue(double d) {
    // Negative zero stays a double because an integer would lose its sign. NaN and the infinities
    // fail the first test.
    if (std::isfinite(d) && std::floor(d) == d && !(d == 0 && std::signbit(d))) {
        // 3.0 becomes Int 3, 3000000000.0 is past INT32_MAX and becomes UInt, and 2.5 or
        // 4294967296.0 falls through to Double.
        if (d >= INT32_MIN && d <= INT32_MAX) return ICefv8Value::NewInt(static_cast<int32_t>(d));
        if (d >= 0 && d <= UINT32_MAX) return ICefv8Value::NewUInt(static_cast<uint32_t>(d));
    }
    return ICefv8Value::NewDouble(d);
}

// Builds a native argument from a {"type", "value"} pair. A value that does not fit its type gives
// undefined, as with type "int" and value "5". For numbers the value decides the kind, so type
// "int" with 2.5 gives a double. Type "object" gives a new empty object and ignores the value.
ICefv8ValueRef ArgumentValue(const json& a) {
    std::string type = a.is_object() ? a.value("type", "undefined") : "undefined";
    // The contains test must come first, because operator[] on a const json has no defined result
    // for a missing key.
    const json v = a.is_object() && a.contains("value") ? a["value"] : json();
    if (type == "string" && v.is_string()) return ICefv8Value::NewString(FromUtf8(v.get<std::string>()));
    if ((type == "int" || type == "double" || type == "number") && v.is_number()) return NumberValue(v.get<double>());
    if (type == "bool" && v.is_boolean()) return ICefv8Value::NewBool(v.get<bool>());
    if (type == "null") return ICefv8Value::NewNull();
    if (type == "object") return ICefv8Value::NewObject();
    return ICefv8Value::NewUndefined();
}

class RenderProcess {
public:
    explicit RenderProcess(TCefApplication& a) : app(a) {}

    // Serves requests one at a time until "exit" arrives or the pipe can no longer be read. The
    // browser and g_renderer are set before the first read because handling a request can run
    // native code that needs them.
    void Run(const std::wstring& pipeName, int browserId) {
        HANDLE h = OpenPipeClient(pipeName, 30000);
        if (h == INVALID_HANDLE_VALUE) return;
        pipe.Attach(h);
        browser = std::make_shared<RenderBrowser>(*this, browserId);
        g_renderer = this;
        json m;
        while (pipe.ReadFrame(m, nullptr)) {
            if (m.value("op", "") == "exit") break;
            try {
                Handle(m);
            } catch (const std::exception& e) {
                // A request that throws is reported as a note and the loop goes on, so one bad
                // request does not end the process.
                Send({{"op", "note"}, {"event", "rendererProtocolError"}, {"fields", {{"what", e.what()}}}});
            }
        }
        // This object lives on its caller's stack, so the pointer must be cleared before Run
        // returns. Detaching the frames then makes those that native code still holds refuse to
        // send.
        g_renderer = nullptr;
        for (auto& [id, f] : frames) Detach(*f);
    }

    void Send(const json& m) {
        // Keeps frames written by different threads from mixing on the pipe. Reading does not take
        // this lock.
        std::lock_guard<std::mutex> lock(writeLock);
        pipe.WriteFrame(m);
    }

    std::shared_ptr<RenderFrame> Frame(int64_t id) {
        auto it = frames.find(id);
        return it == frames.end() ? nullptr : it->second;
    }

    std::shared_ptr<RenderFrame> MainFrame() {
        // The map is ordered by id, so if several frames are marked main, the lowest id wins. The
        // result is null when none is.
        for (auto& [id, f] : frames)
            if (f->main) return f;
        return nullptr;
    }

    TCefApplication& app;
    PipeEnd pipe;
    std::mutex writeLock;
    std::shared_ptr<RenderBrowser> browser;
    std::map<int64_t, std::shared_ptr<RenderFrame>> frames;

private:
    // Marks both objects, since native code may hold either one after the map has dropped the
    // frame.
    static void Detach(RenderFrame& f) {
        f.valid = false;
        if (f.context) f.context->valid = false;
    }

    // Echoes the request's "req" number so the other side can match the answer; a request without
    // one is answered with 0. The "op", "req" and "pid" keys overwrite any in the given reply.
    void Reply(const json& request, json reply) {
        reply["op"] = "reply";
        reply["req"] = request.value("req", int64_t(0));
        reply["pid"] = GetCurrentProcessId();
        Send(reply);
    }

    // The operations handled first need no script context and send no reply, though createContext
    // ends with its own contextCreated message. Everything after them needs a live context and is
    // answered through Reply.
    void Handle(const json& m) {
        std::string op = m.value("op", "");
        int64_t frameId = m.value("frame", int64_t(0));
        if (op == "createContext") {
            CreateContext(m, frameId);
            return;
        }
        if (op == "detachFrame") {
            if (auto f = Frame(frameId)) {
                Detach(*f);
                frames.erase(frameId);
            }
            return;
        }
        if (op == "hello" || op == "processMessage") return;  // nothing here listens for messages

        // A missing or zero frame id means the main frame.
        auto f = frameId ? Frame(frameId) : MainFrame();
        auto context = f ? f->context : nullptr;
        // Covers an unknown frame, a frame that has no context yet and a context that is no longer
        // valid.
        if (!context || !context->valid) {
            Reply(m, {{"ok", false}, {"error", "the frame has no script context"}});
            return;
        }
        ICefv8ValueRef global = context->global;
        std::wstring key = JsonWString(m, op == "call" ? "fn" : "key");
        if (op == "call") {
            Call(m, context, key);
        } else if (op == "get") {
            auto v = global->GetValueByKey(key);
            Reply(m, {{"ok", true}, {"found", v != nullptr}, {"value", ValueJson(v)}});
        } else if (op == "delete") {
            // Read before the deletion, since afterwards it is too late to know. A missing key is
            // reported as not deleted, whatever DeleteValueByKey returns.
            bool had = global->HasValueByKey(key);
            bool deleted = global->DeleteValueByKey(key);
            Reply(m, {{"ok", true}, {"found", had}, {"deleted", deleted && had}});
        } else if (op == "keys") {
            json keys = json::array();
            for (const auto& k : global->GetKeys()) keys.push_back(ToUtf8(k));
            Reply(m, {{"ok", true}, {"keys", keys}});
        } else if (op == "forgeMessage") {
            // The page of this frame sends a message of its own making.
            auto message = ICefProcessMessage::New(JsonWString(m, "name"));
            JsonToList(m.contains("args") ? m["args"] : json::array(), *message->GetArgumentList());
            // Takes the same path as a message from native code, and is written to the pipe ahead
            // of the reply.
            f->SendProcessMessage(PID_BROWSER, message);
            Reply(m, {{"ok", true}});
        } else {
            Reply(m, {{"ok", false}, {"error", "unknown renderer request"}});
        }
    }

    // Starts a new document in a frame. A known id keeps its RenderFrame, so references held by
    // native code see the new URL and name, but the global object starts empty and values from the
    // previous document do not carry over.
    void CreateContext(const json& m, int64_t frameId) {
        auto f = Frame(frameId);
        if (!f) {
            f = std::make_shared<RenderFrame>(*this, frameId);
            frames[frameId] = f;
        }
        f->main = m.value("main", false);
        f->url = JsonWString(m, "url");
        f->name = JsonWString(m, "name");
        f->valid = true;
        if (f->context) f->context->valid = false;  // the old document's context is gone
        auto context = std::make_shared<RenderContext>();
        context->global = ICefv8Value::NewObject();
        context->browser = browser;
        context->frame = f;
        // Attached before OnContextCreated runs, so a handler that goes through the frame finds
        // the new context.
        f->context = context;
        if (app.OnContextCreated) {
            // Bound to this block, so the scope ends before contextCreated is sent, even if the
            // handler throws. An exception becomes a note and the context stays usable.
            TCefV8ContextScope scope(context);
            try {
                app.OnContextCreated(browser, f, context);
            } catch (const std::exception& e) {
                Send({{"op", "note"}, {"event", "handlerException"}, {"fields", {{"handler", "OnContextCreated"}, {"what", e.what()}}}});
            } catch (...) {
                Send({{"op", "note"}, {"event", "handlerException"}, {"fields", {{"handler", "OnContextCreated"}}}});
            }
        }
        // Must come last: whoever waits for it can then call what the handler put on the global
        // object. "load" is echoed to show which load it belongs to.
        Send({{"op", "contextCreated"}, {"frame", frameId}, {"load", m.value("load", uint64_t(0))}, {"pid", GetCurrentProcessId()}});
    }

    // Runs a function found on the global object and reports the outcome in script terms. For fn
    // "foo", a missing key gives "ReferenceError: foo is not defined", and a value that is not a
    // native function gives a TypeError with found true. In both cases handled is false.
    void Call(const json& m, const std::shared_ptr<RenderContext>& context, const std::wstring& fn) {
        auto global = context->global;
        auto target = global->GetValueByKey(fn);
        if (!target) {
            Reply(m, {{"ok", true}, {"found", false}, {"handled", false}, {"result", {{"type", "undefined"}}},
                      {"exception", ToUtf8(L"ReferenceError: " + fn + L" is not defined")}});
            return;
        }
        auto handler = target->GetFunctionHandler();
        if (!target->IsFunction() || !handler) {
            Reply(m, {{"ok", true}, {"found", true}, {"handled", false}, {"result", {{"type", "undefined"}}},
                      {"exception", ToUtf8(L"TypeError: " + fn + L" is not a function")}});
            return;
        }
        TCefv8ValueArray args;
        // Missing or non-array args mean a call with no arguments.
        if (m.contains("args") && m["args"].is_array())
            for (const auto& a : m["args"]) args.push_back(ArgumentValue(a));
        ICefv8ValueRef retval;
        std::wstring exception;
        bool handled = false;
        {
            TCefV8ContextScope scope(context);
            try {
                // The handler gets the function's own name, which can differ from the key it was
                // stored under, and the global object as its receiver.
                handled = handler->Execute(target->GetFunctionName(), global, args, retval, exception);
            } catch (const std::exception& e) {
                // Counts as handled because the reply drops the exception text of an unhandled
                // call, and the error would be lost.
                handled = true;
                exception = L"Error: native code threw: " + FromUtf8(e.what());
            }
        }
        // A handled call with an exception throws; an unhandled one yields undefined.
        json result = handled && exception.empty() ? ValueJson(retval) : json{{"type", "undefined"}};
        Reply(m, {{"ok", true}, {"found", true}, {"handled", handled}, {"result", result},
                  {"exception", handled ? ToUtf8(exception) : ""}});
    }
};

// These bodies stand here because they use members of RenderProcess, which is only declared where
// the classes above are defined.
ICefFrameRef RenderBrowser::GetMainFrame() { return process.MainFrame(); }
ICefFrameRef RenderBrowser::GetFrameByIdentifier(int64_t frameId) { return process.Frame(frameId); }
void RenderBrowser::Command(const char* cmd) { process.Send({{"op", "browserCommand"}, {"cmd", cmd}}); }

ICefBrowserRef RenderFrame::GetBrowser() { return process.browser; }

void RenderFrame::SendProcessMessage(TCefProcessId target, const ICefProcessMessageRef& message) {
    // Messages from a detached frame, null messages and those for another target are dropped
    // without an error.
    if (!valid || !message || target != PID_BROWSER) return;
    process.Send({{"op", "processMessage"}, {"frame", id}, {"name", ToUtf8(message->GetName())},
                  {"args", ListToJson(*message->GetArgumentList())}});
}

void RenderFrame::ExecuteJavaScript(const std::wstring& code, const std::wstring& scriptUrl, int startLine) {
    if (!valid) return;
    // The code is not run here; it goes over the pipe, and the caller gets no result or error
    // back.
    process.Send({{"op", "executeJavaScript"}, {"frame", id}, {"code", ToUtf8(code)}, {"url", ToUtf8(scriptUrl)}, {"line", startLine}});
}

void RenderFrame::LoadURL(const std::wstring& target) {
    if (valid) process.Send({{"op", "navigate"}, {"frame", id}, {"url", ToUtf8(target)}});
}

// Returns the text after "--name=", so "--sim-browser=7" gives "7". If the switch is repeated the
// last one wins; if it is absent, or has no equals sign, the result is empty.
std::wstring Switch(const std::wstring& name) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring value;
    std::wstring prefix = L"--" + name + L"=";
    // Starts at 1 to skip the program name. A null argv, from a failed parse, skips the loop.
    for (int i = 1; argv && i < argc; ++i)
        if (std::wstring(argv[i]).rfind(prefix, 0) == 0) value = argv[i] + prefix.size();
    // One call frees the whole argument block; value already holds its own copy.
    if (argv) LocalFree(argv);
    return value;
}

} // namespace

void RunRenderProcess(TCefApplication& app) {
    std::wstring pipeName = Switch(L"sim-pipe");
    int browserId = _wtoi(Switch(L"sim-browser").c_str());
    // _wtoi gives 0 for empty or non-numeric text, so a missing or malformed browser id also ends
    // here, before the pipe is opened.
    if (pipeName.empty() || browserId <= 0) return;
    RenderProcess process(app);
    process.Run(pipeName, browserId);
}

// Returns false, with nothing sent, when no render loop is running in this process.
bool ForwardNoteFromRenderer(const std::string& event, const json& fields) {
    if (!g_renderer) return false;
    g_renderer->Send({{"op", "note"}, {"event", event}, {"fields", fields}});
    return true;
}

} // namespace sim
