// The compact JSON objects that the workers hand to the page callback.
// Text is wide (UTF-16 on Windows); each code unit is escaped on its own, so non-ASCII text
// and surrogate pairs pass through unchanged.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Appends s as a JSON string literal: \" \\ \b \t \n \f \r, other code units below 32 as
// \u00xx (lowercase hex), everything else unchanged ('/' included).
void AppendJsonString(std::wstring& out, std::wstring_view s);

// Builds one object with its keys in the order they are added.
class JsonObjectWriter {
public:
    JsonObjectWriter& Add(std::wstring_view key, std::wstring_view value);
    JsonObjectWriter& Add(std::wstring_view key, std::int64_t value);
    JsonObjectWriter& Add(std::wstring_view key, const std::vector<std::wstring>& values);  // an array of strings
    std::wstring Text() const { return FText + L'}'; }

private:
    void Key(std::wstring_view key);
    std::wstring FText = L"{";
};

// Report of the checksum worker: code, filename, gid, progress, md5, msg; then "sha256" when
// the page asked for that digest too (empty until it is found).
std::wstring Md5ReportJson(int code, std::wstring_view fileName, std::wstring_view gid, std::int64_t progress,
                           std::wstring_view md5, std::wstring_view msg,
                           std::optional<std::wstring_view> sha256 = std::nullopt);

// Report of the extraction worker: code, filename, outpath, progress, msg; then the archive's
// "md5" and "sha256" where they were given (an extraction that checked its archive's digest).
std::wstring UnzipReportJson(int code, std::wstring_view inFile, std::wstring_view outPath,
                             std::int64_t progress, std::wstring_view msg, std::wstring_view md5 = {},
                             std::wstring_view sha256 = {});

// The extraction's failure report (code 500, progress 0): the fields above, then why it failed
// ("reason", one word), the bytes its files declare ("total") and the bytes free on the output
// folder's drive when it started ("free"); -1 where it was not known yet.
std::wstring UnzipFailedReportJson(std::wstring_view inFile, std::wstring_view outPath, std::wstring_view msg,
                                   std::wstring_view reason, std::int64_t total, std::int64_t free,
                                   std::wstring_view md5 = {}, std::wstring_view sha256 = {});

// Reports of the check of a game's files against its package's list: code, folder, listing,
// progress, msg. The done report (code 3) adds how many files the list names ("files") and the
// paths below the folder, as the list gives them, of those that are not there ("missing"),
// differ in size or CRC-32 ("changed"), could not be read ("unreadable"), and of the list's
// entries that were refused, never read, as they lead out of the folder ("refused"). The
// failure report (code 500, progress 0) adds why, one word ("reason").
std::wstring VerifyReportJson(int code, std::wstring_view folder, std::wstring_view listing, std::int64_t progress,
                              std::wstring_view msg);
struct TVerifyFindings {
    std::int64_t files = 0;
    std::vector<std::wstring> missing, changed, unreadable, refused;
};
std::wstring VerifyDoneReportJson(std::wstring_view folder, std::wstring_view listing, std::wstring_view msg,
                                  const TVerifyFindings& found);
std::wstring VerifyFailedReportJson(std::wstring_view folder, std::wstring_view listing, std::wstring_view msg,
                                    std::wstring_view reason);
