// A component's client: the engine's handler callbacks raised as the component's events.
// Every callback runs on the engine's UI thread. Each structure argument carries a reference
// that the callback owns (adopted first thing).
#include <algorithm>

#include "engine/cef/internal.h"

namespace cef {

namespace {

using BrowserPtr = CefPtr<cef_browser_t>;
using FramePtr = CefPtr<cef_frame_t>;

// Gets from one of the handler structures back to the Client that embeds it, through the Face
// wrapper for that handler type. The self pointer is not adopted, unlike the other structure
// arguments, so the result carries no reference to release.
template <class Handler>
Client* Self(Handler* s) {
    return Face<Handler>::template Of<Client>(s);
}

// Adopts the engine's reference, so a callback must pass each raw pointer through here exactly
// once; a second call would give up a reference it does not own. The result may be null, which is
// why callers that use the browser themselves test it first.
std::shared_ptr<BrowserObj> Browser(Client* c, cef_browser_t* raw) {
    auto b = WrapBrowser(BrowserPtr::Adopt(raw));
    // Only a browser whose link is unset or dead is attached to this client's component, so a live
    // link made earlier is not overwritten by later callbacks.
    if (b && b->link.expired()) b->link = c->link();
    return b;
}

ICefFrameRef Frame(cef_frame_t* raw) { return WrapFrame(FramePtr::Adopt(raw)); }

// Takes back one pending creation. The count stops at zero, so an unmatched call cannot make it
// negative. The caller must not hold link.lock, which is not recursive.
void Decrement(TCefClientLink& link) {
    std::lock_guard<std::mutex> lock(link.lock);
    if (link.creating > 0) --link.creating;
}

// Pop-ups the engine has not created yet, by the engine's pop-up id: the component that
// will receive them counts them as being created.
std::mutex g_popupMu;
// OnBeforePopup adds an entry; OnBeforePopupAborted or OnAfterCreated removes it. The pointers are
// weak, so a pop-up that is still pending does not keep its component's link alive, and readers
// must cope with lock() giving null.
std::map<int, std::weak_ptr<TCefClientLink>> g_pendingPopups;

// ---------------------------------------------------------------------------------------
// Life span.

int CEF_CALLBACK OnBeforePopup(cef_life_span_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                               int popupId, const cef_string_t* targetUrl, const cef_string_t* targetFrameName,
                               cef_window_open_disposition_t disposition, int userGesture,
                               const cef_popup_features_t* features, cef_window_info_t* windowInfo,
                               cef_client_t** client, cef_browser_settings_t*, struct _cef_dictionary_value_t**,
                               int* noJavascriptAccess) {
    Client* me = Self(self);
    auto opener = Browser(me, browser);
    auto f = Frame(frame);
    TCefPopupFeatures pf;
    if (features) {
        pf.x = features->x, pf.y = features->y, pf.width = features->width, pf.height = features->height;
        pf.xSet = features->xSet, pf.ySet = features->ySet, pf.widthSet = features->widthSet,
        pf.heightSet = features->heightSet;
    }
    TCefWindowInfo info;
    info.parent_window = windowInfo->parent_window;
    info.style = windowInfo->style;
    // The engine describes bounds as position and size, the event as four edges. For example x 10,
    // y 20, width 300, height 200 becomes 10, 20, 310, 220.
    info.bounds = {windowInfo->bounds.x, windowInfo->bounds.y, windowInfo->bounds.x + windowInfo->bounds.width,
                   windowInfo->bounds.y + windowInfo->bounds.height};
    info.window_name = From(&windowInfo->window_name);
    TChromium* target = nullptr;
    TCefBrowserSettings settings;
    bool noJs = *noJavascriptAccess != 0, cancel = false;
    std::wstring url = From(targetUrl), name = From(targetFrameName);
    auto owner = me->link();
    // The engine lends us one reference to the client it proposes and never takes it back,
    // whatever we answer: give it back on every path.
    struct LentClient {
        // Copies the proposed client's pointer before *client can be replaced further down, so the
        // destructor releases the proposed client and not the one handed over in its place. It
        // runs on the refusal path as well as the accepting one.
        cef_client_t* c;
        ~LentClient() {
            if (c) c->base.release(&c->base);
        }
    } lent{*client};
    // The lambda writes to locals by reference, and the code after it reads them, so this relies
    // on the handler having finished when Dispatch returns. The result is false when no component
    // could be reached.
    bool raised = Dispatch(owner, [&](TChromium& c) {
        // The opening component is the default host. The handler may point target at another
        // component, or set it to null, which is treated further down as the opener again.
        target = &c;
        if (c.OnBeforePopup)
            c.OnBeforePopup(opener, f, url, name, static_cast<TCefWindowOpenDisposition>(disposition), userGesture != 0,
                            pf, info, target, settings, noJs, cancel);
    });
    // This return comes before anything is counted or recorded, so a refused pop-up leaves no
    // pending entry to undo.
    if (!raised || cancel) return 1;  // a component that is gone takes no pop-ups
    *noJavascriptAccess = noJs ? 1 : 0;

    // Style and bounds are copied back only when there is a parent window; otherwise the engine's
    // own proposal for them stands.
    if (info.parent_window) {
        windowInfo->parent_window = info.parent_window;
        // A hosted pop-up has to be a child window, so the top-level style bits are removed before
        // WS_CHILD and WS_VISIBLE are added; the remaining bits chosen by the handler survive.
        windowInfo->style = (info.style & ~(WS_POPUP | WS_CAPTION | WS_THICKFRAME)) | WS_CHILD | WS_VISIBLE;
        // The reverse of the conversion above: edges 10, 20, 310, 220 go back as x 10, y 20, width
        // 300, height 200.
        windowInfo->bounds = {info.bounds.left, info.bounds.top, info.bounds.right - info.bounds.left,
                              info.bounds.bottom - info.bounds.top};
    }
    windowInfo->runtime_style = CEF_RUNTIME_STYLE_ALLOY;

    // If the opener hosts the pop-up itself, the proposed client stays in *client. Another
    // component needs its own client, or the new browser's events would be raised on the opener.
    std::shared_ptr<TCefClientLink> link = target ? target->state().link : owner;
    if (link != owner) {
        {
            std::lock_guard<std::mutex> lock(link->lock);
            link->name = target->Name;
        }
        *client = ClientFor(link, false)->AddRefFor();  // the engine adopts this reference
    }
    {
        std::lock_guard<std::mutex> lock(link->lock);
        // Balanced by the decrement in OnAfterCreated when the browser arrives, or by
        // OnBeforePopupAborted when it does not. The inner scope lets go of link->lock before
        // g_popupMu is taken, so the two locks are not nested.
        ++link->creating;
    }
    std::lock_guard<std::mutex> lock(g_popupMu);
    // Recorded last, once the pop-up is accepted and counted, so that an entry in the map stands
    // for one increment of creating. An old entry under the same id would be overwritten.
    g_pendingPopups[popupId] = link;
    return 0;
}

// Undoes what OnBeforePopup recorded for a pop-up that will not arrive: removes the pending entry,
// lowers the host's count, then raises the event on the host, which need not be the component that
// opened it.
void CEF_CALLBACK OnBeforePopupAborted(cef_life_span_handler_t* self, cef_browser_t* browser, int popupId) {
    Client* me = Self(self);
    // Adopted ahead of the early returns, so the engine's reference is given back even when the id
    // is unknown.
    auto opener = Browser(me, browser);
    std::shared_ptr<TCefClientLink> link;
    {
        std::lock_guard<std::mutex> lock(g_popupMu);
        auto it = g_pendingPopups.find(popupId);
        // An id that is not in the map was never accepted, or its entry has already been removed,
        // so there is no count to lower.
        if (it == g_pendingPopups.end()) return;
        link = it->second.lock();
        g_pendingPopups.erase(it);
    }
    // The entry is gone from the map by now, but the host component has died since, so there is
    // neither a count to correct nor anyone to tell.
    if (!link) return;
    Decrement(*link);
    // The component that was to host it hears of it: nothing else ever will.
    Dispatch(link, [&](TChromium& c) {
        if (c.OnBeforePopupAborted) c.OnBeforePopupAborted(opener);
    });
}

// ---------------------------------------------------------------------------------------
// Render processes, full screen, keys.

void CEF_CALLBACK OnRenderProcessTerminated(cef_request_handler_t* self, cef_browser_t* browser, int status, int,
                                            const cef_string_t*) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    // The pattern most callbacks here share: adopt the arguments, convert them to the component's
    // types, then let Dispatch run the lambda on the component if it can be reached. An event with
    // no handler assigned is skipped, and the callback's default answer stands.
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnRenderProcessTerminated) c.OnRenderProcessTerminated(b, static_cast<TCefTerminationStatus>(status));
    });
}

