// Values that events carry: list values, process messages, script values, menu models.
#include <atomic>
#include <cmath>

#include "engine/backend.h"

// ---------------------------------------------------------------------------------------
// List values and process messages.

ICefListValueRef ICefListValue::New() { return std::make_shared<ICefListValue>(); }

size_t ICefListValue::GetSize() const { return entries.size(); }

bool ICefListValue::SetSize(size_t size) {
    entries.resize(size);  // new entries are null
    return true;
}

TCefValueType ICefListValue::GetType(size_t index) const {
    return index < entries.size() ? entries[index].type : VTYPE_INVALID;
}

std::wstring ICefListValue::GetString(size_t index) const {
    return GetType(index) == VTYPE_STRING ? entries[index].s : std::wstring();
}

int ICefListValue::GetInt(size_t index) const {
    return GetType(index) == VTYPE_INT ? entries[index].i : 0;
}

double ICefListValue::GetDouble(size_t index) const {
    switch (GetType(index)) {
    case VTYPE_DOUBLE: return entries[index].d;
    case VTYPE_INT: return entries[index].i;  // the engine widens integers
    default: return 0;
    }
}

bool ICefListValue::GetBool(size_t index) const {
    return GetType(index) == VTYPE_BOOL && entries[index].b;
}

namespace {
// Setting past the end grows the list, padding with nulls, as the engine's lists do.
ICefListValue::Entry& Slot(std::vector<ICefListValue::Entry>& entries, size_t index) {
    if (index >= entries.size()) entries.resize(index + 1);
    entries[index] = ICefListValue::Entry{};
    return entries[index];
}
} // namespace

bool ICefListValue::SetString(size_t index, const std::wstring& value) {
    auto& e = Slot(entries, index);
    e.type = VTYPE_STRING;
    e.s = value;
    return true;
}

bool ICefListValue::SetInt(size_t index, int value) {
    auto& e = Slot(entries, index);
    e.type = VTYPE_INT;
    e.i = value;
    return true;
}

bool ICefListValue::SetDouble(size_t index, double value) {
    auto& e = Slot(entries, index);
    e.type = VTYPE_DOUBLE;
    e.d = value;
    return true;
}

bool ICefListValue::SetBool(size_t index, bool value) {
    auto& e = Slot(entries, index);
    e.type = VTYPE_BOOL;
    e.b = value;
    return true;
}

bool ICefListValue::SetNull(size_t index) {
    Slot(entries, index);
    return true;
}

ICefProcessMessageRef ICefProcessMessage::New(const std::wstring& name) {
    auto m = std::make_shared<ICefProcessMessage>();
    m->name_ = name;
    return m;
}

// ---------------------------------------------------------------------------------------
// Script values.

namespace {
std::atomic<bool> g_browserProcessStarted{false};
thread_local ICefv8ContextRef t_currentContext;

ICefv8ValueRef Make() {
    if (g_browserProcessStarted.load()) return nullptr;
    return std::make_shared<ICefv8Value>();
}
} // namespace

void CefMarkBrowserProcessStarted() { g_browserProcessStarted = true; }

// The factories reach the private fields through a value they just made.
#define CEF_NEW_VALUE(kindValue, assign)   \
    auto v = Make();                       \
    if (!v) return nullptr;                \
    v->kind_ = kindValue;                  \
    assign;                                \
    return v;

ICefv8ValueRef ICefv8Value::NewUndefined() { CEF_NEW_VALUE(Kind::Undefined, (void)0) }
ICefv8ValueRef ICefv8Value::NewNull() { CEF_NEW_VALUE(Kind::Null, (void)0) }
ICefv8ValueRef ICefv8Value::NewBool(bool b) { CEF_NEW_VALUE(Kind::Bool, v->b_ = b) }
ICefv8ValueRef ICefv8Value::NewInt(int32_t i) { CEF_NEW_VALUE(Kind::Int, v->i_ = i) }
ICefv8ValueRef ICefv8Value::NewUInt(uint32_t u) { CEF_NEW_VALUE(Kind::UInt, v->i_ = static_cast<int32_t>(u)) }
ICefv8ValueRef ICefv8Value::NewDouble(double d) { CEF_NEW_VALUE(Kind::Double, v->d_ = d) }
ICefv8ValueRef ICefv8Value::NewString(const std::wstring& s) { CEF_NEW_VALUE(Kind::String, v->s_ = s) }
ICefv8ValueRef ICefv8Value::NewObject() { CEF_NEW_VALUE(Kind::Object, (void)0) }

