// The engine component layer: what the programs call the browser component, its window
// parent, the process-wide application object, V8 handlers and the values the engine's
// events carry. It sits over a backend (engine/backend.h); programs never see the backend.
//
// Threads: every TChromium event runs on the engine thread of the browser process.
// OnContextCreated and V8 handlers run on the main thread of a render process.
#pragma once
#include <windows.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/controls.h"

class ICefBrowser;
class ICefFrame;
class ICefv8Context;
class ICefv8Value;
class ICefListValue;
class ICefProcessMessage;
class ICefContextMenuParams;
class ICefMenuModel;
class ICefDownloadItem;
class ICefBeforeDownloadCallback;
class ICefDownloadItemCallback;
class ICefImage;
class ICefDragData;
class ICefEngineBackend;
class TChromium;

using ICefBrowserRef = std::shared_ptr<ICefBrowser>;
using ICefFrameRef = std::shared_ptr<ICefFrame>;
using ICefv8ContextRef = std::shared_ptr<ICefv8Context>;
using ICefv8ValueRef = std::shared_ptr<ICefv8Value>;
using TCefv8ValueArray = std::vector<ICefv8ValueRef>;
using ICefListValueRef = std::shared_ptr<ICefListValue>;
using ICefProcessMessageRef = std::shared_ptr<ICefProcessMessage>;
using ICefContextMenuParamsRef = std::shared_ptr<ICefContextMenuParams>;
using ICefMenuModelRef = std::shared_ptr<ICefMenuModel>;
using ICefDownloadItemRef = std::shared_ptr<ICefDownloadItem>;
using ICefBeforeDownloadCallbackRef = std::shared_ptr<ICefBeforeDownloadCallback>;
using ICefDownloadItemCallbackRef = std::shared_ptr<ICefDownloadItemCallback>;
using ICefImageRef = std::shared_ptr<ICefImage>;
using ICefDragDataRef = std::shared_ptr<ICefDragData>;

enum TCefProcessId { PID_BROWSER = 0, PID_RENDERER = 1 };

enum TCefValueType {
    VTYPE_INVALID = 0, VTYPE_NULL, VTYPE_BOOL, VTYPE_INT, VTYPE_DOUBLE, VTYPE_STRING,
    VTYPE_BINARY, VTYPE_DICTIONARY, VTYPE_LIST
};

// The engine's window-open dispositions, as OnBeforePopup and OnOpenUrlFromTab receive them.
enum TCefWindowOpenDisposition {
    WOD_UNKNOWN = 0, WOD_CURRENT_TAB, WOD_SINGLETON_TAB, WOD_NEW_FOREGROUND_TAB,
    WOD_NEW_BACKGROUND_TAB, WOD_NEW_POPUP, WOD_NEW_WINDOW, WOD_SAVE_TO_DISK,
    WOD_OFF_THE_RECORD, WOD_IGNORE_ACTION, WOD_SWITCH_TO_TAB, WOD_NEW_PICTURE_IN_PICTURE
};

enum TCefContextMenuTypeFlags {
    CM_TYPEFLAG_NONE = 0, CM_TYPEFLAG_PAGE = 1, CM_TYPEFLAG_FRAME = 2, CM_TYPEFLAG_LINK = 4,
    CM_TYPEFLAG_MEDIA = 8, CM_TYPEFLAG_SELECTION = 16, CM_TYPEFLAG_EDITABLE = 32
};

// Command identifiers of the engine's default context menus.
enum : int {
    MENU_ID_BACK = 100, MENU_ID_FORWARD = 101, MENU_ID_RELOAD = 102, MENU_ID_RELOAD_NOCACHE = 103,
    MENU_ID_STOPLOAD = 104, MENU_ID_UNDO = 110, MENU_ID_REDO = 111, MENU_ID_CUT = 112,
    MENU_ID_COPY = 113, MENU_ID_PASTE = 114, MENU_ID_PASTE_MATCH_STYLE = 115, MENU_ID_DELETE = 116,
    MENU_ID_SELECT_ALL = 117,
    MENU_ID_FIND = 130, MENU_ID_PRINT = 131, MENU_ID_VIEW_SOURCE = 132,
    MENU_ID_USER_FIRST = 26500, MENU_ID_USER_LAST = 28500
};

