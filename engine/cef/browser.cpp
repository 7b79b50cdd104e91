// The layer's browsers, hosts, frames and process messages over the engine's structures.
#include <climits>

#include "engine/cef/internal.h"

namespace cef {

namespace {

std::mutex g_mu;
std::map<int, std::weak_ptr<BrowserObj>> g_browsers;
std::map<std::wstring, int64_t> g_frameNumbers;
std::map<int64_t, std::wstring> g_frameNames;

} // namespace

std::shared_ptr<BrowserObj> WrapBrowser(CefPtr<cef_browser_t> browser) {
    if (!Sized(browser.get())) return nullptr;
    int id = browser->get_identifier(browser.get());
    std::lock_guard<std::mutex> lock(g_mu);
    auto& slot = g_browsers[id];
    if (auto existing = slot.lock()) return existing;
    auto made = std::make_shared<BrowserObj>(std::move(browser), id);
    slot = made;
    return made;
}

void ForgetBrowser(int id) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_browsers.erase(id);
}

int64_t FrameNumber(const std::wstring& identifier) {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_frameNumbers.find(identifier);
    if (it != g_frameNumbers.end()) return it->second;
    int64_t number = static_cast<int64_t>(g_frameNumbers.size()) + 1;
    g_frameNumbers.emplace(identifier, number);
    g_frameNames.emplace(number, identifier);
    return number;
}

std::wstring FrameIdentifier(int64_t number) {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_frameNames.find(number);
    return it == g_frameNames.end() ? std::wstring() : it->second;
}

ICefFrameRef WrapFrame(CefPtr<cef_frame_t> frame) {
    if (!Sized(frame.get())) return nullptr;
    return std::make_shared<FrameObj>(std::move(frame));
}

// ---------------------------------------------------------------------------------------

bool BrowserObj::IsPopup() { return browser_->is_popup(browser_.get()) != 0; }
ICefFrameRef BrowserObj::GetMainFrame() { return WrapFrame(CefPtr<cef_frame_t>::Adopt(browser_->get_main_frame(browser_.get()))); }
ICefFrameRef BrowserObj::GetFocusedFrame() {
    return WrapFrame(CefPtr<cef_frame_t>::Adopt(browser_->get_focused_frame(browser_.get())));
}
ICefFrameRef BrowserObj::GetFrameByIdentifier(int64_t id) {
    std::wstring name = FrameIdentifier(id);
    if (name.empty()) return nullptr;
    Str s(name);
    return WrapFrame(CefPtr<cef_frame_t>::Adopt(browser_->get_frame_by_identifier(browser_.get(), s.get())));
}
void BrowserObj::Reload() { browser_->reload(browser_.get()); }
void BrowserObj::ReloadIgnoreCache() { browser_->reload_ignore_cache(browser_.get()); }
void BrowserObj::StopLoad() { browser_->stop_load(browser_.get()); }
bool BrowserObj::CanGoBack() { return browser_->can_go_back(browser_.get()) != 0; }
bool BrowserObj::CanGoForward() { return browser_->can_go_forward(browser_.get()) != 0; }
void BrowserObj::GoBack() { browser_->go_back(browser_.get()); }
void BrowserObj::GoForward() { browser_->go_forward(browser_.get()); }
bool BrowserObj::IsLoading() { return browser_->is_loading(browser_.get()) != 0; }

// ---------------------------------------------------------------------------------------

CefPtr<cef_browser_host_t> HostObj::Host() {
    auto host = CefPtr<cef_browser_host_t>::Adopt(owner_.raw()->get_host(owner_.raw()));
    return Sized(host.get()) ? host : CefPtr<cef_browser_host_t>();
}

HWND HostObj::GetWindowHandle() {
    auto h = Host();
    return h ? h->get_window_handle(h.get()) : nullptr;
}

void HostObj::CloseBrowser(bool forceClose) {
    if (auto h = Host()) h->close_browser(h.get(), forceClose ? 1 : 0);
}

void HostObj::NotifyMoveOrResizeStarted() {
    if (auto h = Host()) h->notify_move_or_resize_started(h.get());
}

void HostObj::SetFocus(bool focus) {
    if (auto h = Host()) h->set_focus(h.get(), focus ? 1 : 0);
}

void HostObj::WasHidden(bool hidden) {
    if (auto h = Host()) h->was_hidden(h.get(), hidden ? 1 : 0);
}