void CEF_CALLBACK OnFullscreenModeChange(cef_display_handler_t* self, cef_browser_t* browser, int fullscreen) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnFullScreenModeChange) c.OnFullScreenModeChange(b, fullscreen != 0);
    });
}

int CEF_CALLBACK OnPreKeyEvent(cef_keyboard_handler_t* self, cef_browser_t* browser, const cef_key_event_t* event,
                               cef_event_handle_t, int* isKeyboardShortcut) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    // The browser has been adopted above, so leaving here does not leak its reference.
    if (!event) return 0;
    TCefKeyEvent e;
    e.kind = static_cast<TCefKeyEventType>(event->type);
    e.modifiers = event->modifiers;
    e.windowsKeyCode = event->windows_key_code;
    e.nativeKeyCode = event->native_key_code;
    e.isSystemKey = event->is_system_key != 0;
    e.character = static_cast<wchar_t>(event->character);
    e.unmodifiedCharacter = static_cast<wchar_t>(event->unmodified_character);
    e.focusOnEditableField = event->focus_on_editable_field != 0;
    // Starts from the engine's value, so if no handler runs the flag goes back with the same
    // meaning, as 0 or 1. The pointer may be null and is checked again before writing.
    bool shortcut = isKeyboardShortcut && *isKeyboardShortcut != 0, handled = false;
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnPreKeyEvent) c.OnPreKeyEvent(b, e, shortcut, handled);
    });
    if (isKeyboardShortcut) *isKeyboardShortcut = shortcut ? 1 : 0;
    return handled ? 1 : 0;
}

