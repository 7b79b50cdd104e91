// Drives the running launcher's window from inside its Wine session, for tests that run it on the
// real engine and cannot reach Win32 themselves. The answer is the exit code.
//   launcher_probe visible          1 shown, 0 hidden, 3 no launcher window
//   launcher_probe tray-click       the tray icon's left click; 0 once posted
//   launcher_probe tray-menu ID     a command of the tray menu (1 "打开", 3 "退出")
//   launcher_probe balloon-click    a click on the tray icon's balloon, as the shell reports it
//   launcher_probe drop FILE        drags FILE from the shell onto the middle of the window and lets
//                                   go: the drop effect the window accepted (0: refused)
//   launcher_probe drop-text TEXT   the same with a piece of text
//   launcher_probe message-box      1 while the launcher shows a message box ("提示"), else 0
//   launcher_probe post-size        posts the window its own size again; 0 once posted. The window
//                                   tells the page (window.IsZoomed) when it handles it: by then it
//                                   has handled every message posted to it before
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

namespace {

const UINT kTrayNotify = WM_APP + 0x301;  // the tray icon's callback message

struct Find {
    DWORD pid;
    const wchar_t* cls;
    HWND found;
};

BOOL CALLBACK FindProc(HWND h, LPARAM l) {
    auto* f = reinterpret_cast<Find*>(l);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    wchar_t cls[64];
    GetClassNameW(h, cls, 64);
    if ((f->pid == 0 || pid == f->pid) && lstrcmpW(cls, f->cls) == 0) {
        f->found = h;
        return FALSE;
    }
    return TRUE;
}

HWND TopLevel(const wchar_t* cls, DWORD pid = 0) {
    Find f{pid, cls, nullptr};
    EnumWindows(FindProc, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

HWND TrayOf(HWND main) {
    DWORD pid = 0;
    GetWindowThreadProcessId(main, &pid);
    return TopLevel(L"TTrayIconWindow", pid);
}

// Holds the button for a few rounds of the drag loop (about 50 ms each), so that the target sees
// the drag enter and move before the drop, and then until the target accepts the drag or 5 s
// have passed: the engine answers a drag's move once its page has, which a loaded machine
// delays past the first rounds.
struct Source : IDropSource {
    int rounds = 0;
    DWORD shown = DROPEFFECT_NONE;  // what the target last said it would do
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IDropSource) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD) override {
        if (escape) return DRAGDROP_S_CANCEL;
        ++rounds;
        return rounds < 20 || (shown == DROPEFFECT_NONE && rounds < 100) ? S_OK : DRAGDROP_S_DROP;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override {
        shown = effect;
        return DRAGDROP_S_USEDEFAULTCURSORS;
    }
};

// Plain text, as an editor hands it over.
struct Text : IDataObject {
    std::wstring text;
    FORMATETC format{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    bool Matches(const FORMATETC* f) const {
        return f && f->cfFormat == CF_UNICODETEXT && (f->tymed & TYMED_HGLOBAL) && f->dwAspect == DVASPECT_CONTENT;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IDataObject) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* m) override {
        if (!Matches(f)) return DV_E_FORMATETC;
        const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes);
        if (!g) return E_OUTOFMEMORY;
        memcpy(GlobalLock(g), text.c_str(), bytes);
        GlobalUnlock(g);
        m->tymed = TYMED_HGLOBAL;
        m->hGlobal = g;
        m->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* f) override { return Matches(f) ? S_OK : DV_E_FORMATETC; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        out->ptd = nullptr;
        return DATA_S_SAMEFORMATETC;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
        if (direction != DATADIR_GET) return E_NOTIMPL;
        return SHCreateStdEnumFmtEtc(1, &format, out);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
};

int DragOnto(HWND main, IDataObject* data) {
    RECT r;
    GetWindowRect(main, &r);
    SetForegroundWindow(main);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Source source;
    DWORD effect = DROPEFFECT_NONE;
    const HRESULT hr = DoDragDrop(data, &source, DROPEFFECT_COPY | DROPEFFECT_LINK | DROPEFFECT_MOVE, &effect);
    if (hr != DRAGDROP_S_DROP && hr != DRAGDROP_S_CANCEL) return 14;
    return hr == DRAGDROP_S_DROP ? static_cast<int>(effect) : 0;
}

int DropFile(HWND main, const wchar_t* file) {
    PIDLIST_ABSOLUTE item = nullptr;
    if (FAILED(SHParseDisplayName(file, nullptr, &item, 0, nullptr))) return 11;
    IShellFolder* parent = nullptr;
    PCUITEMID_CHILD child = nullptr;
    if (FAILED(SHBindToParent(item, IID_IShellFolder, reinterpret_cast<void**>(&parent), &child))) return 12;
    IDataObject* data = nullptr;
    if (FAILED(parent->GetUIObjectOf(nullptr, 1, &child, IID_IDataObject, nullptr, reinterpret_cast<void**>(&data))))
        return 13;
    const int effect = DragOnto(main, data);
    data->Release();
    parent->Release();
    CoTaskMemFree(item);
    return effect;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring what = argv[1];
    HWND main = TopLevel(L"UIFrameEx");
    if (!main) return 3;
    if (what == L"visible") return IsWindowVisible(main) ? 1 : 0;
    if (what == L"message-box") {
        DWORD pid = 0;
        GetWindowThreadProcessId(main, &pid);
        HWND box = TopLevel(L"#32770", pid);
        wchar_t caption[16] = L"";
        if (box) GetWindowTextW(box, caption, 16);
        return box && IsWindowVisible(box) && lstrcmpW(caption, L"提示") == 0 ? 1 : 0;
    }
    if (what == L"post-size") {
        RECT r{};
        GetClientRect(main, &r);
        const WPARAM kind = IsZoomed(main) ? SIZE_MAXIMIZED : IsIconic(main) ? SIZE_MINIMIZED : SIZE_RESTORED;
        return PostMessageW(main, WM_SIZE, kind, MAKELPARAM(r.right, r.bottom)) ? 0 : 4;
    }
    if (what == L"tray-click") return PostMessageW(TrayOf(main), kTrayNotify, 1, WM_LBUTTONUP) ? 0 : 4;
    if (what == L"balloon-click") return PostMessageW(TrayOf(main), kTrayNotify, 1, NIN_BALLOONUSERCLICK) ? 0 : 4;
    if (what == L"tray-menu" && argc > 2)
        return PostMessageW(TrayOf(main), WM_COMMAND, MAKEWPARAM(_wtoi(argv[2]), 0), 0) ? 0 : 4;
    if ((what == L"drop" || what == L"drop-text") && argc > 2) {
        if (FAILED(OleInitialize(nullptr))) return 10;
        Text text;
        text.text = argv[2];
        const int effect = what == L"drop" ? DropFile(main, argv[2]) : DragOnto(main, &text);
        OleUninitialize();
        return effect;
    }
    return 2;
}
