// The browser process's side of a render subprocess. Its thread starts the process, waits
// for it on the pipe and reads what it sends; the engine thread gets events by posts.
#include "engine/sim/engine.h"

namespace sim {

RendererLink::RendererLink(Engine& engine, int browserId)
    : engine_(engine), browserId_(browserId), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    static std::atomic<int> counter{0};
    pipeName_ = L"simcef-renderer." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(browserId) + L"." +
                std::to_wstring(++counter);
}

RendererLink::~RendererLink() {
    CloseHandle(stop_);
    if (process_) CloseHandle(process_);
}

void RendererLink::Start() {
    // The thread owns a reference: the link lives until the renderer is gone.
    std::thread([self = shared_from_this()] { self->Run(); }).detach();
}

void RendererLink::Run() {
    HANDLE pipe = CreateNamedPipeW((L"\\\\.\\pipe\\" + pipeName_).c_str(),
                                   PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   1 << 16, 1 << 16, 0, nullptr);
    bool connected = false;
    if (pipe != INVALID_HANDLE_VALUE && !stopping_) {
        pipe_.Attach(pipe);
        std::wstring locale = engine_.app.Locale.empty() ? L"en-US" : engine_.app.Locale;
        std::wstring command = L"\"" + engine_.exePath + L"\" --type=renderer --sim-pipe=" + pipeName_ +
                               L" --sim-browser=" + std::to_wstring(browserId_) + L" --lang=" + locale;
        STARTUPINFOW si{sizeof(si)};
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(engine_.exePath.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            process_ = pi.hProcess;
            pid_ = pi.dwProcessId;
            engine_.journal.Add("rendererStarted", {{"browser", browserId_}, {"pid", pid_.load()}});
            // An end asked for before the process existed (End saw no pid) applies now.
            if (const int asked = endStatus_.load(); asked != -1) TerminateProcess(process_, ExitCodeOf(asked));
            connected = pipe_.Accept(stop_, process_, 30000);
        } else {
            engine_.journal.Add("rendererFailed", {{"browser", browserId_}, {"error", GetLastError()}});
        }
    }
    if (connected) {
        std::lock_guard<std::mutex> lock(mu_);
        bool ok = pipe_.WriteFrame({{"op", "hello"}, {"browser", browserId_}, {"pid", GetCurrentProcessId()}});
        while (ok && !queued_.empty()) {
            ok = pipe_.WriteFrame(queued_.front());
            queued_.pop_front();
        }
        connected_ = ok;
        connected = ok;
    }
    if (connected) {
        json message;
        while (pipe_.ReadFrame(message, stop_)) {
            try {
                Dispatch(message);
            } catch (const std::exception& e) {
                engine_.journal.Add("rendererProtocolError", {{"browser", browserId_}, {"what", e.what()}});
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        dead_ = true;
        connected_ = false;
        queued_.clear();
    }
    FailPending();
    pipe_.Close();
    DWORD code = 0;
    if (process_) {
        // The renderer ends when its pipe closes; one that does not is ended.
        if (WaitForSingleObject(process_, 3000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
        GetExitCodeProcess(process_, &code);
        engine_.journal.Add("rendererExited", {{"browser", browserId_}, {"pid", pid_.load()}, {"exitCode", code}});
    }
    if (!stopping_) {
        // As the engine reads an exit code: killed, crashed, out of memory, or otherwise abnormal;
        // code 0 is a normal end, whatever ended the process, and is reported to no one.
        int status = endStatus_.load();
        const bool normal = status == -2 || (status < 0 && code == 0);
        if (normal)
            status = TS_ABNORMAL_TERMINATION;
        else if (status < 0)
            status = code == 0xE0000008u ? TS_PROCESS_OOM
                     : code == 1u        ? TS_PROCESS_WAS_KILLED
                     : code >= 0xC0000000u ? TS_PROCESS_CRASHED
                                          : TS_ABNORMAL_TERMINATION;
        int id = browserId_;
        Engine* e = &engine_;
        auto self = shared_from_this();
        e->Post([e, id, self, status, normal] {
            e->RendererGone(id, self, static_cast<TCefTerminationStatus>(status), !normal);
        });
    }
    finished_ = true;
}

void RendererLink::Dispatch(const json& m) {
    std::string op = m.value("op", "");
    Engine* e = &engine_;
    int id = browserId_;
    if (op == "reply") {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = pending_.find(m.value("req", int64_t(0)));
        if (it != pending_.end()) {
            it->second->done = true;
            it->second->reply = m;
            pending_.erase(it);
            replied_.notify_all();
        }
    } else if (op == "contextCreated") {
        int64_t frame = m.value("frame", int64_t(0));
        uint64_t load = m.value("load", uint64_t(0));
        DWORD pid = m.value("pid", DWORD(0));
        e->Post([e, id, frame, load, pid] { e->ContextCreated(id, frame, load, pid); });
    } else if (op == "processMessage") {
        int64_t frame = m.value("frame", int64_t(0));
        std::wstring name = JsonWString(m, "name");
        json args = m.contains("args") ? m["args"] : json::array();
        // Under load a page's message reaches the browser process seconds after it was sent.
        static const DWORD delay = DelayFromEnvironment(L"SIMCEF_PROCESS_MESSAGE_DELAY_MS");
        if (delay) Sleep(delay);
        e->Post([e, id, frame, name, args] { e->RendererMessage(id, frame, name, args); });
    } else if (op == "executeJavaScript") {
        auto b = e->FindBrowser(id);
        e->RecordScript(b, e->FindFrame(b, m.value("frame", int64_t(0))), JsonWString(m, "code"), JsonWString(m, "url"),
                        m.value("line", 0));
    } else if (op == "navigate") {
        auto b = e->FindBrowser(id);
        auto f = e->FindFrame(b, m.value("frame", int64_t(0)));
        if (f) f->LoadURL(JsonWString(m, "url"));
    } else if (op == "browserCommand") {
        auto b = e->FindBrowser(id);
        std::string cmd = m.value("cmd", "");
        if (!b) return;
        if (cmd == "reload") b->Reload();
        else if (cmd == "stop") b->StopLoad();
        else if (cmd == "back") b->GoBack();
        else if (cmd == "forward") b->GoForward();
    } else if (op == "note") {
        json fields = m.contains("fields") && m["fields"].is_object() ? m["fields"] : json::object();
        fields["pid"] = pid_.load();
        fields["browser"] = id;
        e->journal.Add(m.value("event", "note"), fields);
    }
}

void RendererLink::Send(const json& message) {
    std::lock_guard<std::mutex> lock(mu_);
    if (dead_) return;
    if (!connected_) {
        queued_.push_back(message);
        return;
    }
    if (!pipe_.WriteFrame(message, 5000)) {
        // A renderer that stopped reading is as good as gone.
        dead_ = true;
        SetEvent(stop_);
    }
}

std::optional<json> RendererLink::Request(json message, DWORD timeoutMs) {
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (dead_) return std::nullopt;
        int64_t id = nextRequest_++;
        message["req"] = id;
        pending_[id] = pending;
    }
    Send(message);
    std::unique_lock<std::mutex> lock(mu_);
    replied_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pending->done || dead_; });
    if (!pending->done) {
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (it->second == pending) {
                pending_.erase(it);
                break;
            }
        return std::nullopt;
    }
    return pending->reply;
}

void RendererLink::FailPending() {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.clear();
    replied_.notify_all();
}

UINT RendererLink::ExitCodeOf(int status) {
    if (status == -2) return 0;
    const UINT codes[] = {3, 1, 0xC0000005u, 0xE0000008u, 3, 3};
    return codes[status >= 0 && status <= 5 ? status : 0];
}

void RendererLink::End(TCefTerminationStatus status) {
    endStatus_ = status;
    if (pid_.load()) TerminateProcess(process_, ExitCodeOf(status));
}

void RendererLink::EndNormally() {
    endStatus_ = -2;
    if (pid_.load()) TerminateProcess(process_, 0);
}

void RendererLink::Stop() {
    if (stopping_.exchange(true)) return;
    Send({{"op", "exit"}});
    SetEvent(stop_);
}

} // namespace sim