// Raises no event and reports the key as not handled. Key events reach the component through
// OnPreKeyEvent.
int CEF_CALLBACK OnKeyEvent(cef_keyboard_handler_t*, cef_browser_t* browser, const cef_key_event_t*,
                            cef_event_handle_t) {
    // The temporary pointer is destroyed at the end of this statement, which gives back the
    // reference the callback owns.
    BrowserPtr::Adopt(browser);
    return 0;
}

// Moves a browser from being created to held. The count and the browser list are brought up to
// date before the event is raised, so a handler already sees the new browser as held by its
// component.
void CEF_CALLBACK OnAfterCreated(cef_life_span_handler_t* self, cef_browser_t* browser) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    auto owner = me->link();
    // Without a browser object or a living component there is nothing to record and nobody to
    // notify.
    if (!b || !owner) return;
    auto& link = *owner;
    if (b->IsPopup()) {
        // The pop-up's pending entry is done with; which one does not matter for the count.
        std::lock_guard<std::mutex> lock(g_popupMu);
        for (auto it = g_pendingPopups.begin(); it != g_pendingPopups.end(); ++it) {
            // This callback gets no pop-up id, so entries are matched by the component they point
            // to. Stopping at the first match removes one entry per created pop-up: with two
            // pending for the same component, one remains for the second.
            if (it->second.lock().get() == &link) {
                g_pendingPopups.erase(it);
                break;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(link.lock);
        // Developer tools browsers are left out of the count, so their arrival must not use up the
        // pending creation of an ordinary browser. They are still added to the list, marked by the
        // flag stored beside them.
        if (!me->devTools() && link.creating > 0) --link.creating;
        link.browsers.push_back({b, me->devTools()});
    }
    Dispatch(owner, [&](TChromium& c) {
        {
            // The lock is taken inside the dispatched lambda, so it must not be held around the
            // Dispatch call; the mutex is not recursive and would deadlock. The inner scope frees
            // it again before the handler runs.
            std::lock_guard<std::mutex> lock(link.lock);
            link.name = c.Name;
        }
        if (c.OnAfterCreated) c.OnAfterCreated(b);
    });
}

// The action starts as cbaClose, so with no handler, or with the component gone, the answer is 0
// and the engine goes on closing. Any other action answers 1, which holds the close back.
int CEF_CALLBACK DoClose(cef_life_span_handler_t* self, cef_browser_t* browser) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    TCefCloseBrowserAction action = cbaClose;
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnClose) c.OnClose(b, action);
    });
    // Delay: the program destroys the host window, which ends the browser.
    return action == cbaClose ? 0 : 1;
}