void HostObj::ShowDevTools(HWND parent, const RECT& bounds, POINT inspectElementAt) {
    auto h = Host();
    auto link = owner_.link.lock();
    if (!h || !link) return;
    cef_window_info_t info{};
    Str title(L"DevTools");
    info.window_name = *title.get();
    if (parent) {
        info.parent_window = parent;
        info.style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP;
        info.bounds = {bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top};
    } else {
        info.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
        info.bounds = {CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT};
    }
    info.runtime_style = CEF_RUNTIME_STYLE_ALLOY;
    cef_browser_settings_t settings{};
    settings.size = sizeof(settings);
    cef_point_t at{inspectElementAt.x, inspectElementAt.y};
    bool inspect = !(inspectElementAt.x == INT32_MIN && inspectElementAt.y == INT32_MIN);
    Client* client = ClientFor(link, true);
    h->show_dev_tools(h.get(), &info, client->AddRefFor(), &settings, inspect ? &at : nullptr);
}

void HostObj::CloseDevTools() {
    if (auto h = Host()) h->close_dev_tools(h.get());
}

bool HostObj::HasDevTools() {
    // The engine answers only on its own thread; elsewhere the layer's record of the developer
    // tools browsers it was told about answers.
    if (api.cef_currently_on(TID_UI)) {
        auto h = Host();
        return h && h->has_dev_tools(h.get()) != 0;
    }
    auto link = owner_.link.lock();
    if (!link) return false;
    std::lock_guard<std::mutex> lock(link->lock);
    for (const auto& held : link->browsers)
        if (held.devTools) return true;
    return false;
}

void HostObj::StartDownload(const std::wstring& url) {
    Str s(url);
    if (auto h = Host()) h->start_download(h.get(), s.get());
}

namespace {

class ImageObj : public ICefImage {
public:
    explicit ImageObj(CefPtr<cef_image_t> image) : image_(std::move(image)) {}
    bool IsEmpty() override { return !image_ || image_->is_empty(image_.get()); }
    std::vector<uint8_t> GetAsPng(float scaleFactor, bool withTransparency, int& width, int& height) override {
        std::vector<uint8_t> bytes;
        width = height = 0;
        if (IsEmpty()) return bytes;
        auto png = CefPtr<cef_binary_value_t>::Adopt(
            image_->get_as_png(image_.get(), scaleFactor, withTransparency ? 1 : 0, &width, &height));
        if (!Sized(png.get())) return bytes;
        size_t size = png->get_size(png.get());
        auto* data = static_cast<const uint8_t*>(png->get_raw_data(png.get()));
        if (data) bytes.assign(data, data + size);
        return bytes;
    }

private:
    CefPtr<cef_image_t> image_;
};

// Reports one image download to the component that asked for it.
class ImageCallback : public Shared {
public:
    explicit ImageCallback(std::shared_ptr<TCefClientLink> link) : link_(std::move(link)) {
        face_.Init(this);
        face_.s.on_download_image_finished = Finished;
    }
    cef_download_image_callback_t* Give() {  // our creator's reference goes to the engine
        return &face_.s;
    }

private:
    static void CEF_CALLBACK Finished(cef_download_image_callback_t* self, const cef_string_t* url, int status,
                                      cef_image_t* image) {
        auto adopted = CefPtr<cef_image_t>::Adopt(image);
        auto* me = Face<cef_download_image_callback_t>::Of<ImageCallback>(self);
        ICefImageRef img;
        if (Sized(adopted.get())) img = std::make_shared<ImageObj>(std::move(adopted));
        std::wstring address = From(url);
        Dispatch(me->link_, [&](TChromium& c) {
            if (c.OnDownloadImageFinished) c.OnDownloadImageFinished(address, status, img);
        });
    }
    std::shared_ptr<TCefClientLink> link_;
    Face<cef_download_image_callback_t> face_;
};

} // namespace

void HostObj::DownloadImage(const std::wstring& imageUrl, bool isFavicon, uint32_t maxImageSize, bool bypassCache) {
    auto h = Host();
    auto link = owner_.link.lock();
    if (!h || !link) return;
    Str s(imageUrl);
    auto* callback = new ImageCallback(link);
    h->download_image(h.get(), s.get(), isFavicon ? 1 : 0, maxImageSize, bypassCache ? 1 : 0, callback->Give());
}

void HostObj::SetZoomLevel(double level) {
    if (auto h = Host()) h->set_zoom_level(h.get(), level);  // the engine hops to its thread itself
}

double HostObj::GetZoomLevel() {
    // The engine answers only on its own thread; elsewhere the level the layer last set stands.
    if (api.cef_currently_on(TID_UI)) {
        if (auto h = Host()) return h->get_zoom_level(h.get());
    }
    auto link = owner_.link.lock();
    if (!link) return 0;
    std::lock_guard<std::mutex> lock(link->lock);
    return link->zoomLevel;
}

