#include "launcher/verifyThread.h"

#include <windows.h>

#include <memory>
#include <unordered_set>
#include <vector>

#include "common/handles.h"
#include "common/stackmark.h"
#include "launcher/file_listing.h"
#include "launcher/local_path.h"
#include "launcher/pagecallback.h"
#include "launcher/progress.h"
#include "launcher/report_json.h"
#include "launcher/unzipThread.h"

namespace {

const wchar_t kMsgStart[] = L"开始校验游戏文件";
const wchar_t kMsgProgress[] = L"正在校验游戏文件...";
const wchar_t kMsgDone[] = L"游戏文件校验完成";
const wchar_t kMsgFailed[] = L"游戏文件校验失败";

// A list is a few lines a file; one larger than this is no list of ours.
constexpr std::uint64_t kMaxListingBytes = 64ull << 20;

struct VerifyError {
    const wchar_t* reason;
};

// ntdll's own CRC-32 (the one ZIP archives state), present on every Windows and in Wine.
using Crc32Func = DWORD(WINAPI*)(DWORD initial, const BYTE* data, INT length);

Crc32Func SystemCrc32() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<Crc32Func>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlComputeCrc32")))
                 : nullptr;
}

std::wstring Wide(const std::string& utf8, bool& ok) {
    ok = true;
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) {
        ok = false;
        return {};
    }
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::wstring Upper(std::wstring text) {
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::vector<TListedFile> ReadList(const std::wstring& path) {
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) {
        const DWORD err = GetLastError();
        throw VerifyError{err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? L"no-listing"
                                                                                     : L"unreadable-listing"};
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) throw VerifyError{L"unreadable-listing"};
    if (static_cast<std::uint64_t>(size.QuadPart) > kMaxListingBytes) throw VerifyError{L"bad-listing"};
    std::string text(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (!text.empty() &&
        (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr) || got != text.size()))
        throw VerifyError{L"unreadable-listing"};
    std::vector<TListedFile> files;
    if (!ParseFileListing(text, files)) throw VerifyError{L"bad-listing"};
    return files;
}

enum class Outcome { Same, Missing, Changed, Unreadable };

// Compares one file with what the list says; done grows by the bytes read.
template <class Progress>
Outcome Compare(const std::wstring& path, const TListedFile& want, Crc32Func crc32, unsigned char* buffer,
                const Progress& progress) {
    // Shared for writing and deleting too: a game that keeps its files open does not make them unreadable.
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return Outcome::Missing;
        const DWORD attr = GetFileAttributesW(path.c_str());
        // Something else in its place: a folder of that name.
        if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) return Outcome::Changed;
        return Outcome::Unreadable;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return Outcome::Unreadable;
    if (static_cast<std::uint64_t>(size.QuadPart) != want.size) return Outcome::Changed;
    if (!want.hasCrc) return Outcome::Same;
    DWORD crc = 0;
    std::uint64_t left = want.size;
    while (left > 0) {
        DWORD got = 0;
        const DWORD ask = left < TVerifyThread::kBlockSize ? static_cast<DWORD>(left) : TVerifyThread::kBlockSize;
        if (!ReadFile(file.get(), buffer, ask, &got, nullptr)) return Outcome::Unreadable;
        if (got == 0) return Outcome::Changed;  // shorter than it said a moment ago
        crc = crc32(crc, buffer, static_cast<INT>(got));
        left -= got;
        progress(got);
    }
    return crc == want.crc ? Outcome::Same : Outcome::Changed;
}

} // namespace

bool SafeListedPath(std::wstring_view listed, std::wstring& relative) {
    // The list names its files as the extraction wrote them, so any other spelling of a path
    // that would still stay inside ("a/b", "x\..\y") is not from it either.
    return SafeEntryPath(listed, relative) && relative == listed;
}

TVerifyThread::TVerifyThread(const std::wstring& folder, const std::wstring& listing, const std::wstring& fun)
    : ui::TThread(true), FFolder(folder), FListing(listing), FFun(fun) {
    FreeOnTerminate = true;
}

TVerifyThread::~TVerifyThread() = default;

void TVerifyThread::Report(int code, std::int64_t progress, const wchar_t* msg) {
    RunPageCallback(FFun, VerifyReportJson(code, FFolder, FListing, progress, msg));
}

void TVerifyThread::Execute() {
    common::TStackMark mark("verify");
    Report(1, 0, kMsgStart);
    const wchar_t* reason = L"failed";
    try {
        // The same paths the page's file functions take: one local path each.
        const std::wstring folder = local_path::Normalize(FFolder), listing = local_path::Normalize(FListing);
        if (folder.empty() || listing.empty()) throw VerifyError{L"bad-path"};
        const Crc32Func crc32 = SystemCrc32();
        if (!crc32) throw VerifyError{L"failed"};
        const std::vector<TListedFile> listed = ReadList(listing);

        TVerifyFindings found;
        struct Item {
            const TListedFile* file;
            std::wstring relative;
        };
        std::vector<Item> items;
        std::unordered_set<std::wstring> seen;
        std::uint64_t total = 0;
        for (const auto& f : listed) {
            bool ok = false;
            const std::wstring name = Wide(f.name, ok);
            std::wstring relative;
            // Outside input as far as this worker knows: a name that leads anywhere but below
            // the folder is neither opened nor offered to be written.
            if (!ok || !SafeListedPath(name, relative)) {
                found.refused.push_back(ok ? name : L"?");
                continue;
            }
            if (!seen.insert(Upper(relative)).second) continue;
            items.push_back({&f, std::move(relative)});
            total = f.size > ~total ? ~std::uint64_t{0} : total + f.size;
        }
        found.files = static_cast<std::int64_t>(items.size());

        std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlockSize]);
        std::uint64_t done = 0;
        std::int64_t reported = -1;
        auto advance = [&](std::uint64_t bytes) {
            done += bytes;
            const std::int64_t percent = progress::PercentHalfEven(done, total);
            if (percent == reported || percent >= 100) return;  // the done report says 100
            reported = percent;
            Report(2, percent, kMsgProgress);
        };
        for (const auto& item : items) {
            const std::uint64_t before = done;
            const Outcome outcome = Compare(folder + L"\\" + item.relative, *item.file, crc32, buffer.get(), advance);
            // Whatever was not read of the file still counts as checked.
            if (done - before < item.file->size) advance(item.file->size - (done - before));
            if (outcome == Outcome::Missing) found.missing.push_back(item.relative);
            else if (outcome == Outcome::Changed) found.changed.push_back(item.relative);
            else if (outcome == Outcome::Unreadable) found.unreadable.push_back(item.relative);
        }
        RunPageCallback(FFun, VerifyDoneReportJson(FFolder, FListing, kMsgDone, found));
        return;
    } catch (const VerifyError& e) {
        reason = e.reason;
    } catch (...) {
        reason = L"failed";  // out of memory for the list or the buffer
    }
    RunPageCallback(FFun, VerifyFailedReportJson(FFolder, FListing, kMsgFailed, reason));
}
