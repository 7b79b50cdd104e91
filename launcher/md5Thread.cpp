#include "launcher/md5Thread.h"

#include <windows.h>
#include <bcrypt.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "common/handles.h"
#include "common/stackmark.h"
#include "launcher/pagecallback.h"
#include "launcher/progress.h"
#include "launcher/report_json.h"

namespace {

const wchar_t kMsgStart[] = L"开始MD5效验";
const wchar_t kMsgProgress[] = L"MD5正在效验中...";
const wchar_t kMsgDone[] = L"MD5效验完成";
const wchar_t kMsgFailed[] = L"MD5效验失败";

// A digest through CNG; every failure shows as ok() == false and stays so.
class CngHash {
public:
    CngHash(const wchar_t* algorithm, ULONG length) : FLength(length) {
        if (BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&FAlg, algorithm, nullptr, 0)))
            FOk = BCRYPT_SUCCESS(BCryptCreateHash(FAlg, &FHash, nullptr, 0, nullptr, 0, 0));
    }
    ~CngHash() {
        if (FHash) BCryptDestroyHash(FHash);
        if (FAlg) BCryptCloseAlgorithmProvider(FAlg, 0);
    }
    CngHash(const CngHash&) = delete;
    CngHash& operator=(const CngHash&) = delete;

    bool ok() const { return FOk; }
    void Update(const void* data, std::uint64_t size) {
        auto* p = static_cast<const unsigned char*>(data);
        while (FOk && size > 0) {  // CNG takes at most a ULONG at a time
            const ULONG n = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
            FOk = BCRYPT_SUCCESS(BCryptHashData(FHash, const_cast<PUCHAR>(p), n, 0));
            p += n;
            size -= n;
        }
    }
    // Uppercase hexadecimal digits, first byte first; empty on failure.
    std::wstring Finish() {
        unsigned char digest[64];
        if (!FOk || FLength > sizeof digest || !BCRYPT_SUCCESS(BCryptFinishHash(FHash, digest, FLength, 0))) return {};
        static const wchar_t kHex[] = L"0123456789ABCDEF";
        std::wstring text;
        for (ULONG i = 0; i < FLength; ++i) {
            text += kHex[digest[i] >> 4];
            text += kHex[digest[i] & 0xF];
        }
        return text;
    }

private:
    BCRYPT_ALG_HANDLE FAlg = nullptr;
    BCRYPT_HASH_HANDLE FHash = nullptr;
    const ULONG FLength;
    bool FOk = false;
};

using ProgressFn = void (*)(void* ctx, std::uint64_t total, std::uint64_t done, bool& cancel);

// Reads a file in blocks on a helper thread, one block ahead of the consumer, so that reading
// and hashing overlap. Two buffers, so memory stays at two blocks whatever the file size.
class BlockReader {
public:
    BlockReader(HANDLE file, std::uint64_t size, std::uint32_t blockSize)
        : FFile(file), FRemaining(size),
          FBlockSize(size < blockSize ? static_cast<std::uint32_t>(size > 0 ? size : 1) : blockSize) {
        for (auto& b : FBufs) b.data.reset(new unsigned char[FBlockSize]);
        FThread = std::thread([this] { Run(); });
    }
    ~BlockReader() {
        {
            std::lock_guard<std::mutex> lock(FM);
            FStop = true;
        }
        FCv.notify_all();
        FThread.join();
    }

    // The next block, or nullptr at the end (n == 0) or on a failed read (failed() true).
    // The block stays valid until the following call.
    const unsigned char* Next(std::uint32_t& n) {
        std::unique_lock<std::mutex> lock(FM);
        if (FCurrent >= 0) {
            FBufs[FCurrent].full = false;  // hand the previous block back to the reader
            FCv.notify_all();
        }
        const int i = FNext;
        FCv.wait(lock, [&] { return FBufs[i].full || FDone; });
        if (!FBufs[i].full) {
            FCurrent = -1;
            n = 0;
            return nullptr;
        }
        FCurrent = i;
        FNext = 1 - i;
        n = FBufs[i].size;
        return FBufs[i].data.get();
    }
    bool failed() const {
        std::lock_guard<std::mutex> lock(FM);
        return FFailed;
    }

private:
    struct Buffer {
        std::unique_ptr<unsigned char[]> data;
        std::uint32_t size = 0;
        bool full = false;
    };

    void Run() {
        common::TStackMark mark("md5-reader");
        for (int i = 0;; i = 1 - i) {
            {
                std::unique_lock<std::mutex> lock(FM);
                FCv.wait(lock, [&] { return !FBufs[i].full || FStop; });
                if (FStop || FRemaining == 0) break;
            }
            // The buffer is ours alone while it is not full.
            const DWORD want = FRemaining < FBlockSize ? static_cast<DWORD>(FRemaining) : FBlockSize;
            DWORD got = 0;
            const bool ok = ReadFile(FFile, FBufs[i].data.get(), want, &got, nullptr) != 0;
            std::lock_guard<std::mutex> lock(FM);
            if (!ok || got == 0) {
                FFailed = !ok || FRemaining > 0;  // a stream ending short is a failure too
                break;
            }
            FRemaining -= got;
            FBufs[i].size = got;
            FBufs[i].full = true;
            FCv.notify_all();
        }
        std::lock_guard<std::mutex> lock(FM);
        FDone = true;
        FCv.notify_all();
    }

