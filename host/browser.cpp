/*
 * Rules and requests that keep no state between calls: each result follows from the arguments, the
 * calling thread or the current script context. Window work asked for on the engine thread is
 * posted, so that thread does not wait for it. A close relies on this: DelayCloseForHost posts
 * UM_RELEASE_HOST and puts the engine's close off, and ReleaseHost then destroys the host window
 * on the UI thread.
 */
#include "host/browser.h"

#include "common/fileurl.h"
#include "common/uCommonFunction.h"
#include "host/threads.h"

namespace host {

bool OpensNewTab(TCefWindowOpenDisposition d) {
    return d == WOD_NEW_FOREGROUND_TAB || d == WOD_NEW_BACKGROUND_TAB || d == WOD_NEW_POPUP || d == WOD_NEW_WINDOW;
}

bool IsFileOfFolder(const std::wstring& url, const std::wstring& folder) {
    std::wstring file, root;
    bool fileOnShare = false, rootOnShare = false;
    if (!common::PathFromFileUrl(url, file, fileOnShare)) return false;
    if (!common::PathFromFileUrl(common::FileUrlFromPath(folder), root, rootOnShare)) return false;
    if (fileOnShare != rootOnShare) return false;
    if (root.back() != L'\\') root += L'\\';
    if (file.size() <= root.size()) return false;
    return CompareStringOrdinal(file.c_str(), static_cast<int>(root.size()), root.c_str(),
                                static_cast<int>(root.size()), TRUE) == CSTR_EQUAL;
}

bool IsShareFileUrl(const std::wstring& url) {
    if (!IsFileUrl(url)) return false;
    std::wstring path;
    bool share = false;
    // One that names no file plainly may still reach a host: it counts as one.
    return !common::PathFromFileUrl(url, path, share) || share;
}

void KeepMenuOnlyWhereEditable(const ICefContextMenuParamsRef& params, const ICefMenuModelRef& model) {
    if (!params || !model) return;
    const int flags = params->GetTypeFlags();
    // Compared whole, not bit by bit: an editable field with a further flag, such as a link's,
    // loses its menu.
    const bool editableInPage = flags == (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_EDITABLE) ||
                                flags == (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_SELECTION | CM_TYPEFLAG_EDITABLE);
    if (!editableInPage) model->Clear();
}

bool ExecuteWindowCommand(const std::wstring& word, HWND main) {
    if (word == L"movewindows") {
        // The browser window of this (engine) thread holds the capture while the button is down.
        ReleaseCapture();
        if (main) PostMessageW(main, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    } else if (word == L"minwindows") {
        if (main) PostMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (word == L"maxwindows") {
        if (main) PostMessageW(main, WM_SYSCOMMAND, IsZoomed(main) ? SC_RESTORE : SC_MAXIMIZE, 0);
    } else {
        return false;
    }
    // A known word counts as handled even without a main window, when nothing was posted.
    return true;
}

void SendToBrowserProcess(const ICefProcessMessageRef& message) {
    ICefFrameRef mainFrame;
    if (auto context = ICefv8Context::Current())
        if (auto browser = context->GetBrowser()) mainFrame = browser->GetMainFrame();
    // Without a current context or a valid main frame the message is dropped silently.
    if (mainFrame && mainFrame->IsValid()) mainFrame->SendProcessMessage(PID_BROWSER, message);
}

void DelayCloseForHost(HWND window, TCefCloseBrowserAction& action) {
    if (window) PostMessageW(window, UM_RELEASE_HOST, 0, 0);
    action = cbaDelay;
}

void BrowserCreated(TCEFWindowParent* hostWindow, bool closing, const std::function<void()>& close) {
    REQUIRE_UI_THREAD();
    if (hostWindow) hostWindow->UpdateSize();
    if (closing) close();
}

void ReleaseHost(std::unique_ptr<TCEFWindowParent>& hostWindow) {
    REQUIRE_UI_THREAD();
    hostWindow.reset();
}

} // namespace host