// Ends the component's hold on a browser in a fixed order: off the list, then the event, then
// ForgetBrowser. The handler therefore sees a list without this browser but still receives a
// usable object.
void CEF_CALLBACK OnBeforeClose(cef_life_span_handler_t* self, cef_browser_t* browser) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    if (!b) return;
    if (auto owner = me->link()) {
        auto& link = *owner;
        // Held only to the end of this block, so the handler below runs without the lock and may
        // cause code that takes it.
        std::lock_guard<std::mutex> lock(link.lock);
        auto& held = link.browsers;
        // Matches by object identity, so it depends on WrapBrowser returning the same object here
        // as it did in OnAfterCreated. That is also why ForgetBrowser must come after this step.
        held.erase(std::remove_if(held.begin(), held.end(),
                                  [&](const TCefClientLink::Held& h) { return h.browser.get() == b.get(); }),
                   held.end());
    }
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnBeforeClose) c.OnBeforeClose(b);
    });
    ForgetBrowser(b->GetIdentifier());
}

// ---------------------------------------------------------------------------------------
// Loads and display.

void CEF_CALLBACK OnLoadingStateChange(cef_load_handler_t* self, cef_browser_t* browser, int loading, int back,
                                       int forward) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnLoadingStateChange) c.OnLoadingStateChange(b, loading != 0, back != 0, forward != 0);
    });
}

void CEF_CALLBACK OnLoadStart(cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                              cef_transition_type_t) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    auto f = Frame(frame);
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnLoadStart) c.OnLoadStart(b, f);
    });
}

void CEF_CALLBACK OnLoadEnd(cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame, int status) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    auto f = Frame(frame);
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnLoadEnd) c.OnLoadEnd(b, f, status);
    });
}

void CEF_CALLBACK OnLoadError(cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                              cef_errorcode_t code, const cef_string_t* text, const cef_string_t* url) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    auto f = Frame(frame);
    // The text is copied into strings of our own, so the handler does not depend on the engine's
    // buffers.
    std::wstring t = From(text), u = From(url);
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnLoadError) c.OnLoadError(b, f, code, t, u);
    });
}

void CEF_CALLBACK OnAddressChange(cef_display_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                  const cef_string_t* url) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    auto f = Frame(frame);
    std::wstring u = From(url);
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnAddressChange) c.OnAddressChange(b, f, u);
    });
}

void CEF_CALLBACK OnTitleChange(cef_display_handler_t* self, cef_browser_t* browser, const cef_string_t* title) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    std::wstring t = From(title);
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnTitleChange) c.OnTitleChange(b, t);
    });
}

void CEF_CALLBACK OnFaviconUrlChange(cef_display_handler_t* self, cef_browser_t* browser, cef_string_list_t urls) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    // The list belongs to the engine and is only read here; compare OnDragEnter, which allocates
    // its own list and has to free it.
    auto list = ListStrings(urls);
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnFavIconUrlChange) c.OnFavIconUrlChange(b, list);
    });
}

void CEF_CALLBACK OnStatusMessage(cef_display_handler_t* self, cef_browser_t* browser, const cef_string_t* value) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    std::wstring v = From(value);
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnStatusMessage) c.OnStatusMessage(b, v);
    });
}

// ---------------------------------------------------------------------------------------
// Context menus.

ICefContextMenuParamsRef Params(cef_context_menu_params_t* raw) {
    auto p = CefPtr<cef_context_menu_params_t>::Adopt(raw);
    auto out = std::make_shared<ICefContextMenuParams>();
    // Callers get an object in every case: if the structure is rejected, its fields keep their
    // defaults, so handlers need no null check on the parameters.
    if (!Sized(p.get())) return out;
    out->typeFlags = p->get_type_flags(p.get());
    out->x = p->get_xcoord(p.get());
    out->y = p->get_ycoord(p.get());
    // These getters return strings that the caller has to free, unlike the borrowed cef_string_t
    // arguments, which is why they go through Take and not From.
    out->linkUrl = Take(p->get_link_url(p.get()));
    out->sourceUrl = Take(p->get_source_url(p.get()));
    out->pageUrl = Take(p->get_page_url(p.get()));
    out->frameUrl = Take(p->get_frame_url(p.get()));
    out->selectionText = Take(p->get_selection_text(p.get()));
    return out;
}