    HANDLE FFile;
    std::uint64_t FRemaining;
    const std::uint32_t FBlockSize;
    Buffer FBufs[2];
    int FNext = 0, FCurrent = -1;
    bool FStop = false, FDone = false, FFailed = false;
    mutable std::mutex FM;
    std::condition_variable FCv;
    std::thread FThread;
};

// Reads the file in bounded blocks, whatever its size, so memory stays at two blocks and a
// failing read (a network folder that drops) is an ordinary failure. progress may be null.
bool StreamDigest(const std::wstring& fileName, DWORD share, ProgressFn progress, void* ctx, std::wstring& digest,
                  std::wstring* sha256) {
    ScopedHandle file(CreateFileW(fileName.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return false;
    LARGE_INTEGER li{};
    if (!GetFileSizeEx(file.get(), &li)) return false;
    const std::uint64_t size = static_cast<std::uint64_t>(li.QuadPart);
    CngHash md5(BCRYPT_MD5_ALGORITHM, 16);
    if (!md5.ok()) return false;
    // Only when asked: the second digest costs more than the first.
    std::unique_ptr<CngHash> sha;
    if (sha256) {
        sha.reset(new CngHash(BCRYPT_SHA256_ALGORITHM, 32));
        if (!sha->ok()) return false;
    }
    BlockReader reader(file.get(), size, TMD5Thread::kBlockSize);
    std::uint64_t done = 0;
    std::uint32_t n = 0;
    while (const unsigned char* block = reader.Next(n)) {
        md5.Update(block, n);
        if (sha) sha->Update(block, n);
        done += n;
        if (progress) {
            bool cancel = false;
            progress(ctx, size, done, cancel);
            if (cancel) return false;
        }
    }
    if (reader.failed() || done != size) return false;
    digest = md5.Finish();
    if (sha) {
        *sha256 = sha->Finish();
        if (sha256->empty()) return false;
    }
    return !digest.empty();
}

} // namespace

bool FileDigests(const std::wstring& fileName, std::wstring& md5, std::wstring* sha256,
                 const std::atomic<bool>* stop) {
    auto onBlock = [](void* ctx, std::uint64_t, std::uint64_t, bool& cancel) {
        const auto* flag = static_cast<const std::atomic<bool>*>(ctx);
        if (flag && *flag) cancel = true;
    };
    try {
        return StreamDigest(fileName, FILE_SHARE_READ | FILE_SHARE_WRITE, onBlock,
                            const_cast<std::atomic<bool>*>(stop), md5, sha256);
    } catch (...) {
        return false;  // out of memory for the buffers or the reader thread
    }
}

TMD5Thread::TMD5Thread(const std::wstring& fileName, const std::wstring& gid, const std::wstring& fun)
    : ui::TThread(true), FFun(fun), FFileName(fileName), FMd5Gid(gid) {
    FreeOnTerminate = true;
}

TMD5Thread::~TMD5Thread() = default;

void TMD5Thread::ReportToPage(int code, const std::wstring& fileName, const std::wstring& msg,
                              const std::wstring& md5, std::int64_t progress, const std::wstring& gid) {
    RunPageCallback(FFun, Md5ReportJson(code, fileName, gid, progress, md5, msg,
                                        FWantSha256 ? std::optional<std::wstring_view>(FSha256) : std::nullopt));
}

void TMD5Thread::ChecksumProgress(std::uint64_t total, std::uint64_t done, bool& /*cancel*/) {
    ReportToPage(2, FFileName, kMsgProgress, L"", progress::PercentHalfEven(done, total), FMd5Gid);
}

void TMD5Thread::Execute() {
    common::TStackMark mark("md5");
    ReportToPage(1, FFileName, kMsgStart, L"", 0, FMd5Gid);
    std::wstring digest, sha256;
    bool ok = false;
    try {
        // The probe decides whether progress is reported; a file it cannot open still gets its
        // chance with the wider sharing of the small-file path.
        bool large = false;
        {
            ScopedHandle probe(CreateFileW(FFileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
            LARGE_INTEGER li{};
            if (probe && GetFileSizeEx(probe.get(), &li)) large = static_cast<std::uint64_t>(li.QuadPart) > kProgressLimit;
        }
        if (large) {
            auto onBlock = [](void* self, std::uint64_t total, std::uint64_t done, bool& cancel) {
                static_cast<TMD5Thread*>(self)->ChecksumProgress(total, done, cancel);
            };
            ok = StreamDigest(FFileName, FILE_SHARE_READ, onBlock, this, digest, FWantSha256 ? &sha256 : nullptr);
        } else {
            ok = StreamDigest(FFileName, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, nullptr, digest,
                              FWantSha256 ? &sha256 : nullptr);
        }
    } catch (...) {
        ok = false;  // out of memory for the buffers or the reader thread
    }
    if (ok) {
        FSha256 = sha256;  // only the done report carries it
        ReportToPage(3, FFileName, kMsgDone, digest, 100, FMd5Gid);
    } else {
        FSha256.clear();
        ReportToPage(500, FFileName, kMsgFailed, L"", 0, FMd5Gid);
    }
}