enum TCefMenuItemType { MENUITEMTYPE_NONE = 0, MENUITEMTYPE_COMMAND, MENUITEMTYPE_CHECK,
                        MENUITEMTYPE_RADIO, MENUITEMTYPE_SEPARATOR, MENUITEMTYPE_SUBMENU };

enum TCefCloseBrowserAction { cbaClose, cbaDelay, cbaCancel };

// The engine's process result codes: what its subprocesses end with and what ExitCode reports
// after an early return of the engine's initialisation.
enum TCefResultCode : int {
    CEF_RESULT_CODE_NORMAL_EXIT = 0, CEF_RESULT_CODE_KILLED = 1, CEF_RESULT_CODE_HUNG = 2,
    CEF_RESULT_CODE_KILLED_BAD_MESSAGE = 3, CEF_RESULT_CODE_GPU_DEAD_ON_ARRIVAL = 4,
    CEF_RESULT_CODE_CHROME_FIRST = 5, CEF_RESULT_CODE_MISSING_DATA = 7, CEF_RESULT_CODE_UNSUPPORTED_PARAM = 13,
    CEF_RESULT_CODE_PROFILE_IN_USE = 21, CEF_RESULT_CODE_PACK_EXTENSION_ERROR = 22,
    CEF_RESULT_CODE_NORMAL_EXIT_PROCESS_NOTIFIED = 24,  // another instance took the command line
    CEF_RESULT_CODE_INVALID_SANDBOX_STATE = 31, CEF_RESULT_CODE_CLOUD_POLICY_ENROLLMENT_FAILED = 32,
    CEF_RESULT_CODE_GPU_EXIT_ON_CONTEXT_LOST = 34, CEF_RESULT_CODE_NORMAL_EXIT_PACK_EXTENSION_SUCCESS = 36,
    CEF_RESULT_CODE_SYSTEM_RESOURCE_EXHAUSTED = 37
};

// How a render process ended, as OnRenderProcessTerminated reports it.
enum TCefTerminationStatus {
    TS_ABNORMAL_TERMINATION = 0,  // non-zero exit status
    TS_PROCESS_WAS_KILLED,        // SIGKILL or task manager kill
    TS_PROCESS_CRASHED,           // segmentation fault
    TS_PROCESS_OOM,               // out of memory
    TS_LAUNCH_FAILED,             // the process never started
    TS_INTEGRITY_FAILURE          // a code integrity check failed
};

enum TCefKeyEventType { KEYEVENT_RAWKEYDOWN = 0, KEYEVENT_KEYDOWN, KEYEVENT_KEYUP, KEYEVENT_CHAR };

// The engine's event flags: the modifiers of key and mouse events.
enum : uint32_t {
    EVENTFLAG_NONE = 0, EVENTFLAG_CAPS_LOCK_ON = 1u << 0, EVENTFLAG_SHIFT_DOWN = 1u << 1,
    EVENTFLAG_CONTROL_DOWN = 1u << 2, EVENTFLAG_ALT_DOWN = 1u << 3, EVENTFLAG_LEFT_MOUSE_BUTTON = 1u << 4,
    EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1u << 5, EVENTFLAG_RIGHT_MOUSE_BUTTON = 1u << 6,
    EVENTFLAG_COMMAND_DOWN = 1u << 7, EVENTFLAG_NUM_LOCK_ON = 1u << 8, EVENTFLAG_IS_KEY_PAD = 1u << 9,
    EVENTFLAG_IS_LEFT = 1u << 10, EVENTFLAG_IS_RIGHT = 1u << 11, EVENTFLAG_ALTGR_DOWN = 1u << 12,
    EVENTFLAG_IS_REPEAT = 1u << 13
};

// A key event as the engine reports it before the page sees it.
struct TCefKeyEvent {
    TCefKeyEventType kind = KEYEVENT_RAWKEYDOWN;
    uint32_t modifiers = EVENTFLAG_NONE;
    int windowsKeyCode = 0;
    int nativeKeyCode = 0;
    bool isSystemKey = false;
    wchar_t character = 0;
    wchar_t unmodifiedCharacter = 0;
    bool focusOnEditableField = false;
};

