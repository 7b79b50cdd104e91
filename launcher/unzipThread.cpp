#include "launcher/unzipThread.h"

#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/handles.h"
#include "common/stackmark.h"
#include "common/uCommonFunction.h"
#include "launcher/md5Thread.h"
#include "launcher/file_listing.h"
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
    ExtractError(UnzipReason why, const char* what) : std::runtime_error(what), reason(why) {}
    UnzipReason reason;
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
    ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --FRefs;
        if (n == 0) delete this;
        return n;
    }

protected:
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> FRefs{1};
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
    explicit FileInStream(HANDLE file) : FFile(file) {}
    HRESULT STDMETHODCALLTYPE Read(void* data, UInt32 size, UInt32* processed) override {
        DWORD got = 0;
        const BOOL ok = size == 0 || ReadFile(FFile, data, size, &got, nullptr);
        if (processed) *processed = got;
        return ok ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    }
    HRESULT STDMETHODCALLTYPE Seek(Int64 offset, UInt32 origin, UInt64* newPosition) override {
        if (origin > FILE_END) return STG_E_INVALIDFUNCTION;
        LARGE_INTEGER to, now;
        to.QuadPart = offset;
        if (!SetFilePointerEx(FFile, to, &now, origin)) return HRESULT_FROM_WIN32(GetLastError());
        if (newPosition) *newPosition = static_cast<UInt64>(now.QuadPart);
        return S_OK;
    }

private:
    ~FileInStream() override { CloseHandle(FFile); }
    HANDLE FFile;
};

// What the threads of one extraction share: the stop flag and the single stream of progress.
class ExtractRun {
public:
    ExtractRun(Tunzip& worker, size_t shares, bool totalAnnounced, const wchar_t* targetSuffix)
        : FWorker(worker), FDone(shares, 0), FTotalAnnounced(totalAnnounced), FTargetSuffix(targetSuffix) {}

    // Set by the first thread that fails; the others end at their next entry or block.
    std::atomic<bool> stop{false};
    // So do they once the archive's digest came out wrong: nothing of it would be kept.
    bool Stopped() const { return stop || FWorker.WrongArchive(); }

    // The first failure's reason wins; every later one is a consequence of the stop.
    void Fail(UnzipReason why) {
        int none = static_cast<int>(UnzipReason::None);
        FReason.compare_exchange_strong(none, static_cast<int>(why));
        stop = true;
    }
    UnzipReason reason() const { return static_cast<UnzipReason>(FReason.load()); }
    void Made(const std::wstring& path, bool folder) { FWorker.Made(path, folder); }
    // Appended to each file's name while it is written; empty: written under its own name.
    const wchar_t* TargetSuffix() const { return FTargetSuffix; }

    void Total(UInt64 total) {
        if (FTotalAnnounced) return;  // the sum over all shares went to the worker up front
        ui::TLock lock(FLock);
        FWorker.ExtractionProgress(nullptr, true, static_cast<std::int64_t>(total));
    }
    // Each share's amount only grows, so the sum taken under the lock does too, and the
    // reports leave in the order of their sums. None follows a failure.
    void Completed(size_t share, UInt64 value) {
        ui::TLock lock(FLock);
        if (stop) return;
        FDone[share] = value;
        UInt64 sum = 0;
        for (UInt64 d : FDone) sum += d;
        FWorker.ExtractionProgress(nullptr, false, static_cast<std::int64_t>(sum));
    }

private:
    Tunzip& FWorker;
    ui::TCriticalSection FLock;
    std::vector<UInt64> FDone;
    const bool FTotalAnnounced;
    const wchar_t* const FTargetSuffix;
    std::atomic<int> FReason{static_cast<int>(UnzipReason::None)};
};

