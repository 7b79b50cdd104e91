// The extraction worker: unpacks a ZIP archive through the 7-Zip library on a thread of its
// own and reports start, progress and outcome to the page.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/classes.h"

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

    // Progress of this worker's extraction: the total first, then completed amounts. Called
    // by one thread at a time. Always answers success, so the library is never asked to stop.
    HRESULT ExtractionProgress(void* Sender, bool IsTotal, std::int64_t Value);

protected:
    void Execute() override;
    void ReportToPage(int code, const std::wstring& inFile, const std::wstring& msg,
                      std::int64_t progress, const std::wstring& outPath);
    // Throws on any fatal problem, and after the run when an entry came out damaged.
    void ExtractArchive(const std::wstring& inFile, const std::wstring& outPath);

private:
    std::wstring FInFile;
    std::wstring FOutPath;
    std::wstring FFun;
    std::int64_t FExtractionTotal = 0;
    unsigned FThreadCount = 0;
};

// The stored path of an entry as a path below the output folder ('\' separated), or false
// when writing it could reach outside that folder or name something other than a plain
// file: absolute paths, drive names, ".." climbing out, colons (streams), device names.
bool SafeEntryPath(std::wstring_view stored, std::wstring& relative);