// The engine's drag operations, combined as a mask.
enum TCefDragOperation : uint32_t {
    DRAG_OPERATION_NONE = 0, DRAG_OPERATION_COPY = 1, DRAG_OPERATION_LINK = 2, DRAG_OPERATION_GENERIC = 4,
    DRAG_OPERATION_PRIVATE = 8, DRAG_OPERATION_MOVE = 16, DRAG_OPERATION_DELETE = 32,
    DRAG_OPERATION_EVERY = 0xFFFFFFFF
};
using TCefDragOperations = uint32_t;

// ---------------------------------------------------------------------------------------
// Values that cross processes.

class ICefListValue {
public:
    static ICefListValueRef New();
    size_t GetSize() const;
    bool SetSize(size_t size);
    TCefValueType GetType(size_t index) const;
    // Typed getters follow the engine: a value of another type reads as empty, 0 or false.
    std::wstring GetString(size_t index) const;
    int GetInt(size_t index) const;
    double GetDouble(size_t index) const;
    bool GetBool(size_t index) const;
    bool SetString(size_t index, const std::wstring& value);
    bool SetInt(size_t index, int value);
    bool SetDouble(size_t index, double value);
    bool SetBool(size_t index, bool value);
    bool SetNull(size_t index);

    struct Entry {
        TCefValueType type = VTYPE_NULL;
        std::wstring s;
        int i = 0;
        double d = 0;
        bool b = false;
    };
    std::vector<Entry> entries;
};

class ICefProcessMessage {
public:
    static ICefProcessMessageRef New(const std::wstring& name);
    const std::wstring& GetName() const { return name_; }
    ICefListValueRef GetArgumentList() const { return args_; }
    bool IsValid() const { return true; }

private:
    std::wstring name_;
    ICefListValueRef args_ = ICefListValue::New();
};

// ---------------------------------------------------------------------------------------
// Render process: script contexts and V8 values. These exist only in a render process.

// Base of native function handlers. One handler may serve several function objects.
class TCefv8HandlerOwn {
public:
    virtual ~TCefv8HandlerOwn() = default;
    // Returns whether the call was handled. retval stays null for `undefined`; a non-empty
    // exception text is thrown into the page.
    virtual bool Execute(const std::wstring& name, const ICefv8ValueRef& object,
                         const TCefv8ValueArray& arguments, ICefv8ValueRef& retval,
                         std::wstring& exception) = 0;
};
using TCefv8HandlerRef = std::shared_ptr<TCefv8HandlerOwn>;

enum TCefV8PropertyAttribute { V8_PROPERTY_ATTRIBUTE_NONE = 0, V8_PROPERTY_ATTRIBUTE_READONLY = 1,
                               V8_PROPERTY_ATTRIBUTE_DONTENUM = 2, V8_PROPERTY_ATTRIBUTE_DONTDELETE = 4 };

// An object that lives in the engine (a real script object): keyed access goes to it.
class ICefv8ValueBacking {
public:
    virtual ~ICefv8ValueBacking() = default;
    virtual bool HasValueByKey(const std::wstring& key) = 0;
    virtual ICefv8ValueRef GetValueByKey(const std::wstring& key) = 0;
    virtual bool SetValueByKey(const std::wstring& key, const ICefv8ValueRef& value, int attribute) = 0;
    virtual bool DeleteValueByKey(const std::wstring& key) = 0;
    virtual std::vector<std::wstring> GetKeys() = 0;
};

class ICefv8Value : public std::enable_shared_from_this<ICefv8Value> {
public:
    enum class Kind { Undefined, Null, Bool, Int, UInt, Double, String, Object, Function };

    static ICefv8ValueRef NewUndefined();
    static ICefv8ValueRef NewNull();
    static ICefv8ValueRef NewBool(bool v);
    static ICefv8ValueRef NewInt(int32_t v);
    static ICefv8ValueRef NewUInt(uint32_t v);
    static ICefv8ValueRef NewDouble(double v);
    static ICefv8ValueRef NewString(const std::wstring& v);
    static ICefv8ValueRef NewObject();
    static ICefv8ValueRef NewFunction(const std::wstring& name, const TCefv8HandlerRef& handler);
    // For a backend: an object or function whose properties live in the engine.
    static ICefv8ValueRef NewBacked(Kind kind, std::shared_ptr<ICefv8ValueBacking> backing,
                                    const std::wstring& functionName = L"");
    const std::shared_ptr<ICefv8ValueBacking>& Backing() const { return backing_; }

