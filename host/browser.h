// What both programs' browser hosts do alike: their private messages, the rules they apply to
// engine events, and the page's requests to the browser process.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "common/messages.h"
#include "engine/cef.h"

namespace host {

// The load error of a navigation that was cancelled or replaced: nothing failed.
const int kLoadAborted = -3;

// Whether a pop-up or a link's disposition asks for a new tab or window.
bool OpensNewTab(TCefWindowOpenDisposition disposition);

// Whether a file: address names a file inside folder (a path with or without its trailing
// separator; the folder itself is no file of it), compared as Windows compares names: in any
// case, after the address's encoding, "." and ".." are resolved. A folder on a share matches
// addresses of that share only.
bool IsFileOfFolder(const std::wstring& url, const std::wstring& folder);
// Whether an address is a file: address of another machine's share (file://host/...), whose
// opening connects to that machine and offers it the user's credentials; a file: address that
// names no file plainly counts as one.
bool IsShareFileUrl(const std::wstring& url);

// Engine thread: the context menu is kept only where text can be edited in the page (to
// cut, copy and paste); everywhere else it is emptied and so never shown.
void KeepMenuOnlyWhereEditable(const ICefContextMenuParamsRef& params, const ICefMenuModelRef& model);

// Engine thread: the page's window commands "movewindows", "minwindows" and "maxwindows" on
// the main window; false for any other word.
bool ExecuteWindowCommand(const std::wstring& word, HWND mainWindow);

// Render process, main thread, inside a native function: sends message to the browser
// process through the main frame of the calling context's browser, whichever frame called.
void SendToBrowserProcess(const ICefProcessMessageRef& message);

// Engine thread, OnClose of a browser that window hosts: the host window is released first
// (UM_RELEASE_HOST), and the engine finishes the close once it is gone.
void DelayCloseForHost(HWND window, TCefCloseBrowserAction& action);

// UI thread, UM_BROWSER_CREATED: the host window fits the browser to itself; a browser that
// was asked to close while it was on its way is closed now.
void BrowserCreated(TCEFWindowParent* hostWindow, bool closing, const std::function<void()>& close);
// UI thread, UM_RELEASE_HOST: destroying the host window lets the engine finish the close; a
// second request finds it gone.
void ReleaseHost(std::unique_ptr<TCEFWindowParent>& hostWindow);

} // namespace host
