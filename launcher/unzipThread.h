// The extraction worker: unpacks a ZIP archive through the 7-Zip library on a thread of its
// own and reports start, progress and outcome to the page.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ui/classes.h"

// Why an extraction failed, as the failure report names it ("reason").
enum class UnzipReason {
    None,
    DiskFull,      // "disk-full": the files do not fit the drive, or it filled up on the way
    TooLarge,      // "too-large": more than the caller allows, or an entry larger than it declared
    Damaged,       // "damaged": an entry's data is bad (checksum, truncated, inconsistent)
    Unsupported,   // "unsupported": a compression method or encryption the library cannot undo
    NotArchive,    // "not-archive": the file is no ZIP archive
    Missing,       // "missing": the archive file is not there
    Unreadable,    // "unreadable": the archive file could not be read
    InUse,         // "in-use": a file to be written is held open by a program
    Denied,        // "denied": a file or folder may not be written
    WriteFailed,   // "write-failed": any other failure to make or write a file or folder
    NoLibrary,     // "no-library": 7z.dll missing or unusable
    CarryFailed,   // "carry-failed": what the game wrote could not be copied to the new folder
    Mismatch,      // "mismatch": the archive's digest is not the one asked for; nothing of it stays
    NotInPackage,  // "not-in-package": a file to rewrite is not in the archive
    Failed,        // "failed": anything else
};
const wchar_t* UnzipReasonWord(UnzipReason reason);
// The reason for a system error met while making or writing a file.
UnzipReason WriteErrorReason(DWORD error);

// Created suspended and freeing itself when Execute returns; after Start() nobody touches it.
// Each run has its own extract callbacks, so overlapping extractions never share a total or
// report through each other's worker. An archive of several files is shared out over threads,
// each with a reader of its own; their progress reaches the page as one stream of reports.
class Tunzip : public ui::TThread {
public:
    Tunzip(const std::wstring& inFile, const std::wstring& outPath, const std::wstring& fun);
    ~Tunzip() override;

    // Threads to share the entries over: 0 (the default) is one per processor. Before Start().
    void SetThreadCount(unsigned count) { FThreadCount = count; }

    // The request's optional entries, all before Start().
    // The most the archive's files may declare in all, in bytes; 0: no bound but the free
    // space of the output folder's drive, which always applies.
    void SetSizeLimit(std::uint64_t bytes) { FSizeLimit = bytes; }
    // Where to write, once the extraction is whole, the list of the files it unpacked.
    void SetListingFile(const std::wstring& path) { FListingFile = path; }
    // The folder of the version that this one replaces, and its package's list: the files of
    // that folder the old package did not have (what the game wrote: saves, settings) are
    // copied into the output folder, unless the new package has a file of that name. Without
    // a readable list, every file the new package lacks is copied.
    void SetCarryFrom(const std::wstring& folder, const std::wstring& listing) {
        FCarryFolder = folder;
        FCarryListing = listing;
    }
    // The digests the archive must have (hexadecimal, any case; sha256 may be empty): the
    // worker computes them as it unpacks, from a reader of its own, and keeps nothing, carries
    // nothing over and writes no list unless they match; a wrong archive fails as "mismatch"
    // whatever else its unpacking met. The done report and the failure report then carry the
    // digests found ("md5", "sha256"). Empty md5: no check.
    void SetDigests(const std::wstring& md5, const std::wstring& sha256) {
        FWantMd5 = md5;
        FWantSha256 = md5.empty() ? std::wstring() : sha256;
    }
    // The digests were found and are not the ones asked for. Any thread.
    bool WrongArchive() const { return FWrongArchive; }
    // Only the files of these names (paths below the output folder, one a line, compared as
    // the file system does) are written, each beside its file first and put in its place once
    // all are whole; every other file of the folder stays as it is. Empty: the whole archive.
    void SetOnlyNames(const std::wstring& names);
    // Records what this run made, so that a failed run leaves nothing half-written behind.
    // Any thread of the extraction.
    void Made(const std::wstring& path, bool folder);

    // A byte count as the request carries it: decimal digits only, or nothing (0).
    static bool ParseByteCount(const std::wstring& text, std::uint64_t& bytes);

    // Progress of this worker's extraction: the total first, then completed amounts. Called
    // by one thread at a time. Always answers success, so the library is never asked to stop.
    HRESULT ExtractionProgress(void* Sender, bool IsTotal, std::int64_t Value);

protected:
    void Execute() override;
    void ReportToPage(int code, const std::wstring& inFile, const std::wstring& msg,
                      std::int64_t progress, const std::wstring& outPath);
    // Throws on any fatal problem, as soon as an entry comes out damaged or larger than it
    // declared, and before writing anything when the files cannot fit.
    void ExtractArchive(const std::wstring& inFile, const std::wstring& outPath);

private:
    void Discard();
    void StartDigest();
    // Waits for the digests: None when they match or none were asked for, Mismatch, or
    // Unreadable when the archive could not be read whole.
    UnzipReason DigestVerdict();
    bool ReadDigests(const std::atomic<bool>* stop);  // false: the archive could not be read whole
    bool DigestsMatch() const;  // once the digests are found
    std::atomic<bool> FWrongArchive{false};
    std::wstring FWantMd5, FWantSha256, FGotMd5, FGotSha256;
    std::thread FDigestThread;
    std::atomic<bool> FDigestStop{false};
    bool FDigestDone = false, FDigestOk = false;
    ui::TCriticalSection FMadeLock;
    std::vector<std::wstring> FMadeFiles, FMadeFolders;
    std::int64_t FDeclared = -1, FFree = -1;
    std::uint64_t FSizeLimit = 0;
    std::wstring FListingFile, FCarryFolder, FCarryListing;
    bool FOnlyGiven = false;
    std::unordered_set<std::wstring> FOnly;  // upper case

    std::wstring FInFile;
    std::wstring FOutPath;
    std::wstring FFun;
    std::int64_t FExtractionTotal = 0;
    std::int64_t FReportedPercent = -1;  // the last progress report's: the page sees each once
    unsigned FThreadCount = 0;
};

// The stored path of an entry as a path below the output folder ('\' separated), or false
// when writing it could reach outside that folder or name something other than a plain
// file: absolute paths, drive names, ".." climbing out, colons (streams), device names.
bool SafeEntryPath(std::wstring_view stored, std::wstring& relative);