    Kind GetKind() const { return kind_; }
    bool IsUndefined() const { return kind_ == Kind::Undefined; }
    bool IsNull() const { return kind_ == Kind::Null; }
    bool IsBool() const { return kind_ == Kind::Bool; }
    bool IsInt() const { return kind_ == Kind::Int; }
    bool IsUInt() const { return kind_ == Kind::UInt || (kind_ == Kind::Int && i_ >= 0); }
    bool IsDouble() const { return kind_ == Kind::Double; }
    bool IsString() const { return kind_ == Kind::String; }
    bool IsObject() const { return kind_ == Kind::Object || kind_ == Kind::Function; }
    bool IsFunction() const { return kind_ == Kind::Function; }

    // The engine's getters: a value of another type gives false, 0 or the empty string.
    bool GetBoolValue() const { return kind_ == Kind::Bool && b_; }
    int32_t GetIntValue() const { return (kind_ == Kind::Int || kind_ == Kind::UInt) ? i_ : 0; }
    uint32_t GetUIntValue() const { return (kind_ == Kind::Int || kind_ == Kind::UInt) ? static_cast<uint32_t>(i_) : 0; }
    double GetDoubleValue() const;
    std::wstring GetStringValue() const { return kind_ == Kind::String ? s_ : std::wstring(); }

    bool HasValueByKey(const std::wstring& key) const;
    ICefv8ValueRef GetValueByKey(const std::wstring& key) const;  // null when absent
    bool SetValueByKey(const std::wstring& key, const ICefv8ValueRef& value,
                       TCefV8PropertyAttribute attribute = V8_PROPERTY_ATTRIBUTE_NONE);
    bool DeleteValueByKey(const std::wstring& key);
    std::vector<std::wstring> GetKeys() const;

    std::wstring GetFunctionName() const { return kind_ == Kind::Function ? s_ : std::wstring(); }
    TCefv8HandlerRef GetFunctionHandler() const { return handler_; }

private:
    Kind kind_ = Kind::Undefined;
    bool b_ = false;
    int32_t i_ = 0;
    double d_ = 0;
    std::wstring s_;
    TCefv8HandlerRef handler_;
    std::shared_ptr<ICefv8ValueBacking> backing_;
    struct Property { std::wstring key; ICefv8ValueRef value; TCefV8PropertyAttribute attr; };
    std::vector<Property> props_;
};

class ICefv8Context {
public:
    virtual ~ICefv8Context() = default;
    // The context whose script is running on this thread (inside a native function call).
    static ICefv8ContextRef Current();
    virtual ICefv8ValueRef GetGlobal() = 0;
    virtual ICefBrowserRef GetBrowser() = 0;
    virtual ICefFrameRef GetFrame() = 0;
    virtual bool IsValid() = 0;
};

// ---------------------------------------------------------------------------------------
// Browsers and frames. In the browser process they are the engine thread's objects; their
// methods may be called from any thread.

class ICefFrame {
public:
    virtual ~ICefFrame() = default;
    virtual bool IsValid() = 0;
    virtual bool IsMain() = 0;
    virtual int64_t GetIdentifier() = 0;
    virtual std::wstring GetName() = 0;
    virtual std::wstring GetURL() = 0;
    virtual ICefBrowserRef GetBrowser() = 0;
    virtual void SendProcessMessage(TCefProcessId target, const ICefProcessMessageRef& message) = 0;
    virtual void ExecuteJavaScript(const std::wstring& code, const std::wstring& scriptUrl, int startLine) = 0;
    virtual void LoadURL(const std::wstring& url) = 0;
};

