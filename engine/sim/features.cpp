// What the driver plays on the engine thread: pop-ups, links opened from a tab, context
// menus, downloads, images and developer tools.
#include "engine/sim/engine.h"

#include <commdlg.h>

namespace sim {

namespace {

// A cancelled decision outranks the other two, so `child` matters just when `cancelled` is false:
// (false, true) gives "child" and (false, false) gives "topLevel".
const char* DecisionOf(bool cancelled, bool child) { return cancelled ? "cancelled" : child ? "child" : "topLevel"; }

// Reads an optional integer of a request. A missing key and a value of another JSON type both give
// the fallback, so neither "5" in quotes nor 5.0 is read as 5.
int IntField(const json& j, const char* key, int fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

// The same rule as IntField for booleans: 0, 1 and "true" are not booleans in JSON and give the
// fallback.
bool BoolField(const json& j, const char* key, bool fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// An image handed to OnDownloadImageFinished. It decodes no pixels: it recognises a PNG by its
// header and reads the size from there, so bytes of another format make an image that exists but
// is empty.
class SimImage : public ICefImage {
public:
    SimImage(std::vector<uint8_t> png, uint32_t maxSize) : png_(std::move(png)), maxSize_(maxSize) {}
    bool IsEmpty() override { return !IsPng(); }
    // The size goes out through `w` and `h`, which are zeroed first so that a caller sees 0 x 0
    // with the empty result when the bytes are no PNG. The scale factor and the transparency flag
    // are ignored.
    std::vector<uint8_t> GetAsPng(float, bool, int& w, int& h) override {
        w = h = 0;
        if (!IsPng()) return {};
        // PNG stores its numbers with the high byte first. Each byte is widened to uint32_t before
        // the shift, so that a high byte of 0x80 or more is not shifted into the sign of an int.
        // Bytes 00 00 01 00 give 256.
        auto be32 = [&](size_t at) {
            return int(uint32_t(png_[at]) << 24 | uint32_t(png_[at + 1]) << 16 | uint32_t(png_[at + 2]) << 8 | png_[at + 3]);
        };
        // The width sits at offset 16, after the 8-byte signature, the 4-byte chunk length and the
        // 4-byte chunk type; the height follows it at 20. IsPng must have held before these reads,
        // because it proves that 24 bytes are there.
        w = be32(16);
        h = be32(20);
        // Scaled down to the size asked for, keeping its shape (its bytes stand for it as they are).
        if (maxSize_ > 0 && (w > int(maxSize_) || h > int(maxSize_))) {
            // The longer side decides the factor, so both sides fit: 400 x 100 with a limit of 100
            // gives 0.25 and thus 100 x 25. An image already within the limit is never enlarged.
            const double f = double(maxSize_) / std::max(w, h);
            // The cast rounds down, so a very thin image could lose a side altogether: 1000 x 1
            // with a limit of 100 would get height 0. The lower bound of 1 keeps both sides
            // visible.
            w = std::max(1, int(w * f));
            h = std::max(1, int(h * f));
        }
        return png_;
    }

private:
    // The length is tested first, since the comparisons after it read up to byte 16 and GetAsPng
    // reads up to byte 24. PNG requires IHDR as the first chunk, which is what makes the fixed
    // offsets valid.
    bool IsPng() const {
        static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        return png_.size() >= 24 && std::equal(kSignature, kSignature + 8, png_.begin()) &&
               std::equal(png_.begin() + 12, png_.begin() + 16, "IHDR");
    }
    std::vector<uint8_t> png_;
    uint32_t maxSize_ = 0;
};

// A snapshot of a download at one moment. Download makes one for OnBeforeDownload and a changed
// copy for OnDownloadUpdated, so an item that a handler kept from the first event does not change
// under it.
class SimDownloadItem : public ICefDownloadItem {
public:
    uint32_t id = 0;
    std::wstring url, suggestedName, fullPath;
    bool inProgress = true, complete = false, canceled = false;
    int percent = 0;
    // A negative total means that the size is not known; Download then reports 0 bytes received.
    int64_t total = -1, received = 0;

    uint32_t GetId() override { return id; }
    std::wstring GetURL() override { return url; }
    std::wstring GetSuggestedFileName() override { return suggestedName; }
    std::wstring GetFullPath() override { return fullPath; }
    bool IsValid() override { return true; }
    bool IsInProgress() override { return inProgress; }
    bool IsComplete() override { return complete; }
    bool IsCanceled() override { return canceled; }
    int GetPercentComplete() override { return percent; }
    int64_t GetTotalBytes() override { return total; }
    int64_t GetReceivedBytes() override { return received; }
};

// The decision a program gives; it may arrive during the event or later, from any thread.
class SimBeforeDownloadCallback : public ICefBeforeDownloadCallback {
public:
    SimBeforeDownloadCallback(Engine& e, int browserId, uint32_t downloadId) : engine_(e), browser_(browserId), id_(downloadId) {}
    // The first call decides and later ones are ignored, so a program that answers twice cannot
    // change the path. The journal entry is written with the lock held, so it is there before
    // Decision or Decided can see the answer.
    void Cont(const std::wstring& downloadPath, bool showDialog) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (decided_) return;
        decided_ = true;
        path_ = downloadPath;
        showDialog_ = showDialog;
        engine_.journal.Add("downloadContinued", {{"browser", browser_}, {"download", id_}, {"path", ToUtf8(path_)},
                                                  {"showDialog", showDialog}});
    }
    // Copies the answer under the lock, as Cont may run on another thread. Before any answer it
    // reads as not continued, with an empty path and no dialog.
    json Decision() {
        std::lock_guard<std::mutex> lock(mu_);
        return {{"continued", decided_}, {"path", ToUtf8(path_)}, {"showDialog", showDialog_}};
    }
    bool Decided() {
        std::lock_guard<std::mutex> lock(mu_);
        return decided_;
    }

private:
    Engine& engine_;
    int browser_;
    uint32_t id_;
    std::mutex mu_;
    bool decided_ = false, showDialog_ = false;
    std::wstring path_;
};

// Goes with OnDownloadUpdated. By then Download has settled the outcome, so Cancel leaves a
// journal entry and does not alter the item.
class SimDownloadItemCallback : public ICefDownloadItemCallback {
public:
    SimDownloadItemCallback(Engine& e, int browserId, uint32_t downloadId) : engine_(e), browser_(browserId), id_(downloadId) {}
    void Cancel() override { engine_.journal.Add("downloadCancelled", {{"browser", browser_}, {"download", id_}}); }

private:
    Engine& engine_;
    int browser_;
    uint32_t id_;
};

// Numbers downloads from 1 across all browsers of the process, so a download id alone tells two
// journal entries apart.
std::atomic<uint32_t> g_nextDownload{1};

// Lists the items in menu order, separators included, as the handler left them.
json MenuJson(const ICefMenuModel& model) {
    json items = json::array();
    for (const auto& item : model.items)
        items.push_back({{"id", item.commandId}, {"label", ToUtf8(item.label)}, {"type", static_cast<int>(item.type)}});
    return items;
}

} // namespace

// Asks the opener's OnBeforePopup and then takes one of several exits: cancelled, failed, aborted,
// or a browser whose window is created by a posted task. The reply therefore names a browser id
// before that browser has a window.
json Engine::Popup(const SimBrowserRef& opener, const SimFrameRef& frame, const json& request) {
    std::wstring url = JsonWString(request, "url");
    std::wstring targetFrameName = JsonWString(request, "targetFrameName");
    auto disposition = static_cast<TCefWindowOpenDisposition>(IntField(request, "disposition", WOD_NEW_POPUP));
    bool userGesture = BoolField(request, "userGesture", true);
    TCefPopupFeatures features;
    if (auto it = request.find("features"); it != request.end() && it->is_object()) {
        const json& f = *it;
        // Each value has a flag that tells a given 0 from an absent one. The flag follows the
        // presence of the key, so a key with a value of the wrong type counts as set, with 0.
        features.x = IntField(f, "x", 0), features.xSet = f.contains("x");
        features.y = IntField(f, "y", 0), features.ySet = f.contains("y");
        features.width = IntField(f, "width", 0), features.widthSet = f.contains("width");
        features.height = IntField(f, "height", 0), features.heightSet = f.contains("height");
    }
    TCefWindowInfo windowInfo;
    windowInfo.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
    TChromium* client = nullptr;
    TCefBrowserSettings settings;
    bool noJavascriptAccess = false, cancel = false, had = false;
    // Dispatch is used here instead of Raise because the component itself is needed as the default
    // client, even when it has no OnBeforePopup. The handler may put another component in
    // `client`, or null.
    bool present = Dispatch(*opener, "OnBeforePopup", [&](TChromium& c) {
        client = &c;
        if (c.OnBeforePopup) {
            had = true;
            c.OnBeforePopup(opener, frame, url, targetFrameName, disposition, userGesture, features, windowInfo, client,
                            settings, noJavascriptAccess, cancel);
        }
    });
    json fields{{"frame", frame ? frame->id : 0}, {"url", ToUtf8(url)}, {"disposition", disposition},
                {"userGesture", userGesture}, {"handler", had}};
    // With no component left to ask, the pop-up is refused just as if the handler had cancelled
    // it.
    if (!present || cancel) {
        fields["decision"] = "cancelled";
        Note("beforePopup", opener.get(), fields);
        return {{"decision", "cancelled"}};
    }
    // From here on the pop-up belongs to the link of the chosen component. A handler that cleared
    // `client` gets the opener's own link.
    std::shared_ptr<TCefClientLink> link = client ? client->state().link : opener->client;
    if (client) {
        std::lock_guard<std::mutex> lock(link->lock);
        link->name = client->Name;  // the handler handed us a live component
    }
    HWND parent = windowInfo.parent_window;
    bool child = parent != nullptr;
    // A parent handle asks for a child window, so one that no longer names a window ends the
    // request here. This comes before the one-shot settings are taken, which leaves them for the
    // next pop-up.
    if (child && !IsWindow(parent)) {
        fields["decision"] = "failed";
        Note("beforePopup", opener.get(), fields);
        return {{"decision", "failed"}, {"error", "parent_window is not a window"}};
    }
    bool abort = false;
    {
        // Read and cleared in one step under mu, so one request aborts one pop-up. Pop-ups that
        // were cancelled or failed have returned already and do not use it up.
        std::lock_guard<std::mutex> lock(mu);
        abort = std::exchange(abortNextPopup, false);
    }
    if (abort) {
        // The engine may drop a pop-up its handler let through: nothing more is heard of it.
        fields["decision"] = "aborted";
        Note("beforePopup", opener.get(), fields);
        Note("popupAborted", opener.get(), {{"url", ToUtf8(url)}, {"client", link->id}});
        // As the real engine: later, on the engine thread, the component given as its client hears of it.
        Post([this, opener, link, url] {
            // CefDispatch is called with `link` directly, since Engine::Dispatch would address the
            // opener's component and the handler may have chosen another one as client.
            bool had = false;
            CefDispatch(link, [&](TChromium& c) {
                if (c.OnBeforePopupAborted) {
                    had = true;
                    c.OnBeforePopupAborted(opener);
                }
            }, [&](const char* what) { Note("handlerException", opener.get(), {{"handler", "OnBeforePopupAborted"}, {"what", what}}); });
            Note("beforePopupAborted", opener.get(), {{"url", ToUtf8(url)}, {"client", link->id}, {"handler", had}});
        });
        return {{"decision", "aborted"}, {"client", link->id}};
    }
    RECT bounds = windowInfo.bounds;
    DWORD style = windowInfo.style;
    if (child) {
        // Bounds without a positive width and height mean that the handler set no size, so the
        // child fills its parent's client area.
        if (bounds.right <= bounds.left || bounds.bottom <= bounds.top) GetClientRect(parent, &bounds);
        // WS_CHILD and WS_POPUP exclude each other in Windows, and a child filling a host has no
        // use for a caption or a sizing border, so these bits go before WS_CHILD is set.
        style = (style & ~(WS_POPUP | WS_CAPTION | WS_THICKFRAME)) | WS_CHILD;
    } else {
        style &= ~WS_CHILD;
        // The page's size replaces the handler's bounds for a top-level window when both width and
        // height were given. The rectangle holds edges, not sizes: x 100, y 50, width 300, height
        // 200 give {100, 50, 400, 250}. A missing x or y counts as 0.
        if (features.widthSet && features.heightSet)
            bounds = {features.x, features.y, features.x + features.width, features.y + features.height};
    }
    {
        // The link counts the browser as being created before NewBrowser runs. The link's lock and
        // mu are taken one after the other here, never nested.
        std::lock_guard<std::mutex> lock(link->lock);
        ++link->creating;
    }
    auto b = NewBrowser(link, true, false);
    {
        std::lock_guard<std::mutex> lock(mu);
        // Taken once a browser exists to carry it, so the setting applies to exactly one pop-up.
        // CreateBrowserNow is posted further down, after both fields are in place.
        b->endDuringFirstNavigation = std::exchange(cutNextPopup, std::nullopt);
        b->addressAfterEnd = cutNextPopupAddressAfter;
    }
    std::wstring clientName;
    {
        std::lock_guard<std::mutex> lock(link->lock);
        clientName = link->name;
    }
    // The window handle travels as an integer, since JSON has no type for it. The same fields go
    // into the journal entry and into the reply, so a test can match the two.
    json reply{{"decision", DecisionOf(false, child)},
               {"parent", reinterpret_cast<int64_t>(parent)},
               {"client", link->id},
               {"clientName", ToUtf8(clientName)},
               {"browser", b->id}};
    fields.update(reply);
    Note("beforePopup", opener.get(), fields);
    std::wstring windowName = windowInfo.window_name;
    // The engine creates the pop-up after the handler has returned, as the real one does.
    Post([this, b, parent, bounds, style, child, windowName, url] { CreateBrowserNow(b, parent, bounds, style, child, windowName, url); });
    return reply;
}

// The disposition and the frame go to the handler and the journal but do not steer what follows: a
// link that is not cancelled loads in the main frame, whatever frame it came from. Without a
// handler `cancel` stays false, so the link loads.
json Engine::OpenUrlFromTab(const SimBrowserRef& b, const SimFrameRef& frame, const json& request) {
    std::wstring url = JsonWString(request, "url");
    auto disposition = static_cast<TCefWindowOpenDisposition>(IntField(request, "disposition", WOD_NEW_FOREGROUND_TAB));
    bool userGesture = BoolField(request, "userGesture", true);
    bool cancel = false;
    bool had = Raise(*b, "OnOpenUrlFromTab", &TChromium::OnOpenUrlFromTab, b, frame, url, disposition, userGesture, cancel);
    Note("openUrlFromTab", b.get(), {{"frame", frame ? frame->id : 0}, {"url", ToUtf8(url)}, {"disposition", disposition},
                                     {"userGesture", userGesture}, {"cancelled", cancel}, {"handler", had}});
    // Not cancelled: this browser goes on to load the link itself.
    if (!cancel) Post([this, b, url] { Navigate(b, FindFrame(b, 0), url, Nav::New); });
    return {{"cancelled", cancel}};
}

json Engine::DragAndDrop(const SimBrowserRef& b, const json& request) {
    auto data = std::make_shared<ICefDragData>();
    data->linkUrl = JsonWString(request, "linkUrl");
    data->linkTitle = JsonWString(request, "linkTitle");
    data->fragmentText = JsonWString(request, "fragmentText");
    // `contains` comes first because operator[] on a const json requires the key to exist. Entries
    // that are not strings are skipped.
    if (request.contains("files") && request["files"].is_array())
        for (const auto& name : request["files"])
            if (name.is_string()) data->fileNames.push_back(FromUtf8(name.get<std::string>()));
    // The kind of drag is derived from what the request carried, so one drag can be a link, a text
    // fragment and a file at once.
    data->isLink = !data->linkUrl.empty();
    data->isFragment = !data->fragmentText.empty();
    data->isFile = !data->fileNames.empty();
    auto mask = static_cast<TCefDragOperations>(request.value("mask", int64_t(DRAG_OPERATION_EVERY)));
    bool cancel = false;
    bool had = Raise(*b, "OnDragEnter", &TChromium::OnDragEnter, b, data, mask, cancel);
    // Dropped, a file or a link becomes the main frame's new address, as the engine does.
    std::wstring target;
    if (!cancel) {
        if (data->isFile) {
            target = L"file:///" + data->fileNames.front();
            std::replace(target.begin(), target.end(), L'\\', L'/');
        } else if (data->isLink) {
            target = data->linkUrl;
        }
    }
    Note("dragEnter", b.get(), {{"mask", mask}, {"cancelled", cancel}, {"dropUrl", ToUtf8(target)}, {"handler", had}});
    if (!target.empty()) Post([this, b, target] { Navigate(b, FindFrame(b, 0), target, Nav::New, true); });
    return {{"cancelled", cancel}, {"dropUrl", ToUtf8(target)}};
}

json Engine::ClickLink(const SimBrowserRef& b, const SimFrameRef& frame, const json& request) {
    // The disposition the engine derives from the mouse button and the modifier keys.
    std::string button = request.value("button", "left");
    bool ctrl = BoolField(request, "ctrl", false), shift = BoolField(request, "shift", false);
    bool alt = BoolField(request, "alt", false);
    TCefWindowOpenDisposition disposition = WOD_CURRENT_TAB;
    // Ctrl or the middle button comes first, so Ctrl+Alt opens a background tab and saves nothing.
    // Shift then turns background into foreground; without them Shift means a new window and Alt a
    // download, with Shift the stronger of the two.
    if (button == "middle" || ctrl) disposition = shift ? WOD_NEW_FOREGROUND_TAB : WOD_NEW_BACKGROUND_TAB;
    else if (shift) disposition = WOD_NEW_WINDOW;
    else if (alt) disposition = WOD_SAVE_TO_DISK;
    std::wstring url = JsonWString(request, "url");
    Note("linkClicked", b.get(), {{"frame", frame ? frame->id : 0}, {"url", ToUtf8(url)}, {"button", button},
                                  {"disposition", disposition}});
    // A plain click loads in the frame that was clicked and does not raise OnOpenUrlFromTab. The
    // main frame stands in when no frame was given.
    if (disposition == WOD_CURRENT_TAB) {
        SimFrameRef target = frame ? frame : FindFrame(b, 0);
        Post([this, b, target, url] { Navigate(b, target, url, Nav::New); });
        return {{"disposition", disposition}};
    }
    if (disposition == WOD_SAVE_TO_DISK) {
        // Just the address and the name are passed on, so such a download has an unknown total and
        // no content.
        json d = Download(b, {{"url", ToUtf8(url)}, {"suggestedName", request.value("suggestedName", "download")}});
        return {{"disposition", disposition}, {"download", d}};
    }
    json reply = OpenUrlFromTab(b, frame, {{"url", ToUtf8(url)}, {"disposition", disposition}, {"userGesture", true}});
    reply["disposition"] = disposition;
    return reply;
}

// Builds the default menu for the clicked kind of content, lets OnBeforeContextMenu change it, and
// keeps the result on the browser for ContextMenuCommand.
json Engine::ContextMenu(const SimBrowserRef& b, const SimFrameRef& frame, const json& request) {
    auto params = std::make_shared<ICefContextMenuParams>();
    params->typeFlags = IntField(request, "typeFlags", CM_TYPEFLAG_PAGE);
    params->x = IntField(request, "x", 10);
    params->y = IntField(request, "y", 10);
    params->linkUrl = JsonWString(request, "linkUrl");
    params->sourceUrl = JsonWString(request, "sourceUrl");
    params->selectionText = JsonWString(request, "selectionText");
    {
        // The addresses are copied under mu and the lock is dropped before the handler runs, as a
        // handler may call back into the browser, whose methods need mu.
        std::lock_guard<std::mutex> lock(mu);
        params->pageUrl = b->url;
        params->frameUrl = frame ? frame->url : b->url;
    }
    auto model = ICefMenuModel::NewDefault(params->typeFlags);
    bool had = Raise(*b, "OnBeforeContextMenu", &TChromium::OnBeforeContextMenu, b, frame, params, model);
    // Read after the handler, so the list shows its additions and removals. A handler that empties
    // the model suppresses the menu.
    json items = MenuJson(*model);
    bool shown = model->GetCount() > 0;
    {
        std::lock_guard<std::mutex> lock(mu);
        // A new menu replaces one still pending, and a suppressed one clears it, so a later
        // command cannot reach an outdated model.
        if (shown) b->menu = PendingMenu{frame, params, model};
        else b->menu.reset();
    }
    Note("beforeContextMenu", b.get(),
         {{"frame", frame ? frame->id : 0}, {"typeFlags", params->typeFlags}, {"items", items}, {"shown", shown}, {"handler", had}});
    return {{"items", items}, {"shown", shown}};
}

json Engine::ContextMenuCommand(const SimBrowserRef& b, const json& request) {
    std::optional<PendingMenu> menu;
    {
        std::lock_guard<std::mutex> lock(mu);
        // The swap takes the menu off the browser, so each menu serves one command. A command that
        // is then refused as not listed closes it too, and the test must open a new one.
        menu.swap(b->menu);
    }
    if (!menu) return {{"ok", false}, {"error", "no context menu is shown"}};
    int command = IntField(request, "command", -1);
    bool listed = false;
    for (const auto& item : menu->model->items)
        listed = listed || (item.type != MENUITEMTYPE_SEPARATOR && item.commandId == command);
    if (!listed) return {{"ok", false}, {"error", "the command is not in the menu"}};
    uint32_t flags = static_cast<uint32_t>(IntField(request, "eventFlags", 0));
    bool handled = false;
    bool had = Raise(*b, "OnContextMenuCommand", &TChromium::OnContextMenuCommand, b, menu->frame, menu->params, command, flags, handled);
    Note("contextMenuCommand", b.get(), {{"command", command}, {"handled", handled}, {"handler", had}});
    if (!handled) {
        // The engine's own handling of its default commands.
        Note("defaultMenuCommand", b.get(), {{"command", command}});
        // Runs with no lock held, as these methods take care of their own state. Both reload
        // commands are one case here, just as ReloadIgnoreCache calls Reload. Other commands end
        // with the journal entry.
        switch (command) {
        case MENU_ID_BACK: b->GoBack(); break;
        case MENU_ID_FORWARD: b->GoForward(); break;
        case MENU_ID_RELOAD:
        case MENU_ID_RELOAD_NOCACHE: b->Reload(); break;
        case MENU_ID_STOPLOAD: b->StopLoad(); break;
        default: break;
        }
    }
    return {{"handled", handled}};
}

// Works in two steps: OnBeforeDownload is raised now, and the outcome follows in a posted task.
// The reply holds the decision as it stood when the handler returned.
json Engine::Download(const SimBrowserRef& b, const json& request) {
    auto item = std::make_shared<SimDownloadItem>();
    item->id = g_nextDownload++;
    item->url = JsonWString(request, "url");
    item->suggestedName = JsonWString(request, "suggestedName", L"download");
    if (auto it = request.find("totalBytes"); it != request.end() && it->is_number_integer()) item->total = it->get<int64_t>();
    auto callback = std::make_shared<SimBeforeDownloadCallback>(*this, b->id, item->id);
    bool had = Raise(*b, "OnBeforeDownload", &TChromium::OnBeforeDownload, b, item, item->suggestedName, callback);
    json decision = callback->Decision();
    Note("beforeDownload", b.get(), {{"download", item->id}, {"url", ToUtf8(item->url)},
                                     {"suggestedName", ToUtf8(item->suggestedName)}, {"decision", decision}, {"handler", had}});
    std::string content = request.value("content", "");
    // Progress follows on its own: complete when continued, cancelled when not or when the
    // user cancels the save dialog.
    Post([this, b, item, callback, content] {
        // The decision is read again here, so an answer given after the event still counts if it
        // arrives before this task runs. Without one the download ends as cancelled.
        json d = callback->Decision();
        auto updated = std::make_shared<SimDownloadItem>(*item);
        updated->inProgress = false;
        std::wstring path = FromUtf8(d["path"].get<std::string>());
        bool go = callback->Decided();
        // The dialog starts with the program's path, or with the suggested name when it gave none,
        // and its result replaces `path`. The name argument and the output can be the same string
        // here, which SaveDialog has to respect.
        if (go && d.value("showDialog", false)) go = SaveDialog(b, item->id, path.empty() ? item->suggestedName : path, path);
        if (go) {
            updated->complete = true;
            updated->percent = 100;
            // A total of 500 reports 500 received; an unknown total of -1 reports 0, never a
            // negative count.
            updated->received = updated->total < 0 ? 0 : updated->total;
            updated->fullPath = path.empty() ? updated->suggestedName : path;
            // Without a path nothing is written to disk, and the item carries the suggested name
            // as its full path.
            if (!path.empty()) {
                HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                DWORD written = 0;
                if (f != INVALID_HANDLE_VALUE) {
                    WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
                    CloseHandle(f);
                }
            }
        } else {
            updated->canceled = true;
        }
        auto itemCallback = std::make_shared<SimDownloadItemCallback>(*this, b->id, item->id);
        bool had = Raise(*b, "OnDownloadUpdated", &TChromium::OnDownloadUpdated, b, updated, itemCallback);
        Note("downloadUpdated", b.get(), {{"download", item->id}, {"complete", updated->complete},
                                          {"canceled", updated->canceled}, {"handler", had}});
    });
    return {{"download", item->id}, {"decision", decision}};
}

bool Engine::SaveDialog(const SimBrowserRef& b, uint32_t downloadId, const std::wstring& fileName, std::wstring& chosen) {
    // The engine's own Save As dialog, modal to the browser's top-level window; the engine
    // thread keeps serving its queue inside the dialog's loop.
    HWND hwnd = nullptr;
    {
        // Just the handle is read under mu. The lock must be free before the dialog opens, since
        // tasks that run in its message loop take mu and would otherwise block the engine thread
        // on itself.
        std::lock_guard<std::mutex> lock(mu);
        hwnd = b->hwnd;
    }
    HWND owner = hwnd ? GetAncestor(hwnd, GA_ROOT) : nullptr;
    wchar_t buffer[MAX_PATH * 2] = L"";
    // wstring::copy writes no terminator. The buffer starts out all zero and at most 519 of its
    // 520 characters are filled, so the last zero ends the string; a longer name is cut off.
    fileName.copy(buffer, std::min(fileName.size(), std::size(buffer) - 1));
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner && IsWindow(owner) ? owner : nullptr;
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = static_cast<DWORD>(std::size(buffer));
    // OFN_NOCHANGEDIR keeps the user's browsing from changing the current directory of the whole
    // process. OFN_OVERWRITEPROMPT asks before an existing file is chosen, which matters because
    // Download replaces the file.
    ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    // Journalled before the call that blocks, so a test can learn that the dialog is about to open
    // and which window owns it.
    Note("downloadDialog", b.get(), {{"download", downloadId}, {"fileName", ToUtf8(fileName)},
                                     {"owner", reinterpret_cast<int64_t>(ofn.hwndOwner)}});
    // The call returns FALSE both when the user cancels and when the dialog fails, so both end the
    // download as cancelled.
    bool saved = GetSaveFileNameW(&ofn) != FALSE;
    // `fileName` may refer to the same string as `chosen`, so it must not be read after this
    // assignment.
    chosen = saved ? std::wstring(buffer) : std::wstring();
    Note("downloadDialogClosed", b.get(), {{"download", downloadId}, {"saved", saved}, {"path", ToUtf8(chosen)}});
    return saved;
}

void Engine::DownloadImageNow(const SimBrowserRef& b, const std::wstring& imageUrl, uint32_t maxImageSize) {
    int status = 404;
    std::vector<uint8_t> bytes;
    bool held = false;
    {
        std::lock_guard<std::mutex> lock(mu);
        // rfind with position 0 can match just at the start, so this is a prefix test: "ab" holds
        // "abc" but not "cab".
        for (const auto& prefix : heldPrefixes) held = held || imageUrl.rfind(prefix, 0) == 0;
        if (held) heldImages.push_back({b->id, imageUrl});
    }
    if (held) {
        Note("imageHeld", b.get(), {{"url", ToUtf8(imageUrl)}});
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mu);
        // An address that no test has registered keeps status 404. The bytes are copied so that
        // the handler runs without mu.
        auto it = images.find(imageUrl);
        if (it != images.end()) {
            status = it->second.status;
            bytes = it->second.bytes;
        }
    }
    // The handler gets a null image for any status but 200. With 200 it gets an image even for
    // bytes that are no PNG, and then IsEmpty tells. The journal counts the stored bytes, whatever
    // the size limit.
    ICefImageRef image = status == 200 ? std::make_shared<SimImage>(bytes, maxImageSize) : nullptr;
    bool had = Raise(*b, "OnDownloadImageFinished", &TChromium::OnDownloadImageFinished, imageUrl, status, image);
    Note("downloadImageFinished", b.get(),
         {{"url", ToUtf8(imageUrl)}, {"httpStatusCode", status}, {"bytes", bytes.size()}, {"handler", had}});
}

// Opens developer tools as a browser of their own that shares the inspected browser's client, so
// their events reach the same component.
void Engine::ShowDevToolsNow(const SimBrowserRef& inspectedBrowser, HWND parent, RECT bounds, POINT at) {
    {
        std::lock_guard<std::mutex> lock(mu);
        if (inspectedBrowser->phase != SimBrowser::Phase::Open) return;
        // The weak pointer expires when the tools browser is gone. Until then a second request is
        // journalled and opens nothing, which keeps it to one tools browser for each inspected
        // one.
        if (!inspectedBrowser->devToolsBrowser.expired()) {
            Note("showDevTools", inspectedBrowser.get(), {{"alreadyOpen", true}});
            return;
        }
    }
    auto link = inspectedBrowser->client;
    {
        std::lock_guard<std::mutex> lock(link->lock);
        ++link->creating;
    }
    auto tools = NewBrowser(link, true, true);
    {
        std::lock_guard<std::mutex> lock(mu);
        // Both directions are weak pointers, so neither browser keeps the other alive. They are
        // set before the window is created, so code that runs during creation can already find the
        // partner.
        tools->inspected = inspectedBrowser;
        inspectedBrowser->devToolsBrowser = tools;
    }
    // A parent that is null or no longer a window gives a top-level window instead, unlike in
    // Popup, where a stale parent ends the request.
    bool child = parent && IsWindow(parent);
    Note("showDevTools", inspectedBrowser.get(),
         {{"devTools", tools->id}, {"parent", reinterpret_cast<int64_t>(child ? parent : nullptr)},
          {"inspectX", at.x}, {"inspectY", at.y}});
    DWORD style = child ? WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS
                        : WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    // The given bounds are meant for a place inside the parent, so a top-level window does not use
    // them.
    if (!child) bounds = RECT{0, 0, 0, 0};
    CreateBrowserNow(tools, child ? parent : nullptr, bounds, style, child, L"DevTools", L"devtools://devtools/devtools_app.html");
}

} // namespace sim
