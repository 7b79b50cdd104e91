// The game browser's key table: what each key does, that no key means two things, and that the
// README lists exactly the keys the program has.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "vormel/keys.h"

namespace {

std::string Utf8(const std::wstring& w) {
    std::string out;
    for (wchar_t c : w) {
        const unsigned u = static_cast<unsigned>(c);
        if (u < 0x80) out += static_cast<char>(u);
        else if (u < 0x800) out += {static_cast<char>(0xC0 | u >> 6), static_cast<char>(0x80 | (u & 0x3F))};
        else out += {static_cast<char>(0xE0 | u >> 12), static_cast<char>(0x80 | (u >> 6 & 0x3F)), static_cast<char>(0x80 | (u & 0x3F))};
    }
    return out;
}

} // namespace

TEST(VormelKeys, WhatEachKeyDoesByTable) {
    const struct {
        const char* name;
        int key;
        unsigned modifiers;
        TKeyCommand command;
    } cases[] = {
        {"F5", 0x74, kmNone, kcReload},           {"Ctrl+R", 'R', kmCtrl, kcReload},
        {"Shift+F5", 0x74, kmShift, kcNone},      {"Ctrl+Shift+R", 'R', kmCtrl | kmShift, kcNone},
        {"Ctrl+W", 'W', kmCtrl, kcCloseTab},      {"Ctrl+Shift+W", 'W', kmCtrl | kmShift, kcNone},
        {"Ctrl+Shift+T", 'T', kmCtrl | kmShift, kcReopenClosedTab}, {"Ctrl+T", 'T', kmCtrl, kcNone},
        {"Ctrl+Tab", 0x09, kmCtrl, kcNextTab},    {"Ctrl+Shift+Tab", 0x09, kmCtrl | kmShift, kcPreviousTab},
        {"Ctrl+1", '1', kmCtrl, kcTab1},          {"Ctrl+8", '8', kmCtrl, TKeyCommand(kcTab1 + 7)},
        {"Ctrl+9", '9', kmCtrl, kcLastTab},       {"Ctrl+Alt+1", '1', kmCtrl | kmAlt, kcNone},
        {"Ctrl+=", 0xBB, kmCtrl, kcZoomIn},       {"Ctrl+numpad +", 0x6B, kmCtrl, kcZoomIn},
        {"Ctrl+-", 0xBD, kmCtrl, kcZoomOut},      {"Ctrl+numpad -", 0x6D, kmCtrl, kcZoomOut},
        {"Ctrl+0", '0', kmCtrl, kcZoomReset},     {"Ctrl+numpad 0", 0x60, kmCtrl, kcZoomReset},
        {"F11", 0x7A, kmNone, kcFullScreen},      {"Esc", 0x1B, kmNone, kcEscape},
        {"Ctrl+Esc", 0x1B, kmCtrl, kcNone},       {"F12", 0x7B, kmNone, kcDevTools},
        {"F1", 0x70, kmNone, kcHelp},             {"A", 'A', kmNone, kcNone},
        {"Alt+F4", 0x73, kmAlt, kcNone},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyCommandOf(c.key, c.modifiers), c.command) << c.name;
}

TEST(VormelKeys, NoKeyMeansTwoThingsAndEveryKeyIsListed) {
    std::set<std::pair<int, unsigned>> seen;
    for (const TKeyBinding& b : BrowserKeys()) {
        EXPECT_TRUE(seen.insert({b.key, b.modifiers}).second) << "key " << b.key << " twice";
        EXPECT_NE(b.command, kcNone);
        ASSERT_TRUE(b.keys && b.what);
        EXPECT_FALSE(std::wstring(b.what).empty());
    }
    const auto rows = KeyListRows();
    EXPECT_EQ(rows.front().first, L"F5, Ctrl+R");
    EXPECT_NE(KeyListText().find(L"Ctrl+Shift+T\t重新打开关闭的标签页\n"), std::wstring::npos);
}

TEST(VormelKeys, TheReadmeListsTheProgramsKeys) {
    std::ifstream in(README_PATH);
    ASSERT_TRUE(in) << README_PATH;
    std::stringstream all;
    all << in.rdbuf();
    const std::string readme = all.str();
    // The list is the table between its two marker lines, one row per key row.
    const std::string begin = "<!-- keys: from vormel/keys.cpp -->\n", end = "<!-- end of keys -->";
    const size_t from = readme.find(begin), to = readme.find(end);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::string expected = "| 按键 | 作用 |\n|---|---|\n";
    for (const auto& [keys, what] : KeyListRows()) expected += "| " + Utf8(keys) + " | " + Utf8(what) + " |\n";
    EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), expected);
}