// Lets the handler edit a plain copy of the menu. The engine's model is read into items, the
// handler changes them, and the model is rebuilt only if the result differs from the copy kept
// beforehand.
void CEF_CALLBACK OnBeforeContextMenu(cef_context_menu_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                      cef_context_menu_params_t* params, cef_menu_model_t* model) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    auto f = Frame(frame);
    auto p = Params(params);
    auto m = CefPtr<cef_menu_model_t>::Adopt(model);
    // Without a usable model the event is not raised and the engine's menu stays as it is.
    if (!Sized(m.get())) return;
    auto menu = std::make_shared<ICefMenuModel>();
    size_t n = m->get_count(m.get());
    for (size_t i = 0; i < n; ++i)
        menu->items.push_back({m->get_command_id_at(m.get(), i), Take(m->get_label_at(m.get(), i)),
                               static_cast<TCefMenuItemType>(m->get_type_at(m.get(), i))});
    // A copy of the whole vector, because the handler edits menu->items in place and the
    // comparison needs the earlier state.
    auto before = menu->items;
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnBeforeContextMenu) c.OnBeforeContextMenu(b, f, p, menu);
    });
    auto same = [](const ICefMenuModel::Item& a, const ICefMenuModel::Item& z) {
        return a.commandId == z.commandId && a.label == z.label && a.type == z.type;
    };
    // Giving both end iterators makes the lengths count too. If the engine proposed 5 items and
    // the handler appends one, 5 against 6 is a difference, and the model is cleared and filled
    // with all 6. An untouched menu returns here and keeps the engine's own model.
    if (std::equal(before.begin(), before.end(), menu->items.begin(), menu->items.end(), same)) return;
    // The handler changed the menu: the engine shows exactly the handler's items.
    m->clear(m.get());
    for (const auto& item : menu->items) {
        if (item.type == MENUITEMTYPE_SEPARATOR) {
            m->add_separator(m.get());
        } else {
            // Must stay alive across add_item, which is given a pointer into it.
            Str label(item.label);
            m->add_item(m.get(), item.commandId, label.get());
        }
    }
}

int CEF_CALLBACK OnContextMenuCommand(cef_context_menu_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                      cef_context_menu_params_t* params, int commandId, cef_event_flags_t flags) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    auto f = Frame(frame);
    auto p = Params(params);
    bool handled = false;
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnContextMenuCommand) c.OnContextMenuCommand(b, f, p, commandId, flags, handled);
    });
    // 0 leaves the command to the engine's own handling, which is also the answer when no handler
    // is assigned.
    return handled ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Downloads.

class DownloadItemObj : public ICefDownloadItem {
public:
    // Takes over the reference and keeps the engine's item alive as long as this object. The
    // getters ask the engine afresh on each call and do not test the pointer, so objects are to be
    // made through Item(), which screens it first.
    explicit DownloadItemObj(CefPtr<cef_download_item_t> item) : item_(std::move(item)) {}
    uint32_t GetId() override { return item_->get_id(item_.get()); }
    std::wstring GetURL() override { return Take(item_->get_url(item_.get())); }
    std::wstring GetSuggestedFileName() override { return Take(item_->get_suggested_file_name(item_.get())); }
    std::wstring GetFullPath() override { return Take(item_->get_full_path(item_.get())); }
    bool IsValid() override { return item_->is_valid(item_.get()) != 0; }
    bool IsInProgress() override { return item_->is_in_progress(item_.get()) != 0; }
    bool IsComplete() override { return item_->is_complete(item_.get()) != 0; }
    bool IsCanceled() override { return item_->is_canceled(item_.get()) != 0; }
    int GetPercentComplete() override { return item_->get_percent_complete(item_.get()); }
    int64_t GetTotalBytes() override { return item_->get_total_bytes(item_.get()); }
    int64_t GetReceivedBytes() override { return item_->get_received_bytes(item_.get()); }

private:
    CefPtr<cef_download_item_t> item_;
};