class ICefBrowserHost {
public:
    virtual ~ICefBrowserHost() = default;
    virtual HWND GetWindowHandle() = 0;
    virtual void CloseBrowser(bool forceClose) = 0;
    virtual void NotifyMoveOrResizeStarted() = 0;
    virtual void SetFocus(bool focus) = 0;
    // The engine's notice for browsers without a window of their own; no effect on a windowed one.
    virtual void WasHidden(bool hidden) = 0;
    // inspectElementAt (INT_MIN, INT_MIN) inspects no element.
    virtual void ShowDevTools(HWND parent, const RECT& bounds,
                              POINT inspectElementAt = POINT{INT32_MIN, INT32_MIN}) = 0;
    virtual void CloseDevTools() = 0;
    // Only the engine thread gets the engine's answer; elsewhere the layer's record of the
    // developer tools it reported created answers.
    virtual bool HasDevTools() = 0;
    virtual void StartDownload(const std::wstring& url) = 0;
    // The result arrives as the client's OnDownloadImageFinished, on the engine thread.
    virtual void DownloadImage(const std::wstring& imageUrl, bool isFavicon, uint32_t maxImageSize,
                               bool bypassCache) = 0;
    virtual void SetZoomLevel(double level) = 0;
    virtual double GetZoomLevel() = 0;
    virtual void ExitFullscreen(bool willCauseResize) = 0;
};

class ICefBrowser {
public:
    virtual ~ICefBrowser() = default;
    virtual int GetIdentifier() = 0;
    virtual bool IsPopup() = 0;
    virtual ICefBrowserHost* GetHost() = 0;
    virtual ICefFrameRef GetMainFrame() = 0;
    virtual ICefFrameRef GetFocusedFrame() = 0;
    virtual ICefFrameRef GetFrameByIdentifier(int64_t id) = 0;
    virtual bool IsSame(const ICefBrowserRef& other) = 0;
    virtual void Reload() = 0;
    virtual void ReloadIgnoreCache() = 0;
    virtual void StopLoad() = 0;
    virtual bool CanGoBack() = 0;
    virtual bool CanGoForward() = 0;
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
    virtual bool IsLoading() = 0;
};

// ---------------------------------------------------------------------------------------
// Context menus, downloads, images.

class ICefContextMenuParams {
public:
    int typeFlags = CM_TYPEFLAG_NONE;
    int x = 0, y = 0;
    std::wstring linkUrl, sourceUrl, pageUrl, frameUrl, selectionText;
    int GetTypeFlags() const { return typeFlags; }
    int GetXCoord() const { return x; }
    int GetYCoord() const { return y; }
    std::wstring GetLinkUrl() const { return linkUrl; }
    std::wstring GetSourceUrl() const { return sourceUrl; }
    std::wstring GetPageUrl() const { return pageUrl; }
    std::wstring GetFrameUrl() const { return frameUrl; }
    std::wstring GetSelectionText() const { return selectionText; }
    bool IsEditable() const { return (typeFlags & CM_TYPEFLAG_EDITABLE) != 0; }
};

class ICefMenuModel {
public:
    struct Item { int commandId; std::wstring label; TCefMenuItemType type; };
    // The model the engine shows by default for a context with these type flags.
    static ICefMenuModelRef NewDefault(int typeFlags);
    bool Clear() { items.clear(); return true; }
    size_t GetCount() const { return items.size(); }
    bool AddItem(int commandId, const std::wstring& label);
    bool AddSeparator();
    bool InsertItemAt(size_t index, int commandId, const std::wstring& label);
    bool InsertSeparatorAt(size_t index);
    bool Remove(int commandId);
    bool RemoveAt(size_t index);
    int GetCommandIdAt(size_t index) const;
    std::wstring GetLabelAt(size_t index) const;
    TCefMenuItemType GetTypeAt(size_t index) const;
    std::vector<Item> items;
};

class ICefDownloadItem {
public:
    virtual ~ICefDownloadItem() = default;
    virtual uint32_t GetId() = 0;
    virtual std::wstring GetURL() = 0;
    virtual std::wstring GetSuggestedFileName() = 0;
    virtual std::wstring GetFullPath() = 0;
    virtual bool IsValid() = 0;
    virtual bool IsInProgress() = 0;
    virtual bool IsComplete() = 0;
    virtual bool IsCanceled() = 0;
    virtual int GetPercentComplete() = 0;
    virtual int64_t GetTotalBytes() = 0;
    virtual int64_t GetReceivedBytes() = 0;
};

class ICefBeforeDownloadCallback {
public:
    virtual ~ICefBeforeDownloadCallback() = default;
    // Continues the download into downloadPath; with showDialog the engine asks the user.
    virtual void Cont(const std::wstring& downloadPath, bool showDialog) = 0;
};

class ICefDownloadItemCallback {
public:
    virtual ~ICefDownloadItemCallback() = default;
    virtual void Cancel() = 0;
};

