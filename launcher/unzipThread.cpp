#include "launcher/unzipThread.h"

#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <unordered_map>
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

// What the threads of one extraction share: the stop flag and the single stream of progress.
class ExtractRun {
public:
    ExtractRun(Tunzip& worker, size_t shares, bool totalAnnounced)
        : worker_(worker), done_(shares, 0), totalAnnounced_(totalAnnounced) {}

    // Set by the first thread that fails; the others end at their next entry or block.
    std::atomic<bool> stop{false};

    void Total(UInt64 total) {
        if (totalAnnounced_) return;  // the sum over all shares went to the worker up front
        ui::TLock lock(lock_);
        worker_.ExtractionProgress(nullptr, true, static_cast<std::int64_t>(total));
    }
    // Each share's amount only grows, so the sum taken under the lock does too, and the
    // reports leave in the order of their sums. None follows a failure.
    void Completed(size_t share, UInt64 value) {
        ui::TLock lock(lock_);
        if (stop) return;
        done_[share] = value;
        UInt64 sum = 0;
        for (UInt64 d : done_) sum += d;
        worker_.ExtractionProgress(nullptr, false, static_cast<std::int64_t>(sum));
    }

private:
    Tunzip& worker_;
    ui::TCriticalSection lock_;
    std::vector<UInt64> done_;
    const bool totalAnnounced_;
};

// The outcome of one share.
struct ShareOutcome {
    std::atomic<bool> failed{false};   // a folder or file could not be made or written
    std::atomic<bool> damaged{false};  // the library reported an entry's data bad
};