// An entry's file. It takes no more bytes than the entry declared: an archive cannot unpack to
// more than it said, whatever its compressed data holds.
class FileOutStream final : public ComObject<ISequentialOutStream, IID_ISequentialOutStream> {
public:
    FileOutStream(HANDLE file, UInt64& left, ExtractRun& run) : FFile(file), FLeft(left), FRun(run) {}
    HRESULT STDMETHODCALLTYPE Write(const void* data, UInt32 size, UInt32* processed) override {
        if (processed) *processed = 0;
        if (FRun.Stopped()) return E_ABORT;  // another thread failed: this one ends mid-entry
        if (size > FLeft) {
            FRun.Fail(UnzipReason::TooLarge);
            return E_ABORT;
        }
        DWORD put = 0;
        const BOOL ok = size == 0 || WriteFile(FFile, data, size, &put, nullptr);
        if (processed) *processed = put;
        FLeft -= put;
        if (ok) return S_OK;
        const DWORD err = GetLastError();
        FRun.Fail(WriteErrorReason(err));
        return HRESULT_FROM_WIN32(err);
    }

private:
    ~FileOutStream() override {
        if (!CloseHandle(FFile)) FRun.Fail(WriteErrorReason(GetLastError()));
    }
    HANDLE FFile;
    UInt64& FLeft;
    ExtractRun& FRun;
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

// Creates a folder and whatever of its parents is missing, telling made() of each one it made.
// Another thread may make the same folders at the same time; a folder that exists when asked
// for counts as made (by the other).
template <class Made>
bool CreateFolders(const std::wstring& path, const Made& made, int depth = 0) {
    if (path.empty() || depth > 4096) return false;
    if (CreateDirectoryW(path.c_str(), nullptr)) {
        made(path);
        return true;
    }
    if (IsFolder(path)) return true;
    const DWORD err = GetLastError();
    if (err != ERROR_PATH_NOT_FOUND && err != ERROR_FILE_NOT_FOUND) return false;
    const auto cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut == 0) return false;
    if (!CreateFolders(path.substr(0, cut), made, depth + 1)) return false;
    if (CreateDirectoryW(path.c_str(), nullptr)) {
        made(path);
        return true;
    }
    return IsFolder(path);
}

// Makes the folder of each file to be written, asking the system once per folder: the files of
// one folder mostly come together.
class FolderOfFiles {
public:
    // False when the folder of target cannot be made; made() hears of each folder made.
    template <class Made>
    bool Make(const std::wstring& target, const Made& made) {
        const auto cut = target.find_last_of(L"\\/");
        if (cut == std::wstring::npos || cut == 0) return true;
        std::wstring folder = target.substr(0, cut);
        if (folder == FLast) return true;
        if (!CreateFolders(folder, made)) return false;
        FLast = std::move(folder);
        return true;
    }

private:
    std::wstring FLast;  // made already
};

// A folder's path ending in a separator, for names to be appended; empty stays empty.
std::wstring WithSeparator(std::wstring folder) {
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder;
}