// Holds a reference to the engine's callback, so a handler can keep this object and answer with
// Cont after OnBeforeDownload has returned.
class BeforeDownloadCallbackObj : public ICefBeforeDownloadCallback {
public:
    explicit BeforeDownloadCallbackObj(CefPtr<cef_before_download_callback_t> cb) : cb_(std::move(cb)) {}
    void Cont(const std::wstring& path, bool showDialog) override {
        Str p(path);
        cb_->cont(cb_.get(), p.get(), showDialog ? 1 : 0);
    }

private:
    CefPtr<cef_before_download_callback_t> cb_;
};

// The counterpart for a running download: it keeps its own reference, so Cancel does not have to
// be called from inside the event.
class DownloadItemCallbackObj : public ICefDownloadItemCallback {
public:
    explicit DownloadItemCallbackObj(CefPtr<cef_download_item_callback_t> cb) : cb_(std::move(cb)) {}
    void Cancel() override { cb_->cancel(cb_.get()); }

private:
    CefPtr<cef_download_item_callback_t> cb_;
};

// Returns null for a structure that Sized rejects, where Params() returns an object with defaults.
// A download item has no stored fields to fall back on, since its getters call into the engine.
ICefDownloadItemRef Item(cef_download_item_t* raw) {
    auto item = CefPtr<cef_download_item_t>::Adopt(raw);
    return Sized(item.get()) ? std::make_shared<DownloadItemObj>(std::move(item)) : nullptr;
}

// Lets every download begin without asking the component; the decision is left to
// OnBeforeDownload. The browser is adopted only to give its reference back.
int CEF_CALLBACK CanDownload(cef_download_handler_t*, cef_browser_t* browser, const cef_string_t*,
                             const cef_string_t*) {
    BrowserPtr::Adopt(browser);
    return 1;
}

int CEF_CALLBACK OnBeforeDownload(cef_download_handler_t* self, cef_browser_t* browser, cef_download_item_t* item,
                                  const cef_string_t* suggestedName, cef_before_download_callback_t* callback) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    auto i = Item(item);
    auto cb = CefPtr<cef_before_download_callback_t>::Adopt(callback);
    // All three references have been adopted by this point, so this return drops them properly. It
    // answers 0, the same as an event without a handler.
    if (!i || !Sized(cb.get())) return 0;
    auto callbackRef = std::make_shared<BeforeDownloadCallbackObj>(std::move(cb));
    std::wstring name = From(suggestedName);
    bool handled = false;
    Dispatch(me->link(), [&](TChromium& c) {
        if (!c.OnBeforeDownload) return;
        // Set because a handler exists, not because of what it does: even one that has not called
        // Cont yet makes the answer 1, which leaves it free to continue later.
        handled = true;
        c.OnBeforeDownload(b, i, name, callbackRef);
    });
    return handled ? 1 : 0;  // unhandled: the engine cancels it
}

void CEF_CALLBACK OnDownloadUpdated(cef_download_handler_t* self, cef_browser_t* browser, cef_download_item_t* item,
                                    cef_download_item_callback_t* callback) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    auto i = Item(item);
    auto cb = CefPtr<cef_download_item_callback_t>::Adopt(callback);
    if (!i || !Sized(cb.get())) return;
    auto callbackRef = std::make_shared<DownloadItemCallbackObj>(std::move(cb));
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnDownloadUpdated) c.OnDownloadUpdated(b, i, callbackRef);
    });
}

// ---------------------------------------------------------------------------------------
// Navigation, drags, process messages.

int CEF_CALLBACK OnBeforeBrowse(cef_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                cef_request_t* request, int userGesture, int isRedirect) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    auto f = Frame(frame);
    auto r = CefPtr<cef_request_t>::Adopt(request);
    // An unusable request gives an empty address, but the event is still raised so that the
    // handler can cancel the navigation.
    std::wstring url = Sized(r.get()) ? Take(r->get_url(r.get())) : std::wstring();
    bool cancel = false;
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnBeforeBrowse) c.OnBeforeBrowse(b, f, url, userGesture != 0, isRedirect != 0, cancel);
    });
    return cancel ? 1 : 0;
}

int CEF_CALLBACK OnOpenUrlFromTab(cef_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                  const cef_string_t* url, cef_window_open_disposition_t disposition,
                                  int userGesture) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    auto f = Frame(frame);
    std::wstring u = From(url);
    bool cancel = false;
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnOpenUrlFromTab)
            c.OnOpenUrlFromTab(b, f, u, static_cast<TCefWindowOpenDisposition>(disposition), userGesture != 0, cancel);
    });
    return cancel ? 1 : 0;
}

