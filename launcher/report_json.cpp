#include "launcher/report_json.h"

#include <utility>

void AppendJsonString(std::wstring& out, std::wstring_view s) {
    static const wchar_t kHex[] = L"0123456789abcdef";
    out += L'"';
    for (wchar_t c : s) {
        switch (c) {
        case L'"': out += L"\\\""; break;
        case L'\\': out += L"\\\\"; break;
        case L'\b': out += L"\\b"; break;
        case L'\t': out += L"\\t"; break;
        case L'\n': out += L"\\n"; break;
        case L'\f': out += L"\\f"; break;
        case L'\r': out += L"\\r"; break;
        default:
            if (static_cast<unsigned long>(c) < 0x20) {
                out += L"\\u00";
                out += kHex[(c >> 4) & 0xF];
                out += kHex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += L'"';
}

void JsonObjectWriter::Key(std::wstring_view key) {
    if (FText.size() > 1) FText += L',';
    AppendJsonString(FText, key);
    FText += L':';
}

JsonObjectWriter& JsonObjectWriter::Add(std::wstring_view key, std::wstring_view value) {
    Key(key);
    AppendJsonString(FText, value);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::Add(std::wstring_view key, std::int64_t value) {
    Key(key);
    FText += std::to_wstring(value);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::Add(std::wstring_view key, const std::vector<std::wstring>& values) {
    Key(key);
    FText += L'[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) FText += L',';
        AppendJsonString(FText, values[i]);
    }
    FText += L']';
    return *this;
}

std::wstring Md5ReportJson(int code, std::wstring_view fileName, std::wstring_view gid, std::int64_t progress,
                           std::wstring_view md5, std::wstring_view msg, std::optional<std::wstring_view> sha256) {
    JsonObjectWriter w;
    w.Add(L"code", code).Add(L"filename", fileName).Add(L"gid", gid).Add(L"progress", progress);
    w.Add(L"md5", md5).Add(L"msg", msg);
    if (sha256) w.Add(L"sha256", *sha256);
    return w.Text();
}

namespace {

using Named = std::pair<std::wstring_view, std::wstring_view>;

// The keys the extraction's reports and the file check's start with: code, the two paths the
// run was given, progress, msg.
JsonObjectWriter LeadingFields(int code, Named first, Named second, std::int64_t progress, std::wstring_view msg) {
    JsonObjectWriter w;
    w.Add(L"code", code).Add(first.first, first.second).Add(second.first, second.second);
    w.Add(L"progress", progress).Add(L"msg", msg);
    return w;
}

// The digests close the report, each only where it was found.
std::wstring WithDigests(JsonObjectWriter& w, std::wstring_view md5, std::wstring_view sha256) {
    if (!md5.empty()) w.Add(L"md5", md5);
    if (!sha256.empty()) w.Add(L"sha256", sha256);
    return w.Text();
}

} // namespace

std::wstring UnzipReportJson(int code, std::wstring_view inFile, std::wstring_view outPath,
                             std::int64_t progress, std::wstring_view msg, std::wstring_view md5,
                             std::wstring_view sha256) {
    JsonObjectWriter w = LeadingFields(code, {L"filename", inFile}, {L"outpath", outPath}, progress, msg);
    return WithDigests(w, md5, sha256);
}

std::wstring UnzipFailedReportJson(std::wstring_view inFile, std::wstring_view outPath, std::wstring_view msg,
                                   std::wstring_view reason, std::int64_t total, std::int64_t free,
                                   std::wstring_view md5, std::wstring_view sha256) {
    JsonObjectWriter w = LeadingFields(500, {L"filename", inFile}, {L"outpath", outPath}, 0, msg);
    w.Add(L"reason", reason).Add(L"total", total).Add(L"free", free);
    return WithDigests(w, md5, sha256);
}

std::wstring VerifyReportJson(int code, std::wstring_view folder, std::wstring_view listing, std::int64_t progress,
                              std::wstring_view msg) {
    return LeadingFields(code, {L"folder", folder}, {L"listing", listing}, progress, msg).Text();
}

std::wstring VerifyDoneReportJson(std::wstring_view folder, std::wstring_view listing, std::wstring_view msg,
                                  const TVerifyFindings& found) {
    return LeadingFields(3, {L"folder", folder}, {L"listing", listing}, 100, msg)
        .Add(L"files", found.files)
        .Add(L"missing", found.missing)
        .Add(L"changed", found.changed)
        .Add(L"unreadable", found.unreadable)
        .Add(L"refused", found.refused)
        .Text();
}

std::wstring VerifyFailedReportJson(std::wstring_view folder, std::wstring_view listing, std::wstring_view msg,
                                    std::wstring_view reason) {
    return LeadingFields(500, {L"folder", folder}, {L"listing", listing}, 0, msg).Add(L"reason", reason).Text();
}
