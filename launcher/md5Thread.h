// The checksum worker: MD5 of one file on a thread of its own, reported to the page.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "ui/classes.h"

// Created suspended and freeing itself when Execute returns; after Start() nobody touches it.
// Every member below runs on the worker's own thread.
class TMD5Thread : public ui::TThread {
public:
    TMD5Thread(const std::wstring& fileName, const std::wstring& gid, const std::wstring& fun);
    ~TMD5Thread() override;

    // Also the SHA-256 digest, in the same pass: every report then has "sha256" after the
    // others, the digest in the done report. Before Start().
    void SetWantSha256(bool want) { FWantSha256 = want; }

    // Every file is read in blocks of kBlockSize; only files over kProgressLimit report progress.
    static constexpr std::uint64_t kProgressLimit = 536870912;
    static constexpr std::uint32_t kBlockSize = 4194304;

protected:
    void Execute() override;
    void ReportToPage(int code, const std::wstring& fileName, const std::wstring& msg,
                      const std::wstring& md5, std::int64_t progress, const std::wstring& gid);
    void ChecksumProgress(std::uint64_t total, std::uint64_t done, bool& cancel);

private:
    std::wstring FFun;
    std::wstring FFileName;
    std::wstring FMd5Gid;
    bool FWantSha256 = false;
    std::wstring FSha256;
};

// The MD5 of a file, and its SHA-256 when sha256 is not null, in uppercase hexadecimal, read as
// the worker reads. False when the file cannot be read whole, or once *stop is true (checked
// after each block; null: never).
bool FileDigests(const std::wstring& fileName, std::wstring& md5, std::wstring* sha256,
                 const std::atomic<bool>* stop);