int CEF_CALLBACK OnDragEnter(cef_drag_handler_t* self, cef_browser_t* browser, cef_drag_data_t* dragData,
                             cef_drag_operations_mask_t mask) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    auto d = CefPtr<cef_drag_data_t>::Adopt(dragData);
    auto data = std::make_shared<ICefDragData>();
    // If the structure is rejected the handler still gets an object, with its fields at their
    // defaults.
    if (Sized(d.get())) {
        data->isLink = d->is_link(d.get()) != 0;
        data->isFragment = d->is_fragment(d.get()) != 0;
        data->isFile = d->is_file(d.get()) != 0;
        data->linkUrl = Take(d->get_link_url(d.get()));
        data->linkTitle = Take(d->get_link_title(d.get()));
        data->fragmentText = Take(d->get_fragment_text(d.get()));
        if (data->isFile) {
            // The list is ours: allocated here, filled by the engine, and freed after ListStrings
            // has copied the paths. Freeing it before the copy would leave nothing valid to read.
            cef_string_list_t paths = api.cef_string_list_alloc();
            d->get_file_paths(d.get(), paths);
            data->fileNames = ListStrings(paths);
            api.cef_string_list_free(paths);
        }
    }
    bool cancel = false;
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnDragEnter) c.OnDragEnter(b, data, mask, cancel);
    });
    return cancel ? 1 : 0;
}

int CEF_CALLBACK OnProcessMessageReceived(cef_client_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                          cef_process_id_t source, cef_process_message_t* message) {
    Client* me = Self(self);
    auto b = Browser(me, browser);
    auto f = Frame(frame);
    auto raw = CefPtr<cef_process_message_t>::Adopt(message);
    // raw keeps its reference to the end of the callback, so the message is alive both while it is
    // converted and while the handler uses the result. If the conversion gives nothing, the
    // message is reported as not handled.
    auto m = FromEngine(raw.get());
    if (!m) return 0;
    bool handled = false;
    Dispatch(me->link(), [&](TChromium& c) {
        if (c.OnProcessMessageReceived)
            c.OnProcessMessageReceived(b, f, source == PID_RENDERER_C ? PID_RENDERER : PID_BROWSER, m, handled);
    });
    return handled ? 1 : 0;
}

// The engine adopts the pointer that each of these getters returns, so AddRefFor adds a reference
// for it first. Without that, the engine's release would take away a reference it was never given.
cef_life_span_handler_t* CEF_CALLBACK GetLifeSpan(cef_client_t* s) { return Client::Of(s)->lifeSpan_.AddRefFor(); }
cef_load_handler_t* CEF_CALLBACK GetLoad(cef_client_t* s) { return Client::Of(s)->load_.AddRefFor(); }
cef_display_handler_t* CEF_CALLBACK GetDisplay(cef_client_t* s) { return Client::Of(s)->display_.AddRefFor(); }
cef_context_menu_handler_t* CEF_CALLBACK GetContextMenu(cef_client_t* s) {
    return Client::Of(s)->contextMenu_.AddRefFor();
}
cef_download_handler_t* CEF_CALLBACK GetDownload(cef_client_t* s) { return Client::Of(s)->download_.AddRefFor(); }
cef_request_handler_t* CEF_CALLBACK GetRequest(cef_client_t* s) { return Client::Of(s)->request_.AddRefFor(); }
cef_drag_handler_t* CEF_CALLBACK GetDrag(cef_client_t* s) { return Client::Of(s)->drag_.AddRefFor(); }
cef_keyboard_handler_t* CEF_CALLBACK GetKeyboard(cef_client_t* s) { return Client::Of(s)->keyboard_.AddRefFor(); }

// Raised in the constructor and lowered in the destructor. It is atomic, so LiveClients can read
// it without a lock.
std::atomic<int> g_liveClients{0};

// Registry of clients, one per component and kind.
std::mutex g_clientsMu;
// Index 0 holds ordinary clients, index 1 those for developer tools. The link is weak, so the
// registry does not keep a component's link alive; the raw Client pointer stands for one
// reference, released when ClientFor finds the link dead.
std::vector<std::pair<std::weak_ptr<TCefClientLink>, Client*>> g_clients[2];

} // namespace

