#include "vormel/keys.h"

namespace {

// Virtual-key codes (winuser.h).
enum : int {
    vkTab = 0x09, vkEscape = 0x1B, vkF1 = 0x70, vkF5 = 0x74, vkF11 = 0x7A, vkF12 = 0x7B, vkAdd = 0x6B,
    vkSubtract = 0x6D, vkNumpad0 = 0x60, vkOemPlus = 0xBB, vkOemMinus = 0xBD
};

const wchar_t kTabs[] = L"Ctrl+1 … Ctrl+8", kZoomIn[] = L"Ctrl+加号", kZoomOut[] = L"Ctrl+减号";

std::vector<TKeyBinding> MakeTable() {
    std::vector<TKeyBinding> t = {
        {vkF5, kmNone, kcReload, L"F5, Ctrl+R", L"重新加载"},
        {'R', kmCtrl, kcReload, L"F5, Ctrl+R", L"重新加载"},
        {'W', kmCtrl, kcCloseTab, L"Ctrl+W", L"关闭标签页"},
        {'T', kmCtrl | kmShift, kcReopenClosedTab, L"Ctrl+Shift+T", L"重新打开关闭的标签页"},
        {vkTab, kmCtrl, kcNextTab, L"Ctrl+Tab", L"下一个标签页"},
        {vkTab, kmCtrl | kmShift, kcPreviousTab, L"Ctrl+Shift+Tab", L"上一个标签页"},
    };
    for (int i = 0; i < 8; ++i) t.push_back({'1' + i, kmCtrl, TKeyCommand(kcTab1 + i), kTabs, L"第 1 到第 8 个标签页"});
    t.push_back({'9', kmCtrl, kcLastTab, L"Ctrl+9", L"最后一个标签页"});
    t.push_back({vkOemPlus, kmCtrl, kcZoomIn, kZoomIn, L"放大"});
    t.push_back({vkAdd, kmCtrl, kcZoomIn, kZoomIn, L"放大"});
    t.push_back({vkOemMinus, kmCtrl, kcZoomOut, kZoomOut, L"缩小"});
    t.push_back({vkSubtract, kmCtrl, kcZoomOut, kZoomOut, L"缩小"});
    t.push_back({'0', kmCtrl, kcZoomReset, L"Ctrl+0", L"恢复原始大小"});
    t.push_back({vkNumpad0, kmCtrl, kcZoomReset, L"Ctrl+0", L"恢复原始大小"});
    t.push_back({vkF11, kmNone, kcFullScreen, L"F11", L"全屏，再按一次退出"});
    t.push_back({vkEscape, kmNone, kcEscape, L"Esc", L"退出网页的全屏"});
    t.push_back({vkF12, kmNone, kcDevTools, L"F12", L"打开或关闭开发者工具"});
    t.push_back({vkF1, kmNone, kcHelp, L"F1", L"显示这些按键"});
    return t;
}

} // namespace

const std::vector<TKeyBinding>& BrowserKeys() {
    static const std::vector<TKeyBinding> table = MakeTable();
    return table;
}

TKeyCommand KeyCommandOf(int key, unsigned modifiers) {
    for (const TKeyBinding& b : BrowserKeys())
        if (b.key == key && b.modifiers == modifiers) return b.command;
    return kcNone;
}

std::vector<std::pair<std::wstring, std::wstring>> KeyListRows() {
    std::vector<std::pair<std::wstring, std::wstring>> rows;
    for (const TKeyBinding& b : BrowserKeys()) {
        if (!b.keys) continue;
        bool seen = false;
        for (const auto& r : rows) seen = seen || r.first == b.keys;
        if (!seen) rows.push_back({b.keys, b.what});
    }
    return rows;
}

std::wstring KeyListText() {
    std::wstring text;
    for (const auto& [keys, what] : KeyListRows()) text += keys + L"\t" + what + L"\n";
    return text;
}
