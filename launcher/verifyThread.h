// The check of an installed game: every file its package's list names, compared by size and
// CRC-32 with what the list says, on a thread of its own and reported to the page.
#pragma once
#include <string>
#include <string_view>

#include "ui/classes.h"

// Created suspended and freeing itself when Execute returns; after Start() nobody touches it.
class TVerifyThread : public ui::TThread {
public:
    // folder: the game's folder; listing: the list the extraction wrote when it was unpacked.
    TVerifyThread(const std::wstring& folder, const std::wstring& listing, const std::wstring& fun);
    ~TVerifyThread() override;

    static constexpr unsigned kBlockSize = 1048576;

protected:
    void Execute() override;

private:
    void Report(int code, std::int64_t progress, const wchar_t* msg);
    std::wstring FFolder, FListing, FFun;
};

// A listed name as a path below the game's folder, or false when it is not one the extraction
// writes: a path that climbs out ("..") or starts at a root or drive, a colon (a stream), a
// device name, or any spelling but the one the list is written in ('\' separated, no "." parts).
bool SafeListedPath(std::wstring_view listed, std::wstring& relative);