class FileOutStream final : public ComObject<ISequentialOutStream, IID_ISequentialOutStream> {
public:
    FileOutStream(HANDLE file, ShareOutcome& outcome, std::atomic<bool>& stop)
        : file_(file), outcome_(outcome), stop_(stop) {}
    HRESULT STDMETHODCALLTYPE Write(const void* data, UInt32 size, UInt32* processed) override {
        if (processed) *processed = 0;
        if (stop_) return E_ABORT;  // another thread failed: this one ends mid-entry
        DWORD put = 0;
        const BOOL ok = size == 0 || WriteFile(file_, data, size, &put, nullptr);
        if (processed) *processed = put;
        if (ok) return S_OK;
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        outcome_.failed = true;
        stop_ = true;
        return hr;
    }

private:
    ~FileOutStream() override {
        if (!CloseHandle(file_)) {
            outcome_.failed = true;
            stop_ = true;
        }
    }
    HANDLE file_;
    ShareOutcome& outcome_;
    std::atomic<bool>& stop_;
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

// Creates a folder and whatever of its parents is missing. Another thread may make the same
// folders at the same time; a folder that exists when asked for counts as made.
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

// One share's callback: the reader it extracts from, the output folder, the share's outcome.
class ExtractCallback final : public ComObject<IArchiveExtractCallback, IID_IProgress,
                                                 IID_IArchiveExtractCallback> {
public:
    ExtractCallback(ExtractRun& run, size_t share, IInArchive* archive, const std::wstring& outFolder)
        : run_(run), share_(share), archive_(archive), outFolder_(outFolder) {}

    ShareOutcome outcome;

    // No exception may cross the library's frames: each entry point catches its own.
    HRESULT STDMETHODCALLTYPE SetTotal(UInt64 total) override {
        try {
            run_.Total(total);
        } catch (...) {
            // a lost progress report is no reason to stop
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCompleted(const UInt64* value) override {
        if (!value) return S_OK;
        try {
            run_.Completed(share_, *value);
        } catch (...) {
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetStream(UInt32 index, ISequentialOutStream** out, Int32 mode) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (run_.stop) return E_ABORT;
        try {
            return OpenTarget(index, out, mode);
        } catch (...) {
            return Fail(E_OUTOFMEMORY);
        }
    }
    HRESULT STDMETHODCALLTYPE PrepareOperation(Int32) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOperationResult(Int32 result) override {
        if (result != NOperationResult::kOK) outcome.damaged = true;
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
        if (cut != std::wstring::npos && cut > 0) {
            // Entries of one folder mostly come together: ask the system once per folder.
            std::wstring folder = target.substr(0, cut);
            if (folder != lastFolder_) {
                if (!CreateFolders(folder)) return Fail(HRESULT_FROM_WIN32(GetLastError()));
                lastFolder_ = std::move(folder);
            }
        }
        const HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file == INVALID_HANDLE_VALUE) return Fail(HRESULT_FROM_WIN32(GetLastError()));
        try {
            *out = new FileOutStream(file, outcome, run_.stop);
        } catch (...) {
            CloseHandle(file);
            throw;
        }
        return S_OK;
    }

    HRESULT Fail(HRESULT hr) {
        outcome.failed = true;
        run_.stop = true;
        return SUCCEEDED(hr) ? E_FAIL : hr;
    }

    ExtractRun& run_;
    const size_t share_;
    IInArchive* archive_;  // outlives every call: the extraction runs inside the share's run
    const std::wstring& outFolder_;
    std::wstring lastFolder_;  // made already
};

struct ArchiveReader {
    IInArchive* p = nullptr;
    ArchiveReader() = default;
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
    ~ArchiveReader() {
        if (p) {
            p->Close();
            p->Release();
        }
    }
};

// A ZIP reader of the library, open on a handle of its own to the archive file.
void OpenReader(CreateObjectFunc createObject, const std::wstring& inFile, ArchiveReader& reader) {
    if (FAILED(createObject(&CLSID_CFormatZip, &IID_IInArchive, reinterpret_cast<void**>(&reader.p))) ||
        !reader.p) {
        reader.p = nullptr;
        throw ExtractError("no ZIP reader");
    }
    const HANDLE file = CreateFileW(inFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw ExtractError("archive not opened");
    ComRef<FileInStream> stream(new FileInStream(file));
    ComRef<OpenCallback> openCallback(new OpenCallback);
    const UInt64 maxCheckStart = 1 << 23;
    if (reader.p->Open(stream.p, &maxCheckStart, openCallback.p) != S_OK) throw ExtractError("not a ZIP archive");
}

// One thread's part of an extraction: entries in archive order, as the library asks.
struct Share {
    std::vector<UInt32> indices;  // empty: every entry
    UInt64 weight = 0;
    bool failed = false;
    bool damaged = false;
};

void ExtractShare(ExtractRun& run, size_t number, Share& share, IInArchive* reader, const std::wstring& outFolder) {
    ComRef<ExtractCallback> callback(new ExtractCallback(run, number, reader, outFolder));
    const HRESULT hr = share.indices.empty()
                           ? reader->Extract(nullptr, static_cast<UInt32>(-1), 0, callback.p)
                           : reader->Extract(share.indices.data(), static_cast<UInt32>(share.indices.size()), 0,
                                             callback.p);
    share.damaged = callback->outcome.damaged;
    share.failed = hr != S_OK || callback->outcome.failed;
    if (share.failed) run.stop = true;
}

// A share on a thread of its own, with a reader of its own.
struct ShareThread {
    ExtractRun* run;
    size_t number;
    Share* share;
    CreateObjectFunc createObject;
    const std::wstring* inFile;
    const std::wstring* outFolder;

    static DWORD WINAPI Main(LPVOID param) {
        auto& self = *static_cast<ShareThread*>(param);
        try {
            ArchiveReader reader;
            OpenReader(self.createObject, *self.inFile, reader);
            ExtractShare(*self.run, self.number, *self.share, reader.p, *self.outFolder);
        } catch (...) {
            self.share->failed = true;
            self.run->stop = true;
        }
        return 0;
    }
};

unsigned ProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
}

// Reading a share's entries costs their bytes; making each file costs about as much as this
// many bytes more, which counts when thousands of small files are shared out.
constexpr UInt64 kFileCost = 64 * 1024;
// More threads than this gain nothing against one archive file and one output disk.
constexpr unsigned kMaxThreads = 16;

// The entries that make one file: mostly one, several when the archive holds the same name
// more than once. They stay on one thread, in archive order, so the last one wins as it would
// on a single thread, and no two threads ever write one file.
struct FileGroup {
    std::vector<UInt32> indices;
    UInt64 size = 0;
};

UInt64 SizeOf(const PROPVARIANT& prop) {
    switch (prop.vt) {
    case VT_UI8: return prop.uhVal.QuadPart;
    case VT_UI4: return prop.ulVal;
    default: return 0;
    }
}

// The entries that make files, with their unpacked sizes; folders and unsafe names make
// nothing, so they are left out of every share.
std::vector<FileGroup> FileEntries(IInArchive* reader) {
    UInt32 count = 0;
    if (FAILED(reader->GetNumberOfItems(&count))) throw ExtractError("no entries");
    std::vector<FileGroup> files;
    files.reserve(count);
    std::unordered_map<std::wstring, size_t> byName;  // names as the file system compares them
    std::wstring relative;
    for (UInt32 i = 0; i < count; ++i) {
        PropVariant prop;
        if (FAILED(reader->GetProperty(i, kpidIsDir, &prop))) throw ExtractError("entry unreadable");
        if (prop.vt == VT_BOOL && prop.boolVal != VARIANT_FALSE) continue;
        prop.Clear();
        if (FAILED(reader->GetProperty(i, kpidPath, &prop))) throw ExtractError("entry unreadable");
        if (prop.vt != VT_BSTR || !prop.bstrVal ||
            !SafeEntryPath(std::wstring_view(prop.bstrVal, SysStringLen(prop.bstrVal)), relative))
            continue;
        prop.Clear();
        if (FAILED(reader->GetProperty(i, kpidSize, &prop))) throw ExtractError("entry unreadable");
        CharUpperBuffW(relative.data(), static_cast<DWORD>(relative.size()));
        const auto [at, added] = byName.try_emplace(relative, files.size());
        if (added) files.emplace_back();
        files[at->second].indices.push_back(i);
        files[at->second].size += SizeOf(prop);
    }
    return files;
}

// Largest first, each to the share with the least so far; then each share in archive order.
std::vector<Share> ShareOut(std::vector<FileGroup> files, unsigned threads) {
    std::stable_sort(files.begin(), files.end(),
                     [](const FileGroup& a, const FileGroup& b) { return a.size > b.size; });
    std::vector<Share> shares(threads);
    for (const auto& f : files) {
        auto least = std::min_element(shares.begin(), shares.end(),
                                      [](const Share& a, const Share& b) { return a.weight < b.weight; });
        least->indices.insert(least->indices.end(), f.indices.begin(), f.indices.end());
        least->weight += f.size + kFileCost * f.indices.size();
    }
    for (auto& s : shares) std::sort(s.indices.begin(), s.indices.end());
    return shares;
}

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
    // Declared in this order so that the readers go before the library that made them.
    Library library(LoadLibraryW(L"7z.dll"));
    if (!library) throw ExtractError("7z.dll not loaded");
    const auto createObject =
        reinterpret_cast<CreateObjectFunc>(GetProcAddress(library.get(), "CreateObject"));
    if (!createObject) throw ExtractError("no CreateObject");

    ArchiveReader archive;
    OpenReader(createObject, inFile, archive);

    std::wstring outFolder = outPath;
    if (outFolder.back() != L'\\' && outFolder.back() != L'/') outFolder += L'\\';

    unsigned threads = std::min(FThreadCount ? FThreadCount : ProcessorCount(), kMaxThreads);
    std::vector<Share> shares(1);  // one share of every entry: the library's own order and total
    if (threads > 1) {
        auto files = FileEntries(archive.p);
        threads = static_cast<unsigned>(std::min<size_t>(threads, files.size()));
        if (threads > 1) {
            UInt64 total = 0;
            for (const auto& f : files) total += f.size;
            shares = ShareOut(std::move(files), threads);
            ExtractionProgress(nullptr, true, static_cast<std::int64_t>(total));
        }
    }
    ExtractRun run(*this, shares.size(), shares.size() > 1);

    // The first share runs here on the reader already open; every other one on a thread.
    std::vector<ShareThread> params(shares.size());
    std::vector<ScopedHandle> helpers;
    std::vector<HANDLE> waitOn;
    std::vector<size_t> notStarted;
    // Nothing may throw once a thread runs on these: it would leave them behind.
    helpers.reserve(shares.size());
    waitOn.reserve(shares.size());
    notStarted.reserve(shares.size());
    for (size_t i = 1; i < shares.size(); ++i) {
        params[i] = {&run, i, &shares[i], createObject, &inFile, &outFolder};
        ScopedHandle h(CreateThread(nullptr, 0, &ShareThread::Main, &params[i], 0, nullptr));
        if (!h) {
            notStarted.push_back(i);
            continue;
        }
        waitOn.push_back(h.get());
        helpers.push_back(std::move(h));
    }
    try {
        ExtractShare(run, 0, shares[0], archive.p, outFolder);
    } catch (...) {
        shares[0].failed = true;
        run.stop = true;
    }
    for (size_t i : notStarted) ShareThread::Main(&params[i]);  // no thread to be had: in turn
    // Every share ends before the outcome is known, so a failure is reported once, last.
    if (!waitOn.empty()) WaitForMultipleObjects(static_cast<DWORD>(waitOn.size()), waitOn.data(), TRUE, INFINITE);

    bool damaged = false;
    for (const auto& s : shares) {
        if (s.failed) throw ExtractError("extraction failed");
        damaged = damaged || s.damaged;
    }
    if (damaged) throw ExtractError("damaged entry");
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
