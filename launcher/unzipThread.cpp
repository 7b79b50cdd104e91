#include "launcher/unzipThread.h"

#include <oleauto.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "common/handles.h"
#include "launcher/pagecallback.h"
#include "launcher/progress.h"
#include "launcher/report_json.h"
#include "launcher/sevenzip.h"

using namespace sevenzip;

namespace {

const wchar_t kMsgStart[] = L"开始解压";
const wchar_t kMsgProgress[] = L"正在解压中...";
const wchar_t kMsgDone[] = L"解压完成";
const wchar_t kMsgFailed[] = L"解压失败";

struct ExtractError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reference counting shared by our objects that the library holds. They live in our module,
// so releasing the last reference after the library is unloaded is still safe.
template <class TBase, const GUID&... Iids>
class ComObject : public TBase {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown_) || ((IsEqualGUID(iid, Iids)) || ...)) {
            *out = static_cast<TBase*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

protected:
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> refs_{1};
};

// Releases an interface pointer at scope end.
template <class T>
struct ComRef {
    T* p = nullptr;
    ComRef() = default;
    explicit ComRef(T* v) : p(v) {}
    ~ComRef() { if (p) p->Release(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    T* operator->() const { return p; }
};

struct PropVariant : PROPVARIANT {
    PropVariant() { PropVariantInit(this); }
    ~PropVariant() { Clear(); }
    void Clear() {
        // The library allocates strings with SysAllocString; nothing else it returns owns memory.
        if (vt == VT_BSTR) SysFreeString(bstrVal);
        PropVariantInit(this);
    }
};

class FileInStream final : public ComObject<IInStream, IID_ISequentialInStream, IID_IInStream> {
public:
    explicit FileInStream(HANDLE file) : file_(file) {}
    HRESULT STDMETHODCALLTYPE Read(void* data, UInt32 size, UInt32* processed) override {
        DWORD got = 0;
        const BOOL ok = size == 0 || ReadFile(file_, data, size, &got, nullptr);
        if (processed) *processed = got;
        return ok ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    }
    HRESULT STDMETHODCALLTYPE Seek(Int64 offset, UInt32 origin, UInt64* newPosition) override {
        if (origin > FILE_END) return STG_E_INVALIDFUNCTION;
        LARGE_INTEGER to, now;
        to.QuadPart = offset;
        if (!SetFilePointerEx(file_, to, &now, origin)) return HRESULT_FROM_WIN32(GetLastError());
        if (newPosition) *newPosition = static_cast<UInt64>(now.QuadPart);
        return S_OK;
    }

private:
    ~FileInStream() override { CloseHandle(file_); }
    HANDLE file_;
};

class FileOutStream final : public ComObject<ISequentialOutStream, IID_ISequentialOutStream> {
public:
    FileOutStream(HANDLE file, std::atomic<bool>& failed) : file_(file), failed_(failed) {}
    HRESULT STDMETHODCALLTYPE Write(const void* data, UInt32 size, UInt32* processed) override {
        DWORD put = 0;
        const BOOL ok = size == 0 || WriteFile(file_, data, size, &put, nullptr);
        if (processed) *processed = put;
        if (ok) return S_OK;
        failed_ = true;
        return HRESULT_FROM_WIN32(GetLastError());
    }

private:
    ~FileOutStream() override {
        if (!CloseHandle(file_)) failed_ = true;
    }
    HANDLE file_;
    std::atomic<bool>& failed_;
};

class OpenCallback final : public ComObject<IArchiveOpenCallback, IID_IArchiveOpenCallback> {
public:
    HRESULT STDMETHODCALLTYPE SetTotal(const UInt64*, const UInt64*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetCompleted(const UInt64*, const UInt64*) override { return S_OK; }
};

bool IsFolder(const std::wstring& path) {
    const DWORD attr = GetFileAttributesW(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates a folder and whatever of its parents is missing.
bool CreateFolders(const std::wstring& path, int depth = 0) {
    if (path.empty() || depth > 4096) return false;
    if (CreateDirectoryW(path.c_str(), nullptr) || IsFolder(path)) return true;
    const DWORD err = GetLastError();
    if (err != ERROR_PATH_NOT_FOUND && err != ERROR_FILE_NOT_FOUND) return false;
    const auto cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut == 0) return false;
    if (!CreateFolders(path.substr(0, cut), depth + 1)) return false;
    return CreateDirectoryW(path.c_str(), nullptr) || IsFolder(path);
}

// One extraction's callback: its worker, its output folder, its own outcome flags.
class ExtractCallback final : public ComObject<IArchiveExtractCallback, IID_IProgress,
                                                 IID_IArchiveExtractCallback> {
public:
    ExtractCallback(Tunzip& worker, IInArchive* archive, std::wstring outFolder)
        : worker_(worker), archive_(archive), outFolder_(std::move(outFolder)) {}

    std::atomic<bool> failed{false};   // a folder or file could not be made or written
    std::atomic<bool> damaged{false};  // the library reported an entry's data bad

    // No exception may cross the library's frames: each entry point catches its own.
    HRESULT STDMETHODCALLTYPE SetTotal(UInt64 total) override {
        try {
            return worker_.ExtractionProgress(nullptr, true, static_cast<std::int64_t>(total));
        } catch (...) {
            return S_OK;  // a lost progress report is no reason to stop
        }
    }
    HRESULT STDMETHODCALLTYPE SetCompleted(const UInt64* value) override {
        if (!value) return S_OK;
        try {
            return worker_.ExtractionProgress(nullptr, false, static_cast<std::int64_t>(*value));
        } catch (...) {
            return S_OK;
        }
    }

    HRESULT STDMETHODCALLTYPE GetStream(UInt32 index, ISequentialOutStream** out, Int32 mode) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        try {
            return OpenTarget(index, out, mode);
        } catch (...) {
            return Fail(E_OUTOFMEMORY);
        }
    }
    HRESULT STDMETHODCALLTYPE PrepareOperation(Int32) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOperationResult(Int32 result) override {
        if (result != NOperationResult::kOK) damaged = true;
        return S_OK;
    }

private:
    HRESULT OpenTarget(UInt32 index, ISequentialOutStream** out, Int32 mode) {
        if (mode != NAskMode::kExtract) return S_OK;
        PropVariant prop;
        if (FAILED(archive_->GetProperty(index, kpidIsDir, &prop))) return Fail(E_FAIL);
        if (prop.vt == VT_BOOL && prop.boolVal != VARIANT_FALSE) return S_OK;  // folders make nothing
        prop.Clear();
        if (FAILED(archive_->GetProperty(index, kpidPath, &prop))) return Fail(E_FAIL);
        std::wstring relative;
        // An entry whose path is not safe is left out; a null stream makes the library skip it.
        if (prop.vt != VT_BSTR || !prop.bstrVal ||
            !SafeEntryPath(std::wstring_view(prop.bstrVal, SysStringLen(prop.bstrVal)), relative))
            return S_OK;
        const std::wstring target = outFolder_ + relative;
        const auto cut = target.find_last_of(L"\\/");
        if (cut != std::wstring::npos && cut > 0 && !CreateFolders(target.substr(0, cut)))
            return Fail(HRESULT_FROM_WIN32(GetLastError()));
        const HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file == INVALID_HANDLE_VALUE) return Fail(HRESULT_FROM_WIN32(GetLastError()));
        try {
            *out = new FileOutStream(file, failed);
        } catch (...) {
            CloseHandle(file);
            throw;
        }
        return S_OK;
    }

    HRESULT Fail(HRESULT hr) {
        failed = true;
        return SUCCEEDED(hr) ? E_FAIL : hr;
    }

    Tunzip& worker_;
    IInArchive* archive_;  // outlives every call: the extraction runs inside ExtractArchive
    const std::wstring outFolder_;
};

struct ArchiveReader {
    IInArchive* p = nullptr;
    ~ArchiveReader() {
        if (p) {
            p->Close();
            p->Release();
        }
    }
};

bool IsReservedDeviceName(std::wstring_view component) {
    std::wstring_view base = component.substr(0, component.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    std::wstring upper;
    for (wchar_t c : base) upper += (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
    if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL") return true;
    // Windows also takes the superscript digits one to three as device numbers.
    return upper.size() == 4 && (upper.starts_with(L"COM") || upper.starts_with(L"LPT")) &&
           ((upper[3] >= L'1' && upper[3] <= L'9') || upper[3] == L'\u00B9' || upper[3] == L'\u00B2' ||
            upper[3] == L'\u00B3');
}

} // namespace

bool SafeEntryPath(std::wstring_view stored, std::wstring& relative) {
    // The library hands a backslash of a name made on a non-Windows system over as U+F05C;
    // such a name still means a path here, so it is split and checked like one.
    static const wchar_t kSeparators[] = L"\\/\xF05C";
    relative.clear();
    if (stored.empty() || std::wstring_view(kSeparators).find(stored.front()) != std::wstring_view::npos)
        return false;
    if (stored.find(L':') != std::wstring_view::npos) return false;
    std::vector<std::wstring_view> parts;
    size_t start = 0;
    while (start <= stored.size()) {
        size_t end = stored.find_first_of(kSeparators, start);
        if (end == std::wstring_view::npos) end = stored.size();
        const std::wstring_view part = stored.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == L".") continue;
        if (part == L"..") {
            if (parts.empty()) return false;  // would climb above the output folder
            parts.pop_back();
            continue;
        }
        // Windows drops trailing dots and spaces, so ".. " or "..." could still mean a parent.
        if (part.find_first_not_of(L". ") == std::wstring_view::npos) return false;
        if (IsReservedDeviceName(part)) return false;
        parts.push_back(part);
    }
    if (parts.empty()) return false;
    for (const auto& part : parts) {
        if (!relative.empty()) relative += L'\\';
        relative.append(part);
    }
    return true;
}

Tunzip::Tunzip(const std::wstring& inFile, const std::wstring& outPath, const std::wstring& fun)
    : ui::TThread(true), FInFile(inFile), FOutPath(outPath), FFun(fun) {
    FreeOnTerminate = true;
}

Tunzip::~Tunzip() = default;

void Tunzip::ReportToPage(int code, const std::wstring& inFile, const std::wstring& msg,
                          std::int64_t progress, const std::wstring& outPath) {
    RunPageCallback(FFun, UnzipReportJson(code, inFile, outPath, progress, msg));
}

HRESULT Tunzip::ExtractionProgress(void* /*Sender*/, bool IsTotal, std::int64_t Value) {
    if (IsTotal) {
        FExtractionTotal = Value;
        return S_OK;
    }
    ReportToPage(2, FInFile, kMsgProgress,
                 progress::PercentHalfEven(static_cast<std::uint64_t>(Value),
                                           static_cast<std::uint64_t>(FExtractionTotal)),
                 FOutPath);
    return S_OK;
}

void Tunzip::ExtractArchive(const std::wstring& inFile, const std::wstring& outPath) {
    // An empty folder would make every entry's path relative to the root of the current drive.
    if (outPath.empty()) throw ExtractError("no output folder");
    // Declared in this order so that the reader goes before the library that made it.
    Library library(LoadLibraryW(L"7z.dll"));
    if (!library) throw ExtractError("7z.dll not loaded");
    const auto createObject =
        reinterpret_cast<CreateObjectFunc>(GetProcAddress(library.get(), "CreateObject"));
    if (!createObject) throw ExtractError("no CreateObject");

    ArchiveReader archive;
    if (FAILED(createObject(&CLSID_CFormatZip, &IID_IInArchive, reinterpret_cast<void**>(&archive.p))) ||
        !archive.p)
        throw ExtractError("no ZIP reader");

    const HANDLE file = CreateFileW(inFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw ExtractError("archive not opened");
    ComRef<FileInStream> stream(new FileInStream(file));
    ComRef<OpenCallback> openCallback(new OpenCallback);
    const UInt64 maxCheckStart = 1 << 23;
    if (archive.p->Open(stream.p, &maxCheckStart, openCallback.p) != S_OK) throw ExtractError("not a ZIP archive");

    std::wstring outFolder = outPath;
    if (outFolder.empty() || (outFolder.back() != L'\\' && outFolder.back() != L'/')) outFolder += L'\\';
    ComRef<ExtractCallback> callback(new ExtractCallback(*this, archive.p, outFolder));
    const HRESULT hr = archive.p->Extract(nullptr, static_cast<UInt32>(-1), 0, callback.p);
    if (hr != S_OK || callback->failed) throw ExtractError("extraction failed");
    if (callback->damaged) throw ExtractError("damaged entry");
}

void Tunzip::Execute() {
    try {
        ReportToPage(1, FInFile, kMsgStart, 0, FOutPath);
        ExtractArchive(FInFile, FOutPath);
        ReportToPage(3, FInFile, kMsgDone, 100, FOutPath);
    } catch (...) {
        ReportToPage(500, FInFile, kMsgFailed, 0, FOutPath);
    }
}