// A name as the file system compares names.
std::wstring Upper(std::wstring text) {
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// What the archive's central directory says of an entry; read once, before anything is written.
struct EntryInfo {
    std::wstring relative;  // below the output folder; empty: writes nothing (folder, unsafe name)
    UInt64 size = 0;        // declared unpacked size
    UInt32 crc = 0;
    bool hasCrc = false;
};

// One share's callback: the entries' table, the output folder, the run it belongs to.
class ExtractCallback final : public ComObject<IArchiveExtractCallback, IID_IProgress,
                                                 IID_IArchiveExtractCallback> {
public:
    ExtractCallback(ExtractRun& run, size_t share, const std::vector<EntryInfo>& entries, const std::wstring& outFolder)
        : FRun(run), FShare(share), FEntries(entries), FOutFolder(outFolder) {}

    // No exception may cross the library's frames: each entry point catches its own.
    HRESULT STDMETHODCALLTYPE SetTotal(UInt64 total) override {
        try {
            FRun.Total(total);
        } catch (...) {
            // a lost progress report is no reason to stop
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCompleted(const UInt64* value) override {
        if (!value) return S_OK;
        try {
            FRun.Completed(FShare, *value);
        } catch (...) {
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetStream(UInt32 index, ISequentialOutStream** out, Int32 mode) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (FRun.Stopped()) return E_ABORT;
        try {
            return OpenTarget(index, out, mode);
        } catch (...) {
            return Fail(UnzipReason::Failed);
        }
    }
    HRESULT STDMETHODCALLTYPE PrepareOperation(Int32) override { return S_OK; }
    // A damaged entry ends the extraction there: nothing after it is worth writing.
    HRESULT STDMETHODCALLTYPE SetOperationResult(Int32 result) override {
        if (result == NOperationResult::kOK) return S_OK;
        if (result == NOperationResult::kUnsupportedMethod || result == NOperationResult::kWrongPassword)
            return Fail(UnzipReason::Unsupported);
        // The library stops an entry at its declared size and calls the rest bad data: an
        // entry that filled what it declared and went on is one that lied about its size.
        const bool lied = FWriting && FLeft == 0 &&
                          (result == NOperationResult::kDataError || result == NOperationResult::kDataAfterEnd);
        return Fail(lied ? UnzipReason::TooLarge : UnzipReason::Damaged);
    }

private:
    HRESULT OpenTarget(UInt32 index, ISequentialOutStream** out, Int32 mode) {
        FWriting = false;
        if (mode != NAskMode::kExtract) return S_OK;
        // Folders, unsafe names and entries the table never saw get a null stream: the library skips them.
        if (index >= FEntries.size() || FEntries[index].relative.empty()) return S_OK;
        const EntryInfo& entry = FEntries[index];
        const std::wstring target = FOutFolder + entry.relative + FRun.TargetSuffix();
        if (!FFolders.Make(target, [this](const std::wstring& made) { FRun.Made(made, true); }))
            return Fail(WriteErrorReason(GetLastError()));
        const HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file == INVALID_HANDLE_VALUE) return Fail(WriteErrorReason(GetLastError()));
        try {
            FRun.Made(target, false);
            FLeft = entry.size;
            *out = new FileOutStream(file, FLeft, FRun);
            FWriting = true;
        } catch (...) {
            CloseHandle(file);
            throw;
        }
        return S_OK;
    }

    HRESULT Fail(UnzipReason why) {
        FRun.Fail(why);
        return E_ABORT;
    }

    ExtractRun& FRun;
    const size_t FShare;
    const std::vector<EntryInfo>& FEntries;  // outlive every call: the extraction runs inside the run
    const std::wstring& FOutFolder;
    FolderOfFiles FFolders;
    // The entry being written: bytes it may still take (its stream counts them down here, as
    // the callback outlives every stream of its share).
    UInt64 FLeft = 0;
    bool FWriting = false;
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
        throw ExtractError(UnzipReason::NoLibrary, "no ZIP reader");
    }
    const HANDLE file = CreateFileW(inFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        const bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME ||
                             err == ERROR_BAD_PATHNAME || err == ERROR_INVALID_DRIVE;
        throw ExtractError(missing ? UnzipReason::Missing : UnzipReason::Unreadable, "archive not opened");
    }
    ComRef<FileInStream> stream(new FileInStream(file));
    ComRef<OpenCallback> openCallback(new OpenCallback);
    const UInt64 maxCheckStart = 1 << 23;
    const HRESULT hr = reader.p->Open(stream.p, &maxCheckStart, openCallback.p);
    if (hr == S_OK) return;
    // A read that failed comes back as the system's error; anything else is the handler's no.
    throw ExtractError(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? UnzipReason::Unreadable : UnzipReason::NotArchive,
                       "not a ZIP archive");
}

// One thread's part of an extraction: entries in archive order, as the library asks.
struct Share {
    std::vector<UInt32> indices;  // empty: every entry
    UInt64 weight = 0;
};

void ExtractShare(ExtractRun& run, size_t number, Share& share, IInArchive* reader,
                  const std::vector<EntryInfo>& entries, const std::wstring& outFolder) {
    ComRef<ExtractCallback> callback(new ExtractCallback(run, number, entries, outFolder));
    const HRESULT hr = share.indices.empty()
                           ? reader->Extract(nullptr, static_cast<UInt32>(-1), 0, callback.p)
                           : reader->Extract(share.indices.data(), static_cast<UInt32>(share.indices.size()), 0,
                                             callback.p);
    // The library's own no, without a word from our callbacks: its data did not add up.
    if (hr != S_OK) run.Fail(hr == S_FALSE ? UnzipReason::Damaged : UnzipReason::Failed);
}

// A share on a thread of its own, with a reader of its own.
struct ShareThread {
    ExtractRun* run;
    size_t number;
    Share* share;
    CreateObjectFunc createObject;
    const std::wstring* inFile;
    const std::vector<EntryInfo>* entries;
    const std::wstring* outFolder;

    static DWORD WINAPI Main(LPVOID param) {
        common::TStackMark mark("unzip-share");
        auto& self = *static_cast<ShareThread*>(param);
        try {
            ArchiveReader reader;
            OpenReader(self.createObject, *self.inFile, reader);
            ExtractShare(*self.run, self.number, *self.share, reader.p, *self.entries, *self.outFolder);
        } catch (const ExtractError& e) {
            self.run->Fail(e.reason);
        } catch (...) {
            self.run->Fail(UnzipReason::Failed);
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
    default: return 0;  // none declared: any byte written is more than it said
    }
}

// The archive as its directory describes it: every entry's target and declared size, the
// files they make, and what they declare in all.
struct ArchiveTable {
    std::vector<EntryInfo> entries;  // by index
    std::vector<FileGroup> files;    // entries that make files, grouped by name
    UInt64 total = 0;
};

ArchiveTable ReadTable(IInArchive* reader) {
    UInt32 count = 0;
    if (FAILED(reader->GetNumberOfItems(&count))) throw ExtractError(UnzipReason::Damaged, "no entries");
    ArchiveTable table;
    table.entries.resize(count);
    table.files.reserve(count);
    std::unordered_map<std::wstring, size_t> byName;  // names as the file system compares them
    std::wstring relative;
    for (UInt32 i = 0; i < count; ++i) {
        PropVariant prop;
        if (FAILED(reader->GetProperty(i, kpidIsDir, &prop))) throw ExtractError(UnzipReason::Damaged, "entry unreadable");
        if (prop.vt == VT_BOOL && prop.boolVal != VARIANT_FALSE) continue;
        prop.Clear();
        if (FAILED(reader->GetProperty(i, kpidPath, &prop))) throw ExtractError(UnzipReason::Damaged, "entry unreadable");
        if (prop.vt != VT_BSTR || !prop.bstrVal ||
            !SafeEntryPath(std::wstring_view(prop.bstrVal, SysStringLen(prop.bstrVal)), relative))
            continue;
        prop.Clear();
        if (FAILED(reader->GetProperty(i, kpidSize, &prop))) throw ExtractError(UnzipReason::Damaged, "entry unreadable");
        EntryInfo& entry = table.entries[i];
        entry.size = SizeOf(prop);
        prop.Clear();
        if (SUCCEEDED(reader->GetProperty(i, kpidCRC, &prop)) && prop.vt == VT_UI4) {
            entry.crc = prop.ulVal;
            entry.hasCrc = true;
        }
        entry.relative = relative;
        const auto [at, added] = byName.try_emplace(Upper(relative), table.files.size());
        if (added) table.files.emplace_back();
        table.files[at->second].indices.push_back(i);
        table.files[at->second].size += entry.size;
        // Sizes beyond any disk cannot wrap the sum round to something small.
        table.total = entry.size > ~table.total ? ~UInt64{0} : table.total + entry.size;
    }
    return table;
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

Tunzip::~Tunzip() {
    if (FDigestThread.joinable()) {
        FDigestStop = true;
        FDigestThread.join();
    }
}

// The digests are read from the start of the archive beside the extraction (whose readers go
// to its directory at the end first, then to the entries), so the check adds no pass of its
// own after the download: the file is still in the system's cache from there.
void Tunzip::StartDigest() {
    if (FWantMd5.empty()) return;
    try {
        FDigestThread = std::thread([this] {
            common::TStackMark mark("unzip-digest");
            FDigestOk = ReadDigests(&FDigestStop);
            // Mostly known before the extraction ends: it stops there instead of unpacking the rest.
            if (FDigestOk && !DigestsMatch()) FWrongArchive = true;
        });
    } catch (...) {
        // no thread to be had: DigestVerdict reads the archive itself
    }
}

UnzipReason Tunzip::DigestVerdict() {
    if (FWantMd5.empty()) return UnzipReason::None;
    if (!FDigestDone) {
        if (FDigestThread.joinable()) FDigestThread.join();
        else FDigestOk = ReadDigests(nullptr);
        FDigestDone = true;
    }
    if (!FDigestOk) return UnzipReason::Unreadable;
    return DigestsMatch() ? UnzipReason::None : UnzipReason::Mismatch;
}

bool Tunzip::ReadDigests(const std::atomic<bool>* stop) {
    return FileDigests(FInFile, FGotMd5, FWantSha256.empty() ? nullptr : &FGotSha256, stop);
}

bool Tunzip::DigestsMatch() const {
    return Upper(FGotMd5) == Upper(FWantMd5) && (FWantSha256.empty() || Upper(FGotSha256) == Upper(FWantSha256));
}

void Tunzip::ReportToPage(int code, const std::wstring& inFile, const std::wstring& msg,
                          std::int64_t progress, const std::wstring& outPath) {
    RunPageCallback(FFun, UnzipReportJson(code, inFile, outPath, progress, msg));
}

HRESULT Tunzip::ExtractionProgress(void* /*Sender*/, bool IsTotal, std::int64_t Value) {
    if (IsTotal) {
        FExtractionTotal = Value;
        return S_OK;
    }
    // The library reports every few kilobytes; the page shows whole percents, and each report
    // is a script run in the page, so only a new percent is sent.
    const std::int64_t percent = progress::PercentHalfEven(static_cast<std::uint64_t>(Value),
                                                           static_cast<std::uint64_t>(FExtractionTotal));
    if (percent == FReportedPercent) return S_OK;
    FReportedPercent = percent;
    ReportToPage(2, FInFile, kMsgProgress, percent, FOutPath);
    return S_OK;
}

namespace {

// Free bytes for us on the drive of a folder that may not exist yet: asked of its nearest
// existing parent. -1 when the system cannot tell.
std::int64_t FreeBytes(std::wstring folder) {
    for (int depth = 0; !folder.empty() && depth < 4096; ++depth) {
        ULARGE_INTEGER avail{};
        if (GetDiskFreeSpaceExW(WithSeparator(folder).c_str(), &avail, nullptr, nullptr))
            return avail.QuadPart > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                         : static_cast<std::int64_t>(avail.QuadPart);
        while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
        const auto cut = folder.find_last_of(L"\\/");
        if (cut == std::wstring::npos) break;
        folder.resize(cut);
    }
    return -1;
}

// What a rewritten file is called until it takes the place of the one there.
const wchar_t kRewriteSuffix[] = L".lumiq-repair";

// The list of a package's files, one line each after a header line: the CRC-32 of the file's
// data as the archive states it (8 hex digits, "-" when it states none), its size, its path
// below the game's folder; tab-separated, UTF-8. The entry that wins a name (the last) gives
// the values; the first spelling gives the name, as the file system keeps it.
bool WriteListing(const std::wstring& path, const ArchiveTable& table) {
    std::string text = kFileListingHeader;
    char head[40];
    for (const auto& f : table.files) {
        const EntryInfo& last = table.entries[f.indices.back()];
        if (last.hasCrc)
            std::snprintf(head, sizeof head, "%08X\t%llu\t", static_cast<unsigned>(last.crc),
                          static_cast<unsigned long long>(last.size));
        else
            std::snprintf(head, sizeof head, "-\t%llu\t", static_cast<unsigned long long>(last.size));
        text += head;
        text += WideToUtf8(table.entries[f.indices.front()].relative);
        text += '\n';
    }
    return WriteFileReplacing(path, path + L".tmp", text);
}

// The names a listing file lists, as the file system compares them; false when it cannot be
// read or is no listing.
bool ReadListing(const std::wstring& path, std::unordered_set<std::wstring>& names) {
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return false;
    std::string text;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
    std::vector<TListedFile> listed;
    if (!ParseFileListing(text, listed)) return false;
    for (const auto& f : listed) names.insert(Upper(Utf8ToWide(f.name)));
    return true;
}

// Every file below a folder, as paths relative to it; folders that are links are not entered.
void FilesBelow(const std::wstring& root, const std::wstring& prefix, std::vector<std::wstring>& out, int depth = 0) {
    if (depth > 256) return;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((root + prefix + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) FilesBelow(root, prefix + name + L"\\", out, depth + 1);
        } else {
            out.push_back(prefix + name);
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

// Copies, never moves: until the page has switched to the new folder the old one stays whole,
// so a copy that fails half-way loses nothing.
void CarryOver(Tunzip& worker, const std::wstring& carryFolder, const std::wstring& carryListing,
               const ArchiveTable& table, const std::wstring& outFolder) {
    const std::wstring from = WithSeparator(carryFolder);
    std::unordered_set<std::wstring> oldPackage, newPackage;
    if (!carryListing.empty()) ReadListing(carryListing, oldPackage);  // unreadable: keep everything
    for (const auto& f : table.files) newPackage.insert(Upper(table.entries[f.indices.front()].relative));
    std::vector<std::wstring> files;
    FilesBelow(from, L"", files);
    FolderOfFiles folders;
    for (const auto& relative : files) {
        const std::wstring key = Upper(relative);
        if (oldPackage.count(key) || newPackage.count(key)) continue;
        const std::wstring target = outFolder + relative;
        if (!folders.Make(target, [&worker](const std::wstring& made) { worker.Made(made, true); }))
            throw ExtractError(UnzipReason::CarryFailed, "folder not made");
        worker.Made(target, false);
        if (!CopyFileW((from + relative).c_str(), target.c_str(), FALSE)) {
            const DWORD err = GetLastError();
            throw ExtractError(WriteErrorReason(err) == UnzipReason::DiskFull ? UnzipReason::DiskFull
                                                                             : UnzipReason::CarryFailed,
                               "not copied");
        }
    }
}

// Each rewritten file takes the place of the one there. A file that cannot be replaced (held
// by a running game) stops it; those replaced already are whole, the others are as they were.
void PutInPlace(const ArchiveTable& table, const std::vector<FileGroup>& files, const std::wstring& outFolder) {
    for (const auto& f : files) {
        const std::wstring target = outFolder + table.entries[f.indices.front()].relative;
        const std::wstring written = target + kRewriteSuffix;
        const DWORD attr = GetFileAttributesW(target.c_str());
        if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_READONLY) && !(attr & FILE_ATTRIBUTE_DIRECTORY))
            SetFileAttributesW(target.c_str(), attr & ~FILE_ATTRIBUTE_READONLY);
        if (!MoveFileExW(written.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            // The folder took the new file beside it, so a file that may not be replaced is open:
            // the system says so as "access denied".
            const DWORD err = GetLastError();
            throw ExtractError(err == ERROR_ACCESS_DENIED ? UnzipReason::InUse : WriteErrorReason(err),
                               "not put in place");
        }
    }
}

} // namespace

void Tunzip::SetOnlyNames(const std::wstring& names) {
    FOnly.clear();
    FOnlyGiven = !names.empty();
    size_t at = 0;
    while (at <= names.size()) {
        size_t end = names.find(L'\n', at);
        if (end == std::wstring::npos) end = names.size();
        if (end > at) FOnly.insert(Upper(names.substr(at, end - at)));
        at = end + 1;
    }
}

bool Tunzip::ParseByteCount(const std::wstring& text, std::uint64_t& bytes) {
    bytes = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - L'0');
        if (bytes > (UINT64_MAX - digit) / 10) return false;
        bytes = bytes * 10 + digit;
    }
    return true;
}

void Tunzip::Made(const std::wstring& path, bool folder) {
    ui::TLock lock(FMadeLock);
    (folder ? FMadeFolders : FMadeFiles).push_back(path);
}

// Runs once every thread of the extraction has ended and every file is closed.
void Tunzip::Discard() {
    ui::TLock lock(FMadeLock);
    for (auto it = FMadeFiles.rbegin(); it != FMadeFiles.rend(); ++it) {
        SetFileAttributesW(it->c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(it->c_str());
    }
    // Deepest first, so each folder is empty before its parent goes. The order they were made in
    // is no guide: two threads that make a parent and its child can record them either way round.
    std::stable_sort(FMadeFolders.begin(), FMadeFolders.end(),
                     [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    for (const auto& folder : FMadeFolders) RemoveDirectoryW(folder.c_str());
    FMadeFiles.clear();
    FMadeFolders.clear();
}

void Tunzip::ExtractArchive(const std::wstring& inFile, const std::wstring& outPath) {
    // An empty folder would make every entry's path relative to the root of the current drive.
    if (outPath.empty()) throw ExtractError(UnzipReason::WriteFailed, "no output folder");
    // Declared in this order so that the readers go before the library that made them.
    Library library(LoadLibraryW(L"7z.dll"));
    if (!library) throw ExtractError(UnzipReason::NoLibrary, "7z.dll not loaded");
    const auto createObject =
        reinterpret_cast<CreateObjectFunc>(GetProcAddress(library.get(), "CreateObject"));
    if (!createObject) throw ExtractError(UnzipReason::NoLibrary, "no CreateObject");

    ArchiveReader archive;
    OpenReader(createObject, inFile, archive);

    const std::wstring outFolder = WithSeparator(outPath);

    // Before a byte is written: what the files declare must be allowed and must fit.
    ArchiveTable table = ReadTable(archive.p);
    // Only the files named, when names were given; the rest of the package is not written.
    const bool selective = FOnlyGiven;
    std::vector<FileGroup> chosen;
    UInt64 total = table.total;
    if (selective) {
        std::unordered_set<std::wstring> found;
        total = 0;
        for (const auto& f : table.files) {
            const std::wstring key = Upper(table.entries[f.indices.front()].relative);
            if (!FOnly.count(key)) continue;
            found.insert(key);
            chosen.push_back(f);
            total = f.size > ~total ? ~UInt64{0} : total + f.size;
        }
        // A name the package lacks cannot be restored from it: nothing is written.
        if (found.size() != FOnly.size()) throw ExtractError(UnzipReason::NotInPackage, "names not in the package");
    }
    const std::vector<FileGroup>& files = selective ? chosen : table.files;
    FDeclared = total > static_cast<UInt64>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(total);
    FFree = FreeBytes(outFolder);
    if (FSizeLimit && total > FSizeLimit) throw ExtractError(UnzipReason::TooLarge, "over the bound");
    if (FFree >= 0 && total > static_cast<UInt64>(FFree)) throw ExtractError(UnzipReason::DiskFull, "does not fit");

    unsigned threads = std::min(FThreadCount ? FThreadCount : ProcessorCount(), kMaxThreads);
    threads = static_cast<unsigned>(std::min<size_t>(threads, files.size()));
    std::vector<Share> shares(1);  // one share of every entry: the library's own order and total
    // A selection is always named entry by entry, so the library's total is the selection's.
    const bool named = threads > 1 || (selective && threads > 0);
    if (named) {
        shares = ShareOut(files, threads);
        ExtractionProgress(nullptr, true, static_cast<std::int64_t>(total));
    }
    // Files of a selection are rewritten in place of files the game has: each is written beside
    // its file and takes its place only once every one is whole.
    ExtractRun run(*this, shares.size(), named, selective ? kRewriteSuffix : L"");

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
        params[i] = {&run, i, &shares[i], createObject, &inFile, &table.entries, &outFolder};
        ScopedHandle h(CreateThread(nullptr, 0, &ShareThread::Main, &params[i], 0, nullptr));
        if (!h) {
            notStarted.push_back(i);
            continue;
        }
        waitOn.push_back(h.get());
        helpers.push_back(std::move(h));
    }
    try {
        if (!selective || !files.empty()) ExtractShare(run, 0, shares[0], archive.p, table.entries, outFolder);
    } catch (...) {
        run.Fail(UnzipReason::Failed);
    }
    for (size_t i : notStarted) ShareThread::Main(&params[i]);  // no thread to be had: in turn
    // Every share ends before the outcome is known, so a failure is reported once, last.
    if (!waitOn.empty()) WaitForMultipleObjects(static_cast<DWORD>(waitOn.size()), waitOn.data(), TRUE, INFINITE);
    if (run.reason() != UnzipReason::None) throw ExtractError(run.reason(), "extraction failed");
    // Nothing of a wrong archive is kept: no files carried into its folder, no list beside it.
    const UnzipReason digest = DigestVerdict();
    if (digest != UnzipReason::None) throw ExtractError(digest, "digest");
    if (selective) PutInPlace(table, files, outFolder);

    if (!FCarryFolder.empty()) CarryOver(*this, FCarryFolder, FCarryListing, table, outFolder);
    // Without its list a later update still keeps the game's files (it then carries every file
    // its package lacks), so a list that cannot be written fails nothing.
    if (!FListingFile.empty()) WriteListing(FListingFile, table);
}

void Tunzip::Execute() {
    common::TStackMark mark("unzip");
    UnzipReason why = UnzipReason::Failed;
    try {
        StartDigest();
        ReportToPage(1, FInFile, kMsgStart, 0, FOutPath);
        ExtractArchive(FInFile, FOutPath);
        RunPageCallback(FFun, UnzipReportJson(3, FInFile, FOutPath, 100, kMsgDone, FGotMd5, FGotSha256));
        return;
    } catch (const ExtractError& e) {
        why = e.reason;
    } catch (...) {
    }
    // A wrong file mostly fails to unpack first (no archive, damaged data): it is told as the
    // wrong file it is, as a check before the unpacking would have told it.
    if (why != UnzipReason::Mismatch && DigestVerdict() == UnzipReason::Mismatch) why = UnzipReason::Mismatch;
    // Nothing half-written stays to be taken for the game.
    Discard();
    RunPageCallback(FFun, UnzipFailedReportJson(FInFile, FOutPath, kMsgFailed, UnzipReasonWord(why), FDeclared, FFree,
                                                FDigestOk ? FGotMd5 : std::wstring(), FDigestOk ? FGotSha256 : std::wstring()));
}

const wchar_t* UnzipReasonWord(UnzipReason reason) {
    switch (reason) {
    case UnzipReason::None: return L"";
    case UnzipReason::DiskFull: return L"disk-full";
    case UnzipReason::TooLarge: return L"too-large";
    case UnzipReason::Damaged: return L"damaged";
    case UnzipReason::Unsupported: return L"unsupported";
    case UnzipReason::NotArchive: return L"not-archive";
    case UnzipReason::Missing: return L"missing";
    case UnzipReason::Unreadable: return L"unreadable";
    case UnzipReason::InUse: return L"in-use";
    case UnzipReason::Denied: return L"denied";
    case UnzipReason::WriteFailed: return L"write-failed";
    case UnzipReason::NoLibrary: return L"no-library";
    case UnzipReason::CarryFailed: return L"carry-failed";
    case UnzipReason::Mismatch: return L"mismatch";
    case UnzipReason::NotInPackage: return L"not-in-package";
    case UnzipReason::Failed: break;
    }
    return L"failed";
}

UnzipReason WriteErrorReason(DWORD error) {
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295 /* ERROR_DISK_QUOTA_EXCEEDED */: return UnzipReason::DiskFull;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return UnzipReason::InUse;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return UnzipReason::Denied;
    default: return UnzipReason::WriteFailed;
    }
}