ICefv8ValueRef ICefv8Value::NewFunction(const std::wstring& name, const TCefv8HandlerRef& handler) {
    CEF_NEW_VALUE(Kind::Function, (v->s_ = name, v->handler_ = handler))
}

ICefv8ValueRef ICefv8Value::NewBacked(Kind kind, std::shared_ptr<ICefv8ValueBacking> backing,
                                      const std::wstring& functionName) {
    CEF_NEW_VALUE(kind, (v->backing_ = std::move(backing), v->s_ = functionName))
}

#undef CEF_NEW_VALUE

double ICefv8Value::GetDoubleValue() const {
    switch (kind_) {
    case Kind::Double: return d_;
    case Kind::Int: return i_;
    case Kind::UInt: return static_cast<uint32_t>(i_);
    default: return 0;
    }
}

bool ICefv8Value::HasValueByKey(const std::wstring& key) const {
    if (backing_) return backing_->HasValueByKey(key);
    for (const auto& p : props_)
        if (p.key == key) return true;
    return false;
}

ICefv8ValueRef ICefv8Value::GetValueByKey(const std::wstring& key) const {
    if (backing_) return backing_->GetValueByKey(key);
    for (const auto& p : props_)
        if (p.key == key) return p.value;
    return nullptr;
}

bool ICefv8Value::SetValueByKey(const std::wstring& key, const ICefv8ValueRef& value,
                                TCefV8PropertyAttribute attribute) {
    if (!IsObject() || !value) return false;
    if (backing_) return backing_->SetValueByKey(key, value, attribute);
    for (auto& p : props_) {
        if (p.key != key) continue;
        if (p.attr & V8_PROPERTY_ATTRIBUTE_READONLY) return false;
        p.value = value;
        return true;
    }
    props_.push_back({key, value, attribute});
    return true;
}

bool ICefv8Value::DeleteValueByKey(const std::wstring& key) {
    if (backing_) return backing_->DeleteValueByKey(key);
    for (auto it = props_.begin(); it != props_.end(); ++it) {
        if (it->key != key) continue;
        if (it->attr & V8_PROPERTY_ATTRIBUTE_DONTDELETE) return false;
        props_.erase(it);
        return true;
    }
    return true;  // deleting an absent property succeeds, as in script
}

std::vector<std::wstring> ICefv8Value::GetKeys() const {
    if (backing_) return backing_->GetKeys();
    std::vector<std::wstring> keys;
    for (const auto& p : props_)
        if (!(p.attr & V8_PROPERTY_ATTRIBUTE_DONTENUM)) keys.push_back(p.key);
    return keys;
}

ICefv8ContextRef ICefv8Context::Current() { return t_currentContext; }

TCefV8ContextScope::TCefV8ContextScope(const ICefv8ContextRef& context) : previous_(t_currentContext) {
    t_currentContext = context;
}

TCefV8ContextScope::~TCefV8ContextScope() { t_currentContext = previous_; }

// ---------------------------------------------------------------------------------------
// Menu models.