// What a drag that enters a browser window carries: a link, a fragment of a page, files.
class ICefDragData {
public:
    bool isLink = false, isFragment = false, isFile = false;
    std::wstring linkUrl, linkTitle, fragmentText;
    std::vector<std::wstring> fileNames;  // full paths
    bool IsLink() const { return isLink; }
    bool IsFragment() const { return isFragment; }
    bool IsFile() const { return isFile; }
    std::wstring GetLinkURL() const { return linkUrl; }
    std::wstring GetLinkTitle() const { return linkTitle; }
    std::wstring GetFragmentText() const { return fragmentText; }
    std::wstring GetFileName() const { return fileNames.empty() ? std::wstring() : fileNames.front(); }
    bool GetFileNames(std::vector<std::wstring>& names) const {
        names = fileNames;
        return !names.empty();
    }
};

class ICefImage {
public:
    virtual ~ICefImage() = default;
    virtual bool IsEmpty() = 0;
    // The PNG bytes of the representation closest to scaleFactor.
    virtual std::vector<uint8_t> GetAsPng(float scaleFactor, bool withTransparency,
                                          int& pixelWidth, int& pixelHeight) = 0;
};

// ---------------------------------------------------------------------------------------
// Pop-up creation: what OnBeforePopup may change.

struct TCefWindowInfo {
    HWND parent_window = nullptr;  // hosts the pop-up as a child window when set
    RECT bounds{0, 0, 0, 0};
    DWORD style = 0;
    std::wstring window_name;
};

struct TCefPopupFeatures {
    int x = 0, y = 0, width = 0, height = 0;
    bool xSet = false, ySet = false, widthSet = false, heightSet = false;
};

struct TCefBrowserSettings {};

// ---------------------------------------------------------------------------------------
// The window that hosts a browser window.

class TCEFWindowParent : public ui::TWinControl {
public:
    using ui::TWinControl::TWinControl;
    // Sizes the hosted browser window to this window's client area.
    void UpdateSize();

protected:
    void CreateParams(ui::TCreateParams& params) override;
    void WndProc(ui::TMessage& m) override;
};

// ---------------------------------------------------------------------------------------
// The browser component: the client of one browser (or several in multi-browser mode).

class TChromium {
public:
    TChromium();
    ~TChromium();
    TChromium(const TChromium&) = delete;
    TChromium& operator=(const TChromium&) = delete;

    std::wstring Name;  // the component's name; the engine's journal reports it
    std::wstring DefaultUrl;
    bool MultiBrowserMode = false;

    // Asks the engine for a browser hosted in parent. False while the engine's global
    // context is not ready and while this component already holds (or is creating) a browser.
    bool CreateBrowser(TCEFWindowParent* parent, const std::wstring& windowName = L"",
                       void* requestContext = nullptr, void* extraInfo = nullptr);
    // True once the component holds a browser that the engine reported created.
    bool Initialized() const;
    ICefBrowserRef Browser() const;
    int BrowserId() const;
    size_t BrowserCount() const;  // every browser it serves, developer tools included
    // Whether browser is this component's own browser (not, say, its developer tools).
    bool IsSameBrowser(const ICefBrowserRef& browser) const;
    // Makes this component the client of a pop-up that the engine is about to create
    // (an OnBeforePopup handler passes client on). Windowed browsers only.
    bool CreateClientHandler(TChromium*& client, bool offScreen = false);

    void CloseBrowser(bool forceClose);
    void CloseAllBrowsers();  // every browser of this component, with force
    void ExecuteJavaScript(const std::wstring& code, const std::wstring& scriptUrl, int startLine = 0);
    void NotifyMoveOrResizeStarted();
    void LoadURL(const std::wstring& url);
    void LoadURL(const std::wstring& url, const ICefFrameRef& frame);
    void LoadString(const std::wstring& html);  // shows html as a data: address
    void LoadString(const std::wstring& html, const ICefFrameRef& frame);
    void Reload();
    void ReloadIgnoreCache();
    void StopLoad();
    void SetFocus(bool focus);
    // Hides or shows the browser's window (windowed browsers stop drawing while hidden).
    void WasHidden(bool hidden);
    void ShowDevTools(TCEFWindowParent* parent = nullptr);
    void ShowDevTools(const POINT& inspectElementAt, TCEFWindowParent* parent = nullptr);
    void CloseDevTools(TCEFWindowParent* parent = nullptr);
    // 0 is 100 %; the engine's zoom levels are logarithmic (each step of 1 is 20 % more).
    void SetZoomLevel(double level);
    double ZoomLevel() const;  // the last level set or reported; 0 at start
    // Asks the page to leave the Fullscreen API's mode.
    void ExitFullscreen(bool willCauseResize);
    // Downloads an image through the browser; OnDownloadImageFinished reports it.
    bool DownloadImage(const std::wstring& imageUrl, bool isFavicon, uint32_t maxImageSize, bool bypassCache);