void HostObj::ExitFullscreen(bool willCauseResize) {
    auto browser = CefPtr<cef_browser_t>::Share(owner_.raw());
    RunOnEngineThread([browser, willCauseResize] {
        auto h = CefPtr<cef_browser_host_t>::Adopt(browser->get_host(browser.get()));
        if (Sized(h.get())) h->exit_fullscreen(h.get(), willCauseResize ? 1 : 0);
    });
}

namespace {

class Task : public Shared {
public:
    explicit Task(std::function<void()> fn) : fn_(std::move(fn)) {
        face_.Init(this);
        face_.s.execute = Execute;
    }
    cef_task_t* Give() { return &face_.s; }  // our creator's reference goes to the engine

private:
    static void CEF_CALLBACK Execute(cef_task_t* self) { Face<cef_task_t>::Of<Task>(self)->fn_(); }
    std::function<void()> fn_;
    Face<cef_task_t> face_;
};

} // namespace

bool RunOnEngineThread(std::function<void()> fn) {
    if (api.cef_currently_on(TID_UI)) {
        fn();
        return true;
    }
    return api.cef_post_task(TID_UI, (new Task(std::move(fn)))->Give()) != 0;
}

// ---------------------------------------------------------------------------------------

bool FrameObj::IsValid() { return frame_->is_valid(frame_.get()) != 0; }
bool FrameObj::IsMain() { return frame_->is_main(frame_.get()) != 0; }
int64_t FrameObj::GetIdentifier() { return FrameNumber(Take(frame_->get_identifier(frame_.get()))); }
std::wstring FrameObj::GetName() { return Take(frame_->get_name(frame_.get())); }
std::wstring FrameObj::GetURL() { return Take(frame_->get_url(frame_.get())); }

ICefBrowserRef FrameObj::GetBrowser() {
    return WrapBrowser(CefPtr<cef_browser_t>::Adopt(frame_->get_browser(frame_.get())));
}

void FrameObj::SendProcessMessage(TCefProcessId target, const ICefProcessMessageRef& message) {
    if (!message) return;
    auto m = ToEngine(*message);
    if (!m) return;
    frame_->send_process_message(frame_.get(), target == PID_RENDERER ? PID_RENDERER_C : PID_BROWSER_C,
                                 m.AddRefFor());
}

void FrameObj::ExecuteJavaScript(const std::wstring& code, const std::wstring& scriptUrl, int startLine) {
    Str c(code), u(scriptUrl);
    frame_->execute_java_script(frame_.get(), c.get(), u.get(), startLine);
}

void FrameObj::LoadURL(const std::wstring& url) {
    Str u(url);
    frame_->load_url(frame_.get(), u.get());
}

// ---------------------------------------------------------------------------------------

CefPtr<cef_process_message_t> ToEngine(const ICefProcessMessage& message) {
    Str name(message.GetName());
    auto m = CefPtr<cef_process_message_t>::Adopt(api.cef_process_message_create(name.get()));
    if (!Sized(m.get())) return {};
    auto args = CefPtr<cef_list_value_t>::Adopt(m->get_argument_list(m.get()));
    if (!Sized(args.get())) return {};
    const auto& entries = message.GetArgumentList()->entries;
    args->set_size(args.get(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        switch (e.type) {
        case VTYPE_STRING: {
            Str s(e.s);
            args->set_string(args.get(), i, s.get());
            break;
        }
        case VTYPE_INT: args->set_int(args.get(), i, e.i); break;
        case VTYPE_DOUBLE: args->set_double(args.get(), i, e.d); break;
        case VTYPE_BOOL: args->set_bool(args.get(), i, e.b ? 1 : 0); break;
        default: args->set_null(args.get(), i); break;
        }
    }
    return m;
}

ICefProcessMessageRef FromEngine(cef_process_message_t* message) {
    if (!Sized(message)) return nullptr;
    auto out = ICefProcessMessage::New(Take(message->get_name(message)));
    auto args = CefPtr<cef_list_value_t>::Adopt(message->get_argument_list(message));
    if (!Sized(args.get())) return out;
    auto list = out->GetArgumentList();
    size_t n = args->get_size(args.get());
    for (size_t i = 0; i < n; ++i) {
        switch (args->get_type(args.get(), i)) {
        case VTYPE_STRING: list->SetString(i, Take(args->get_string(args.get(), i))); break;
        case VTYPE_INT: list->SetInt(i, args->get_int(args.get(), i)); break;
        case VTYPE_DOUBLE: list->SetDouble(i, args->get_double(args.get(), i)); break;
        case VTYPE_BOOL: list->SetBool(i, args->get_bool(args.get(), i) != 0); break;
        default: list->SetNull(i); break;
        }
    }
    return out;
}

} // namespace cef