ICefMenuModelRef ICefMenuModel::NewDefault(int typeFlags) {
    auto m = std::make_shared<ICefMenuModel>();
    // One group only, the first that applies: an editable field, a selection, the page.
    if (typeFlags & CM_TYPEFLAG_EDITABLE) {
        m->AddItem(MENU_ID_UNDO, L"&Undo");
        m->AddItem(MENU_ID_REDO, L"&Redo");
        m->AddSeparator();
        m->AddItem(MENU_ID_CUT, L"Cu&t");
        m->AddItem(MENU_ID_COPY, L"&Copy");
        m->AddItem(MENU_ID_PASTE, L"&Paste");
        m->AddItem(MENU_ID_DELETE, L"&Delete");
        m->AddSeparator();
        m->AddItem(MENU_ID_SELECT_ALL, L"Select &all");
    } else if (typeFlags & CM_TYPEFLAG_SELECTION) {
        m->AddItem(MENU_ID_COPY, L"&Copy");
    } else if (typeFlags & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) {
        m->AddItem(MENU_ID_BACK, L"&Back");
        m->AddItem(MENU_ID_FORWARD, L"&Forward");
        m->AddSeparator();
        m->AddItem(MENU_ID_PRINT, L"&Print...");
        m->AddItem(MENU_ID_VIEW_SOURCE, L"View s&ource");
    }
    return m;
}

bool ICefMenuModel::AddItem(int commandId, const std::wstring& label) {
    items.push_back({commandId, label, MENUITEMTYPE_COMMAND});
    return true;
}

bool ICefMenuModel::AddSeparator() {
    items.push_back({-1, L"", MENUITEMTYPE_SEPARATOR});
    return true;
}

bool ICefMenuModel::InsertItemAt(size_t index, int commandId, const std::wstring& label) {
    if (index > items.size()) return false;
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), Item{commandId, label, MENUITEMTYPE_COMMAND});
    return true;
}

bool ICefMenuModel::InsertSeparatorAt(size_t index) {
    if (index > items.size()) return false;
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), Item{-1, L"", MENUITEMTYPE_SEPARATOR});
    return true;
}

bool ICefMenuModel::Remove(int commandId) {
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it->type != MENUITEMTYPE_SEPARATOR && it->commandId == commandId) {
            items.erase(it);
            return true;
        }
    }
    return false;
}

bool ICefMenuModel::RemoveAt(size_t index) {
    if (index >= items.size()) return false;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

int ICefMenuModel::GetCommandIdAt(size_t index) const { return index < items.size() ? items[index].commandId : -1; }

std::wstring ICefMenuModel::GetLabelAt(size_t index) const {
    return index < items.size() ? items[index].label : std::wstring();
}

TCefMenuItemType ICefMenuModel::GetTypeAt(size_t index) const {
    return index < items.size() ? items[index].type : MENUITEMTYPE_NONE;
}

// ---------------------------------------------------------------------------------------

std::wstring CefHtmlToDataUrl(const std::wstring& html) {
    std::string utf8;
    if (!html.empty()) {
        int n = WideCharToMultiByte(CP_UTF8, 0, html.data(), static_cast<int>(html.size()), nullptr, 0, nullptr, nullptr);
        utf8.resize(n > 0 ? n : 0);
        if (n > 0) WideCharToMultiByte(CP_UTF8, 0, html.data(), static_cast<int>(html.size()), utf8.data(), n, nullptr, nullptr);
    }
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::wstring out = L"data:text/html;charset=utf-8;base64,";
    size_t i = 0;
    for (; i + 2 < utf8.size(); i += 3) {
        uint32_t n = (uint8_t(utf8[i]) << 16) | (uint8_t(utf8[i + 1]) << 8) | uint8_t(utf8[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += wchar_t(kAlphabet[(n >> s) & 63]);
    }
    if (size_t rest = utf8.size() - i) {
        uint32_t n = uint8_t(utf8[i]) << 16;
        if (rest == 2) n |= uint8_t(utf8[i + 1]) << 8;
        out += wchar_t(kAlphabet[(n >> 18) & 63]);
        out += wchar_t(kAlphabet[(n >> 12) & 63]);
        out += rest == 2 ? wchar_t(kAlphabet[(n >> 6) & 63]) : L'=';
        out += L'=';
    }
    return out;
}