    // Events, all on the engine thread.
    std::function<void(const ICefBrowserRef&)> OnAfterCreated;
    std::function<void(const ICefBrowserRef&, TCefCloseBrowserAction&)> OnClose;
    std::function<void(const ICefBrowserRef&)> OnBeforeClose;
    std::function<void(const ICefBrowserRef&, const ICefFrameRef&, const std::wstring& targetUrl,
                       const std::wstring& targetFrameName, TCefWindowOpenDisposition targetDisposition,
                       bool userGesture, const TCefPopupFeatures&, TCefWindowInfo&, TChromium*& client,
                       TCefBrowserSettings&, bool& noJavascriptAccess, bool& result)> OnBeforePopup;
    // A pop-up that OnBeforePopup let through with this component as its client will not be
    // made after all (the engine dropped it); raised on that component, with the opener.
    std::function<void(const ICefBrowserRef& opener)> OnBeforePopupAborted;
    std::function<void(const ICefBrowserRef&, const ICefFrameRef&, const std::wstring& targetUrl,
                       TCefWindowOpenDisposition targetDisposition, bool userGesture, bool& result)> OnOpenUrlFromTab;
    std::function<void(const ICefBrowserRef&, const ICefFrameRef&, const ICefContextMenuParamsRef&,
                       const ICefMenuModelRef&)> OnBeforeContextMenu;
    std::function<void(const ICefBrowserRef&, const ICefFrameRef&, const ICefContextMenuParamsRef&,
                       int commandId, uint32_t eventFlags, bool& result)> OnContextMenuCommand;
    std::function<void(const ICefBrowserRef&, const ICefFrameRef&, int errorCode,
                       const std::wstring& errorText, const std::wstring& failedUrl)> OnLoadError;
    // Before a frame navigates (the first load, links, scripts, reloads, history, drops);
    // result true cancels it, and the engine then reports the load as aborted (-3).
    std::function<void(const ICefBrowserRef&, const ICefFrameRef&, const std::wstring& url, bool userGesture,
                       bool isRedirect, bool& result)> OnBeforeBrowse;
    // A drag from outside enters the browser's window; result true cancels it, so nothing is dropped.
    std::function<void(const ICefBrowserRef&, const ICefDragDataRef&, TCefDragOperations mask,
                       bool& result)> OnDragEnter;
    std::function<void(const ICefBrowserRef&, const ICefFrameRef&)> OnLoadStart;
    std::function<void(const ICefBrowserRef&, const ICefFrameRef&, int httpStatusCode)> OnLoadEnd;
    std::function<void(const ICefBrowserRef&, bool isLoading, bool canGoBack, bool canGoForward)> OnLoadingStateChange;
    std::function<void(const ICefBrowserRef&, const ICefFrameRef&, const std::wstring& url)> OnAddressChange;
    std::function<void(const ICefBrowserRef&, const std::wstring& title)> OnTitleChange;
    std::function<void(const ICefBrowserRef&, const std::wstring& value)> OnStatusMessage;
    std::function<void(const ICefBrowserRef&, const std::vector<std::wstring>& iconUrls)> OnFavIconUrlChange;
    std::function<void(const ICefBrowserRef&, const ICefFrameRef&, TCefProcessId sourceProcess,
                       const ICefProcessMessageRef&, bool& result)> OnProcessMessageReceived;
    std::function<void(const ICefBrowserRef&, const ICefDownloadItemRef&, const std::wstring& suggestedName,
                       const ICefBeforeDownloadCallbackRef&)> OnBeforeDownload;
    std::function<void(const ICefBrowserRef&, const ICefDownloadItemRef&,
                       const ICefDownloadItemCallbackRef&)> OnDownloadUpdated;
    std::function<void(const std::wstring& imageUrl, int httpStatusCode, const ICefImageRef&)> OnDownloadImageFinished;
    // The render process of browser ended, any way but a normal shut-down of the browser. The
    // browser shows nothing until it is reloaded or navigated, which starts a new one.
    std::function<void(const ICefBrowserRef&, TCefTerminationStatus status)> OnRenderProcessTerminated;
    // The page entered (true) or left (false) the Fullscreen API's mode.
    std::function<void(const ICefBrowserRef&, bool fullscreen)> OnFullScreenModeChange;
    // A key event before the page sees it. result = true: handled, the page never sees it;
    // isKeyboardShortcut = true: the event is a shortcut.
    std::function<void(const ICefBrowserRef&, const TCefKeyEvent&, bool& isKeyboardShortcut, bool& result)>
        OnPreKeyEvent;

