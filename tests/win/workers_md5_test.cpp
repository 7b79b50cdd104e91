#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "launcher/md5Thread.h"
#include "tests/win/workers_support.h"

using namespace workers_test;

namespace {

const std::string kEmptyDigest = "D41D8CD98F00B204E9800998ECF8427E";

// GNU md5sum's (or sha256sum's) digests of the fixtures, as the fixture script recorded them.
std::map<std::wstring, std::string> Md5sums(const wchar_t* list = L"md5sums.txt") {
    std::map<std::wstring, std::string> sums;
    const std::string text = ReadFileBytes(WorkPath(list));
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t space = line.find(' ');
        if (space == std::string::npos || line.size() < space + 3) continue;
        std::string digest = line.substr(0, space);
        std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
        sums[Wide(line.substr(space + 2))] = digest;
    }
    return sums;
}

std::vector<Report> Check(const std::wstring& file, const std::wstring& gid, const std::wstring& fun,
                          bool sha256 = false) {
    PageRecorder page;
    auto* worker = new TMD5Thread(file, gid, fun);
    worker->SetWantSha256(sha256);
    EXPECT_TRUE(RunToEnd(worker));
    return page.For(fun);
}

void ExpectFields(const std::vector<Report>& reports, const std::wstring& file, const std::wstring& gid) {
    for (const auto& r : reports) {
        ASSERT_TRUE(r.json.is_object()) << Utf8(r.script);
        EXPECT_EQ(Wide(r.json.at("filename").get<std::string>()), file);
        EXPECT_EQ(Wide(r.json.at("gid").get<std::string>()), gid);
    }
}

TEST(WorkersMd5, StartAndDoneReportsExactly) {
    // A backslashed path with Chinese text, as the page receives it.
    const std::wstring file = WorkPath(L"校验 small.bin");
    const auto reports = Check(file, L"g-1", L"onMd5");
    ASSERT_EQ(Codes(reports), (std::vector<int>{1, 3}));
    std::wstring escaped;
    for (wchar_t c : file) escaped += c == L'\\' ? std::wstring(L"\\\\") : std::wstring(1, c);
    EXPECT_EQ(reports[0].script, L"window.onMd5({\"code\":1,\"filename\":\"" + escaped +
                                     L"\",\"gid\":\"g-1\",\"progress\":0,\"md5\":\"\",\"msg\":\"开始MD5效验\"})");
    EXPECT_EQ(reports[1].script, L"window.onMd5({\"code\":3,\"filename\":\"" + escaped +
                                     L"\",\"gid\":\"g-1\",\"progress\":100,\"md5\":\"" +
                                     Wide(Md5sums().at(L"校验 small.bin")) + L"\",\"msg\":\"MD5效验完成\"})");
}

struct Case {
    const wchar_t* name;
    const wchar_t* gid;
    int finalCode;
    int progressReports;
};

TEST(WorkersMd5, DigestsMatchMd5sum) {
    const auto sums = Md5sums();
    const Case cases[] = {
        {L"empty.bin", L"", 3, 0},
        {L"exact512.bin", L"whole", 3, 0},  // the largest mapped file: no progress
        {L"big600.bin", L"", 3, 150},       // streamed in 4 MiB blocks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        const std::wstring file = WorkPath(c.name);
        const auto reports = Check(file, c.gid, L"cb");
        ExpectFields(reports, file, c.gid);
        ASSERT_EQ(reports.size(), static_cast<size_t>(c.progressReports + 2));
        EXPECT_EQ(reports.front().code(), 1);
        EXPECT_EQ(reports.front().progress(), 0);
        for (int i = 1; i <= c.progressReports; ++i) {
            EXPECT_EQ(reports[i].code(), 2);
            EXPECT_EQ(reports[i].json.at("msg"), "MD5正在效验中...");
            EXPECT_EQ(reports[i].json.at("md5"), "");
            EXPECT_GE(reports[i].progress(), reports[i - 1].progress());
        }
        if (c.progressReports > 0) {
            EXPECT_EQ(reports[1].progress(), 1);
            EXPECT_EQ(reports[c.progressReports].progress(), 100);
        }
        const auto& done = reports.back();
        EXPECT_EQ(done.code(), 3);
        EXPECT_EQ(done.progress(), 100);
        EXPECT_EQ(done.json.at("msg"), "MD5效验完成");
        EXPECT_EQ(done.json.at("md5").get<std::string>(), sums.at(c.name));
    }
    EXPECT_EQ(sums.at(L"empty.bin"), kEmptyDigest);
}

TEST(WorkersMd5, Sha256BesideMd5WhenAsked) {
    const auto md5 = Md5sums(), sha = Md5sums(L"sha256sums.txt");
    // The published vectors, so that the fixture's tool is not the only witness.
    EXPECT_EQ(sha.at(L"abc.txt"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(sha.at(L"empty.bin"), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    const struct {
        const wchar_t* name;
        int progressReports;
    } cases[] = {{L"abc.txt", 0}, {L"empty.bin", 0}, {L"校验 small.bin", 0}, {L"big600.bin", 150}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        const std::wstring file = WorkPath(c.name);
        const auto reports = Check(file, L"s", L"cb", true);
        ExpectFields(reports, file, L"s");
        ASSERT_EQ(reports.size(), static_cast<size_t>(c.progressReports + 2));
        for (const auto& r : reports) {
            // The checksum report's keys, then "sha256": empty until the done report.
            EXPECT_EQ(r.json.size(), 7u);
            if (r.code() != 3) {
                EXPECT_EQ(r.json.at("sha256"), "");
            }
        }
        EXPECT_EQ(reports.back().code(), 3);
        EXPECT_EQ(reports.back().json.at("md5").get<std::string>(), md5.at(c.name));
        EXPECT_EQ(reports.back().json.at("sha256").get<std::string>(), sha.at(c.name));
    }
    // Not asked: the report as it always was.
    const auto plain = Check(WorkPath(L"abc.txt"), L"p", L"cb");
    ASSERT_EQ(Codes(plain), (std::vector<int>{1, 3}));
    EXPECT_FALSE(plain.back().json.contains("sha256"));
    // A file that cannot be read fails with both asked for, too.
    const auto missing = Check(WorkPath(L"no such file.bin"), L"m", L"cb", true);
    ASSERT_EQ(Codes(missing), (std::vector<int>{1, 500}));
    EXPECT_EQ(missing.back().json.at("sha256"), "");
}

TEST(WorkersMd5, UnreadableFileFails) {
    // Held open by us without sharing, so the worker cannot open it.
    const std::wstring locked = WorkPath(L"locked.bin");
    HANDLE hold = CreateFileW(locked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE);
    const std::wstring files[] = {WorkPath(L"no such file.bin"), locked};
    for (const auto& file : files) {
        SCOPED_TRACE(Utf8(file));
        const auto reports = Check(file, L"x", L"cb");
        ExpectFields(reports, file, L"x");
        ASSERT_EQ(Codes(reports), (std::vector<int>{1, 500}));
        EXPECT_EQ(reports[1].json.at("msg"), "MD5效验失败");
        EXPECT_EQ(reports[1].json.at("md5"), "");
        EXPECT_EQ(reports[1].progress(), 0);
    }
    CloseHandle(hold);
}

} // namespace