Client::~Client() { --g_liveClients; }

int LiveClients() { return g_liveClients.load(); }

// Builds the tables through which the engine calls in. Init ties each embedded structure to this
// object, which is what lets Self() and Client::Of find the way back, and then the slots are
// filled. A new callback needs its slot assigned here, or the engine will not call it.
Client::Client(const std::shared_ptr<TCefClientLink>& link, bool devTools) : link_(link), devTools_(devTools) {
    ++g_liveClients;
    client_.Init(this);
    lifeSpan_.Init(this);
    load_.Init(this);
    display_.Init(this);
    contextMenu_.Init(this);
    download_.Init(this);
    request_.Init(this);
    drag_.Init(this);
    keyboard_.Init(this);

    client_.s.get_life_span_handler = GetLifeSpan;
    client_.s.get_load_handler = GetLoad;
    client_.s.get_display_handler = GetDisplay;
    client_.s.get_context_menu_handler = GetContextMenu;
    client_.s.get_download_handler = GetDownload;
    client_.s.get_request_handler = GetRequest;
    client_.s.get_drag_handler = GetDrag;
    client_.s.get_keyboard_handler = GetKeyboard;
    // This callback belongs to the client structure itself, so it needs no getter of its own.
    client_.s.on_process_message_received = OnProcessMessageReceived;

    lifeSpan_.s.on_before_popup = OnBeforePopup;
    lifeSpan_.s.on_before_popup_aborted = OnBeforePopupAborted;
    lifeSpan_.s.on_after_created = OnAfterCreated;
    lifeSpan_.s.do_close = DoClose;
    lifeSpan_.s.on_before_close = OnBeforeClose;

    load_.s.on_loading_state_change = OnLoadingStateChange;
    load_.s.on_load_start = OnLoadStart;
    load_.s.on_load_end = OnLoadEnd;
    load_.s.on_load_error = OnLoadError;

    display_.s.on_address_change = OnAddressChange;
    display_.s.on_title_change = OnTitleChange;
    display_.s.on_favicon_urlchange = OnFaviconUrlChange;
    display_.s.on_status_message = OnStatusMessage;
    display_.s.on_fullscreen_mode_change = OnFullscreenModeChange;

    contextMenu_.s.on_before_context_menu = OnBeforeContextMenu;
    contextMenu_.s.on_context_menu_command = OnContextMenuCommand;

    download_.s.can_download = CanDownload;
    download_.s.on_before_download = OnBeforeDownload;
    download_.s.on_download_updated = OnDownloadUpdated;

    request_.s.on_before_browse = OnBeforeBrowse;
    request_.s.on_open_urlfrom_tab = OnOpenUrlFromTab;
    request_.s.on_render_process_terminated = OnRenderProcessTerminated;

    keyboard_.s.on_pre_key_event = OnPreKeyEvent;
    keyboard_.s.on_key_event = OnKeyEvent;

    drag_.s.on_drag_enter = OnDragEnter;
}

Client* Client::New(const std::shared_ptr<TCefClientLink>& link, bool devTools) { return new Client(link, devTools); }

// Finds or makes the one client for a component and kind. The pointer returned carries no extra
// reference, because the registry keeps the one from creation; a caller that hands it to the
// engine must add one, as OnBeforePopup does with AddRefFor.
Client* ClientFor(const std::shared_ptr<TCefClientLink>& link, bool devTools) {
    // Held until the new client is in the list, so two threads asking for the same link cannot
    // each make one.
    std::lock_guard<std::mutex> lock(g_clientsMu);
    auto& list = g_clients[devTools ? 1 : 0];
    for (auto it = list.begin(); it != list.end();) {
        auto held = it->first.lock();
        // The search stops here, so dead entries further on wait for a later call. With a dead A,
        // then B, then C, asking for B removes A, returns B's client and does not look at C.
        if (held == link) return it->second;
        if (!held) {  // its component is gone; the engine keeps what it still needs
            it->second->Release();
            // erase gives the next position, so the loop must not advance in this branch or it
            // would skip an entry.
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    Client* made = Client::New(link, devTools);
    list.emplace_back(link, made);
    return made;
}

} // namespace cef