    // For the backend.
    struct State;
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// ---------------------------------------------------------------------------------------
// The process-wide application object.

class TCefApplication {
public:
    explicit TCefApplication(std::unique_ptr<ICefEngineBackend> backend);
    ~TCefApplication();  // shuts the engine down in the browser process
    TCefApplication(const TCefApplication&) = delete;
    TCefApplication& operator=(const TCefApplication&) = delete;

    std::wstring Locale;
    bool EnableGPU = false;
    bool EnableHighDPISupport = false;
    std::wstring UserAgent;
    std::wstring DisableFeatures;
    bool MultiThreadedMessageLoop = true;
    std::wstring BrowserSubprocessPath;
    bool SingleProcess = false;

    // A relative folder is taken below the executable's folder; a framework, resources or
    // locales folder that does not exist is cleared, so the engine looks in its default places.
    void SetFrameworkDirPath(const std::wstring& path);
    void SetResourcesDirPath(const std::wstring& path);
    void SetLocalesDirPath(const std::wstring& path);
    void SetUserDataPath(const std::wstring& path);
    void SetCache(const std::wstring& path);
    const std::wstring& FrameworkDirPath() const { return frameworkDirPath_; }
    const std::wstring& ResourcesDirPath() const { return resourcesDirPath_; }
    const std::wstring& LocalesDirPath() const { return localesDirPath_; }
    const std::wstring& UserDataPath() const { return userDataPath_; }
    const std::wstring& Cache() const { return cache_; }

    // The engine's standard user agent for this system and engine version.
    std::wstring DefaultUserAgent() const;

    // Tells the engine that a modal loop of the system (a window menu) runs.
    void SetOsmodalLoop(bool value);
    bool OsmodalLoop() const { return osmodalLoop_; }

    // Render process, main thread: a new script context of a frame.
    std::function<void(const ICefBrowserRef&, const ICefFrameRef&, const ICefv8ContextRef&)> OnContextCreated;
    // Browser process, engine thread: the engine's global context is ready.
    std::function<void()> OnContextInitialized;
    // Browser process, engine thread: another start of this program with the same cache folder
    // handed its command line over (the engine allows one browser process per cache folder).
    // handled = true: the engine opens nothing of its own.
    std::function<void(const std::vector<std::wstring>& argv, const std::wstring& currentDirectory, bool& handled)>
        OnAlreadyRunningAppRelaunch;

    // In a subprocess runs its role to the end and returns false; in the browser process
    // starts the engine and returns true; false (after telling the user) when the engine's
    // files are missing or unusable.
    bool StartMainProcess();
    bool GlobalContextInitialized() const;
    // After StartMainProcess returned false: the code the process should end with (a
    // subprocess's own, or the engine's initialisation result), and whether the engine stopped
    // because it handed the command line to an already running instance (the program then ends
    // quietly with 0).
    int ExitCode() const;
    bool ProcessNotified() const;

    ICefEngineBackend& Backend() { return *backend_; }

private:
    std::unique_ptr<ICefEngineBackend> backend_;
    std::wstring frameworkDirPath_, resourcesDirPath_, localesDirPath_, userDataPath_, cache_;
    bool osmodalLoop_ = false;
};

extern TCefApplication* GlobalCEFApp;

// True on the browser process's engine thread; the programs' handlers of engine events begin by
// asserting it (REQUIRE_ENGINE_THREAD).
bool CefCurrentlyOnEngineThread();
