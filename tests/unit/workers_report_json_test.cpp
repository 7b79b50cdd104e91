#include "launcher/report_json.h"

#include <gtest/gtest.h>

namespace {

struct EscapeCase {
    const wchar_t* input;
    const wchar_t* json;
};

const EscapeCase kEscapes[] = {
    {L"", L"\"\""},
    {L"plain text", L"\"plain text\""},
    {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
    {L"C:\\下载\\游戏 安装包.zip", L"\"C:\\\\下载\\\\游戏 安装包.zip\""},
    {L"\\\\server\\share\\", L"\"\\\\\\\\server\\\\share\\\\\""},
    {L"a\bb\tc\nd\fe\rf", L"\"a\\bb\\tc\\nd\\fe\\rf\""},
    {L"\x01\x0b\x1f", L"\"\\u0001\\u000b\\u001f\""},
    {L"\x7f/</script>", L"\"\x7f/</script>\""},
    {L"MD5正在效验中...", L"\"MD5正在效验中...\""},
    {L"\xD83C\xDFAE", L"\"\xD83C\xDFAE\""},  // surrogate pair (or two code units) untouched
};

TEST(WorkersReportJson, EscapesExactly) {
    for (const auto& c : kEscapes) {
        std::wstring out;
        AppendJsonString(out, c.input);
        EXPECT_EQ(out, c.json) << "input: " << testing::PrintToString(std::wstring(c.input));
    }
}

TEST(WorkersReportJson, NulInsideTextIsEscapedNotTruncating) {
    std::wstring out;
    AppendJsonString(out, std::wstring_view(L"a\0b", 3));
    EXPECT_EQ(out, L"\"a\\u0000b\"");
}

TEST(WorkersReportJson, ChecksumReportKeysInOrder) {
    EXPECT_EQ(Md5ReportJson(3, L"D:\\游戏\\a.bin", L"", 100, L"D41D8CD98F00B204E9800998ECF8427E", L"MD5效验完成"),
              L"{\"code\":3,\"filename\":\"D:\\\\游戏\\\\a.bin\",\"gid\":\"\",\"progress\":100,"
              L"\"md5\":\"D41D8CD98F00B204E9800998ECF8427E\",\"msg\":\"MD5效验完成\"}");
}

TEST(WorkersReportJson, ExtractionReportKeysInOrder) {
    EXPECT_EQ(UnzipReportJson(500, L"C:\\a \"b\".zip", L"C:\\out\\", 0, L"解压失败"),
              L"{\"code\":500,\"filename\":\"C:\\\\a \\\"b\\\".zip\",\"outpath\":\"C:\\\\out\\\\\","
              L"\"progress\":0,\"msg\":\"解压失败\"}");
}

TEST(WorkersReportJson, FailureAndSha256ReportsAddTheirKeysLast) {
    EXPECT_EQ(UnzipFailedReportJson(L"C:\\a.zip", L"C:\\out", L"解压失败", L"disk-full", 5368709120, -1),
              L"{\"code\":500,\"filename\":\"C:\\\\a.zip\",\"outpath\":\"C:\\\\out\",\"progress\":0,"
              L"\"msg\":\"解压失败\",\"reason\":\"disk-full\",\"total\":5368709120,\"free\":-1}");
    EXPECT_EQ(Md5ReportJson(1, L"a", L"g", 0, L"", L"开始MD5效验", L""),
              L"{\"code\":1,\"filename\":\"a\",\"gid\":\"g\",\"progress\":0,\"md5\":\"\",\"msg\":\"开始MD5效验\","
              L"\"sha256\":\"\"}");
}

TEST(WorkersReportJson, FileCheckReportsListTheFilesFound) {
    TVerifyFindings found;
    found.files = 4;
    found.missing = {L"data\\关卡.dat", L"a \"b\".txt"};
    found.refused = {L"..\\x"};
    EXPECT_EQ(VerifyDoneReportJson(L"C:\\g\\", L"C:\\g.files", L"游戏文件校验完成", found),
              L"{\"code\":3,\"folder\":\"C:\\\\g\\\\\",\"listing\":\"C:\\\\g.files\",\"progress\":100,"
              L"\"msg\":\"游戏文件校验完成\",\"files\":4,\"missing\":[\"data\\\\关卡.dat\",\"a \\\"b\\\".txt\"],"
              L"\"changed\":[],\"unreadable\":[],\"refused\":[\"..\\\\x\"]}");
    EXPECT_EQ(VerifyFailedReportJson(L"g", L"l", L"游戏文件校验失败", L"no-listing"),
              L"{\"code\":500,\"folder\":\"g\",\"listing\":\"l\",\"progress\":0,\"msg\":\"游戏文件校验失败\","
              L"\"reason\":\"no-listing\"}");
}

TEST(WorkersReportJson, IntegersAreDecimal64Bit) {
    EXPECT_EQ(JsonObjectWriter().Add(L"big", INT64_C(9007199254740993)).Add(L"neg", INT64_C(-5)).Text(),
              L"{\"big\":9007199254740993,\"neg\":-5}");
}

} // namespace
