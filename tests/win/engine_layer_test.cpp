// The component layer on its own, without a running engine: values and their getters, menu
// models, the settings' path rules and the default user agent.
#include <gtest/gtest.h>

#include <regex>

#include "engine/backend.h"
#include "engine/backend_factory.h"
#include "tests/win/support/process.h"
#include "tests/win/support/sim_driver.h"

using simtest::TempDir;

namespace {

// Fills a list slot by slot, then reads each listed index through all four getters. A getter that
// does not match the slot's type must give an empty value (empty text, 0, 0.0, false) instead of
// failing; the one conversion expected is int to double.
TEST(ListValue, TypedGettersFollowTheEngine) {
    auto list = ICefListValue::New();
    list->SetString(0, L"文本");
    list->SetInt(1, -7);
    list->SetDouble(2, 2.5);
    list->SetBool(3, true);
    list->SetNull(4);
    // Slots 0 to 4 are filled at this point, so writing index 7 also has to create 5 and 6. The
    // rows below check 5 as null, and index 8, just past the new end, as invalid: null means an
    // existing empty slot, invalid means no slot.
    list->SetInt(7, 1);  // past the end: the gap fills with nulls

    // One row holds the slot's type and what GetString, GetInt, GetDouble and GetBool must each
    // return for it. The double 2.5 expects 0 from GetInt, so a double is not cut down to 2.
    struct Row { size_t index; TCefValueType type; std::wstring s; int i; double d; bool b; };
    const Row rows[] = {
        {0, VTYPE_STRING, L"文本", 0, 0, false},
        {1, VTYPE_INT, L"", -7, -7.0, false},  // an integer widens to a double
        {2, VTYPE_DOUBLE, L"", 0, 2.5, false},
        {3, VTYPE_BOOL, L"", 0, 0, true},
        {4, VTYPE_NULL, L"", 0, 0, false},
        {5, VTYPE_NULL, L"", 0, 0, false},
        {7, VTYPE_INT, L"", 1, 1.0, false},
        {8, VTYPE_INVALID, L"", 0, 0, false},
    };
    // Five slots set in order, two filled in for the gap and the one at index 7 make 8.
    EXPECT_EQ(list->GetSize(), 8u);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(list->GetType(r.index), r.type);
        EXPECT_EQ(list->GetString(r.index), r.s);
        EXPECT_EQ(list->GetInt(r.index), r.i);
        EXPECT_EQ(list->GetDouble(r.index), r.d);
        EXPECT_EQ(list->GetBool(r.index), r.b);
    }
    // Slot 1 held -7. Once it holds text, GetInt must fall back to 0, so a setter has to replace
    // the whole value and not just add a string beside the old number.
    list->SetString(1, L"x");  // a slot changes type, and keeps no trace of the old value
    EXPECT_EQ(list->GetInt(1), 0);
    EXPECT_EQ(ICefProcessMessage::New(L"native_md5")->GetName(), L"native_md5");
}

// The same idea for script values: each kind is made once, then asked for its type and its content
// through getters of other types. A mismatch must give 0, empty text or false, with no parsing:
// the string "1" reads as the integer 0.
TEST(V8Value, GettersOfAnotherTypeGiveEmptyValues) {
    // The flags and values in a row are independent expectations, because one number can count as
    // both int and unsigned. 3 fits both, -3 is int only, and 4000000000 is unsigned only, being
    // above 2147483647.
    struct Row { ICefv8ValueRef v; bool isInt, isUInt, isDouble, isString, isObject; int32_t i; double d; std::wstring s; bool b; };
    // An empty handler pointer. NewFunction must still return a value for it, and that value must
    // report itself as an object.
    auto handler = std::shared_ptr<TCefv8HandlerOwn>();
    const Row rows[] = {
        {ICefv8Value::NewString(L"1"), false, false, false, true, false, 0, 0, L"1", false},
        {ICefv8Value::NewInt(-3), true, false, false, false, false, -3, -3, L"", false},
        {ICefv8Value::NewInt(3), true, true, false, false, false, 3, 3, L"", false},
        {ICefv8Value::NewUInt(4000000000u), false, true, false, false, false, static_cast<int32_t>(4000000000u), 4e9, L"", false},
        {ICefv8Value::NewDouble(1.5), false, false, true, false, false, 0, 1.5, L"", false},
        {ICefv8Value::NewBool(true), false, false, false, false, false, 0, 0, L"", true},
        {ICefv8Value::NewNull(), false, false, false, false, false, 0, 0, L"", false},
        {ICefv8Value::NewUndefined(), false, false, false, false, false, 0, 0, L"", false},
        {ICefv8Value::NewObject(), false, false, false, false, true, 0, 0, L"", false},
        {ICefv8Value::NewFunction(L"f", handler), false, false, false, false, true, 0, 0, L"", false},
    };
    // The row number is traced because the checks compare plain values, and a failure would not
    // tell which value was being read.
    for (size_t n = 0; n < std::size(rows); ++n) {
        SCOPED_TRACE(n);
        const auto& r = rows[n];
        // This stops the test when a factory returned null, since the checks that follow
        // dereference the value. GetIntValue on the unsigned row is expected to keep the bits:
        // 4000000000 reads as 4000000000 - 4294967296 = -294967296, while GetDoubleValue gives the
        // true 4e9.
        ASSERT_TRUE(r.v);
        EXPECT_EQ(r.v->IsInt(), r.isInt);
        EXPECT_EQ(r.v->IsUInt(), r.isUInt);
        EXPECT_EQ(r.v->IsDouble(), r.isDouble);
        EXPECT_EQ(r.v->IsString(), r.isString);
        EXPECT_EQ(r.v->IsObject(), r.isObject);
        EXPECT_EQ(r.v->GetIntValue(), r.i);
        EXPECT_EQ(r.v->GetDoubleValue(), r.d);
        EXPECT_EQ(r.v->GetStringValue(), r.s);
        EXPECT_EQ(r.v->GetBoolValue(), r.b);
    }
}

// Follows four properties, one without attributes and one for each attribute, through overwriting,
// listing and deleting. An attribute must block its own operation alone: a hidden key is still
// settable, and a kept key is still listed.
TEST(V8Value, PropertiesKeepTheirAttributes) {
    auto global = ICefv8Value::NewObject();
    EXPECT_TRUE(global->SetValueByKey(L"plain", ICefv8Value::NewInt(1)));
    // The first write must succeed although the property is read-only; the attribute takes effect
    // for writes after the one that creates it.
    EXPECT_TRUE(global->SetValueByKey(L"fixed", ICefv8Value::NewInt(2), V8_PROPERTY_ATTRIBUTE_READONLY));
    EXPECT_TRUE(global->SetValueByKey(L"hidden", ICefv8Value::NewInt(3), V8_PROPERTY_ATTRIBUTE_DONTENUM));
    EXPECT_TRUE(global->SetValueByKey(L"kept", ICefv8Value::NewInt(4), V8_PROPERTY_ATTRIBUTE_DONTDELETE));

    // A refused write has to report false and also leave the old value, 2, in place, which the
    // next line checks.
    EXPECT_FALSE(global->SetValueByKey(L"fixed", ICefv8Value::NewInt(9)));
    EXPECT_EQ(global->GetValueByKey(L"fixed")->GetIntValue(), 2);
    // A property without attributes may change both value and type. The listing below still has it
    // first, so overwriting must keep a key's place in the order of creation.
    EXPECT_TRUE(global->SetValueByKey(L"plain", ICefv8Value::NewString(L"now text")));
    EXPECT_EQ(global->GetValueByKey(L"plain")->GetStringValue(), L"now text");
    // The key "hidden" is missing here because of DONTENUM. The comparison is of whole vectors, so
    // the order of the keys matters too.
    EXPECT_EQ(global->GetKeys(), (std::vector<std::wstring>{L"plain", L"fixed", L"kept"}));
    EXPECT_FALSE(global->DeleteValueByKey(L"kept"));
    EXPECT_TRUE(global->DeleteValueByKey(L"plain"));
    EXPECT_FALSE(global->HasValueByKey(L"plain"));
    // A missing key gives a null reference, not a value of type undefined, so callers have to test
    // the result before using it.
    EXPECT_EQ(global->GetValueByKey(L"plain"), nullptr);
    EXPECT_FALSE(ICefv8Value::NewInt(1)->SetValueByKey(L"x", ICefv8Value::NewInt(1)));  // not an object
}

// Entering a scope makes its context the current one and leaving it brings back the one before, as
// on a stack. Outside all scopes there is no current context, so Current must return null.
TEST(V8Context, CurrentFollowsTheScope) {
    // A minimal context whose getters return nothing: the test compares which object is current
    // and never looks inside it.
    struct Context : ICefv8Context {
        ICefv8ValueRef GetGlobal() override { return nullptr; }
        ICefBrowserRef GetBrowser() override { return nullptr; }
        ICefFrameRef GetFrame() override { return nullptr; }
        bool IsValid() override { return true; }
    };
    auto outer = std::make_shared<Context>(), inner = std::make_shared<Context>();
    EXPECT_EQ(ICefv8Context::Current(), nullptr);
    {
        TCefV8ContextScope a(outer);
        {
            TCefV8ContextScope b(inner);
            EXPECT_EQ(ICefv8Context::Current(), inner);
        }
        // The inner scope has just been destroyed, so its destructor must restore the outer
        // context. Clearing the current context instead would pass the last check of the test but
        // fail here.
        EXPECT_EQ(ICefv8Context::Current(), outer);
    }
    EXPECT_EQ(ICefv8Context::Current(), nullptr);
}

// Lists a menu's command ids from top to bottom so that a whole menu can be compared at once.
// Separators show up as -1, which lets the comparison check their positions as well.
std::vector<int> Ids(const ICefMenuModel& m) {
    std::vector<int> ids;
    for (size_t i = 0; i < m.GetCount(); ++i) ids.push_back(m.GetCommandIdAt(i));
    return ids;
}

// The layer's engine constants against the values CEF 131 documents for them (a number the
// engine reads or sends means something else when one of these is off).
TEST(EngineConstants, MatchTheEngineOfVersion131) {
    // Both columns are long long so that signed and unsigned enums compare by their real value.
    // DRAG_OPERATION_EVERY has to be 4294967295; a constant that came out as -1 would fail,
    // although its 32 bits are the same.
    const struct { const char* name; long long layer, engine; } rows[] = {
        {"MENU_ID_BACK", MENU_ID_BACK, 100}, {"MENU_ID_FORWARD", MENU_ID_FORWARD, 101},
        {"MENU_ID_RELOAD", MENU_ID_RELOAD, 102}, {"MENU_ID_RELOAD_NOCACHE", MENU_ID_RELOAD_NOCACHE, 103},
        {"MENU_ID_STOPLOAD", MENU_ID_STOPLOAD, 104}, {"MENU_ID_UNDO", MENU_ID_UNDO, 110},
        {"MENU_ID_REDO", MENU_ID_REDO, 111}, {"MENU_ID_CUT", MENU_ID_CUT, 112}, {"MENU_ID_COPY", MENU_ID_COPY, 113},
        {"MENU_ID_PASTE", MENU_ID_PASTE, 114}, {"MENU_ID_PASTE_MATCH_STYLE", MENU_ID_PASTE_MATCH_STYLE, 115},
        {"MENU_ID_DELETE", MENU_ID_DELETE, 116}, {"MENU_ID_SELECT_ALL", MENU_ID_SELECT_ALL, 117},
        {"MENU_ID_FIND", MENU_ID_FIND, 130}, {"MENU_ID_PRINT", MENU_ID_PRINT, 131},
        {"MENU_ID_VIEW_SOURCE", MENU_ID_VIEW_SOURCE, 132}, {"MENU_ID_USER_FIRST", MENU_ID_USER_FIRST, 26500},
        {"MENU_ID_USER_LAST", MENU_ID_USER_LAST, 28500},
        {"WOD_UNKNOWN", WOD_UNKNOWN, 0}, {"WOD_CURRENT_TAB", WOD_CURRENT_TAB, 1},
        {"WOD_SINGLETON_TAB", WOD_SINGLETON_TAB, 2}, {"WOD_NEW_FOREGROUND_TAB", WOD_NEW_FOREGROUND_TAB, 3},
        {"WOD_NEW_BACKGROUND_TAB", WOD_NEW_BACKGROUND_TAB, 4}, {"WOD_NEW_POPUP", WOD_NEW_POPUP, 5},
        {"WOD_NEW_WINDOW", WOD_NEW_WINDOW, 6}, {"WOD_SAVE_TO_DISK", WOD_SAVE_TO_DISK, 7},
        {"WOD_OFF_THE_RECORD", WOD_OFF_THE_RECORD, 8}, {"WOD_IGNORE_ACTION", WOD_IGNORE_ACTION, 9},
        {"CM_TYPEFLAG_PAGE", CM_TYPEFLAG_PAGE, 1}, {"CM_TYPEFLAG_FRAME", CM_TYPEFLAG_FRAME, 2},
        {"CM_TYPEFLAG_LINK", CM_TYPEFLAG_LINK, 4}, {"CM_TYPEFLAG_MEDIA", CM_TYPEFLAG_MEDIA, 8},
        {"CM_TYPEFLAG_SELECTION", CM_TYPEFLAG_SELECTION, 16}, {"CM_TYPEFLAG_EDITABLE", CM_TYPEFLAG_EDITABLE, 32},
        {"MENUITEMTYPE_NONE", MENUITEMTYPE_NONE, 0}, {"MENUITEMTYPE_COMMAND", MENUITEMTYPE_COMMAND, 1},
        {"MENUITEMTYPE_CHECK", MENUITEMTYPE_CHECK, 2}, {"MENUITEMTYPE_RADIO", MENUITEMTYPE_RADIO, 3},
        {"MENUITEMTYPE_SEPARATOR", MENUITEMTYPE_SEPARATOR, 4}, {"MENUITEMTYPE_SUBMENU", MENUITEMTYPE_SUBMENU, 5},
        {"DRAG_OPERATION_NONE", DRAG_OPERATION_NONE, 0}, {"DRAG_OPERATION_COPY", DRAG_OPERATION_COPY, 1},
        {"DRAG_OPERATION_LINK", DRAG_OPERATION_LINK, 2}, {"DRAG_OPERATION_GENERIC", DRAG_OPERATION_GENERIC, 4},
        {"DRAG_OPERATION_PRIVATE", DRAG_OPERATION_PRIVATE, 8}, {"DRAG_OPERATION_MOVE", DRAG_OPERATION_MOVE, 16},
        {"DRAG_OPERATION_DELETE", DRAG_OPERATION_DELETE, 32}, {"DRAG_OPERATION_EVERY", DRAG_OPERATION_EVERY, 0xFFFFFFFFll},
        {"VTYPE_INVALID", VTYPE_INVALID, 0}, {"VTYPE_NULL", VTYPE_NULL, 1}, {"VTYPE_BOOL", VTYPE_BOOL, 2},
        {"VTYPE_INT", VTYPE_INT, 3}, {"VTYPE_DOUBLE", VTYPE_DOUBLE, 4}, {"VTYPE_STRING", VTYPE_STRING, 5},
        {"VTYPE_BINARY", VTYPE_BINARY, 6}, {"VTYPE_DICTIONARY", VTYPE_DICTIONARY, 7}, {"VTYPE_LIST", VTYPE_LIST, 8},
        {"PID_BROWSER", PID_BROWSER, 0}, {"PID_RENDERER", PID_RENDERER, 1},
        {"V8_PROPERTY_ATTRIBUTE_READONLY", V8_PROPERTY_ATTRIBUTE_READONLY, 1},
        {"V8_PROPERTY_ATTRIBUTE_DONTENUM", V8_PROPERTY_ATTRIBUTE_DONTENUM, 2},
        {"V8_PROPERTY_ATTRIBUTE_DONTDELETE", V8_PROPERTY_ATTRIBUTE_DONTDELETE, 4},
        {"TS_ABNORMAL_TERMINATION", TS_ABNORMAL_TERMINATION, 0}, {"TS_PROCESS_WAS_KILLED", TS_PROCESS_WAS_KILLED, 1},
        {"TS_PROCESS_CRASHED", TS_PROCESS_CRASHED, 2}, {"TS_PROCESS_OOM", TS_PROCESS_OOM, 3},
        {"TS_LAUNCH_FAILED", TS_LAUNCH_FAILED, 4}, {"TS_INTEGRITY_FAILURE", TS_INTEGRITY_FAILURE, 5},
        {"KEYEVENT_RAWKEYDOWN", KEYEVENT_RAWKEYDOWN, 0}, {"KEYEVENT_KEYDOWN", KEYEVENT_KEYDOWN, 1},
        {"KEYEVENT_KEYUP", KEYEVENT_KEYUP, 2}, {"KEYEVENT_CHAR", KEYEVENT_CHAR, 3},
        {"EVENTFLAG_CAPS_LOCK_ON", EVENTFLAG_CAPS_LOCK_ON, 1}, {"EVENTFLAG_SHIFT_DOWN", EVENTFLAG_SHIFT_DOWN, 2},
        {"EVENTFLAG_CONTROL_DOWN", EVENTFLAG_CONTROL_DOWN, 4}, {"EVENTFLAG_ALT_DOWN", EVENTFLAG_ALT_DOWN, 8},
        {"EVENTFLAG_LEFT_MOUSE_BUTTON", EVENTFLAG_LEFT_MOUSE_BUTTON, 16},
        {"EVENTFLAG_COMMAND_DOWN", EVENTFLAG_COMMAND_DOWN, 128}, {"EVENTFLAG_NUM_LOCK_ON", EVENTFLAG_NUM_LOCK_ON, 256},
        {"EVENTFLAG_IS_KEY_PAD", EVENTFLAG_IS_KEY_PAD, 512}, {"EVENTFLAG_ALTGR_DOWN", EVENTFLAG_ALTGR_DOWN, 4096},
        {"EVENTFLAG_IS_REPEAT", EVENTFLAG_IS_REPEAT, 8192},
        {"CEF_RESULT_CODE_NORMAL_EXIT", CEF_RESULT_CODE_NORMAL_EXIT, 0},
        {"CEF_RESULT_CODE_KILLED", CEF_RESULT_CODE_KILLED, 1}, {"CEF_RESULT_CODE_HUNG", CEF_RESULT_CODE_HUNG, 2},
        {"CEF_RESULT_CODE_MISSING_DATA", CEF_RESULT_CODE_MISSING_DATA, 7},
        {"CEF_RESULT_CODE_PROFILE_IN_USE", CEF_RESULT_CODE_PROFILE_IN_USE, 21},
        {"CEF_RESULT_CODE_NORMAL_EXIT_PROCESS_NOTIFIED", CEF_RESULT_CODE_NORMAL_EXIT_PROCESS_NOTIFIED, 24},
    };
    // EXPECT keeps the loop going, so one run names all the constants that are off.
    for (const auto& r : rows) EXPECT_EQ(r.layer, r.engine) << r.name;
}

// The flags are bits that may be combined, and the menu follows a priority: editable wins over
// selection, and selection over page or frame. Link and media add no items of their own. So 1 + 16
// = 17 gives just Copy, and adding 32 to make 49 gives the edit menu.
TEST(MenuModel, DefaultsFollowTheTypeFlags) {
    const std::vector<int> page{MENU_ID_BACK, MENU_ID_FORWARD, -1, MENU_ID_PRINT, MENU_ID_VIEW_SOURCE};
    const std::vector<int> edit{MENU_ID_UNDO, MENU_ID_REDO, -1, MENU_ID_CUT, MENU_ID_COPY, MENU_ID_PASTE, MENU_ID_DELETE,
                                -1, MENU_ID_SELECT_ALL};
    const std::vector<int> copy{MENU_ID_COPY};
    const struct { int flags; std::vector<int> ids; } rows[] = {
        {CM_TYPEFLAG_NONE, {}},
        {CM_TYPEFLAG_PAGE, page},
        {CM_TYPEFLAG_FRAME, page},
        {CM_TYPEFLAG_PAGE | CM_TYPEFLAG_LINK, page},
        {CM_TYPEFLAG_PAGE | CM_TYPEFLAG_MEDIA, page},
        {CM_TYPEFLAG_LINK, {}},
        {CM_TYPEFLAG_MEDIA, {}},
        {CM_TYPEFLAG_SELECTION, copy},
        {CM_TYPEFLAG_PAGE | CM_TYPEFLAG_SELECTION, copy},
        {CM_TYPEFLAG_EDITABLE, edit},
        {CM_TYPEFLAG_PAGE | CM_TYPEFLAG_EDITABLE, edit},                            // 33
        {CM_TYPEFLAG_PAGE | CM_TYPEFLAG_SELECTION | CM_TYPEFLAG_EDITABLE, edit},    // 49
        {CM_TYPEFLAG_FRAME | CM_TYPEFLAG_EDITABLE, edit},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.flags);
        auto model = ICefMenuModel::NewDefault(r.flags);
        EXPECT_EQ(Ids(*model), r.ids);
        // An item's type and id must agree: -1 goes with a separator, and all other ids in these
        // menus with a plain command.
        for (size_t i = 0; i < model->GetCount(); ++i)
            EXPECT_EQ(model->GetTypeAt(i), model->GetCommandIdAt(i) == -1 ? MENUITEMTYPE_SEPARATOR : MENUITEMTYPE_COMMAND);
    }
}

// Each step works on the menu left by the one before, so the indices depend on the order of the
// calls. Calls with a bad position or an unknown id must return false or an empty answer and
// change nothing.
TEST(MenuModel, EditingKeepsOrderAndRefusesBadPositions) {
    auto m = ICefMenuModel::NewDefault(CM_TYPEFLAG_PAGE);
    EXPECT_TRUE(m->InsertSeparatorAt(0));
    // Inserting at 0 pushes the separator just added to index 1. The five default items plus these
    // two give the seven ids compared next.
    EXPECT_TRUE(m->InsertItemAt(0, 26501, L"刷新"));
    EXPECT_EQ(Ids(*m), (std::vector<int>{26501, -1, MENU_ID_BACK, MENU_ID_FORWARD, -1, MENU_ID_PRINT, MENU_ID_VIEW_SOURCE}));
    EXPECT_EQ(m->GetLabelAt(0), L"刷新");
    EXPECT_FALSE(m->InsertItemAt(99, 1, L"x"));
    EXPECT_TRUE(m->Remove(MENU_ID_PRINT));
    // The same id a second time finds nothing, so the result tells whether an item was really
    // removed.
    EXPECT_FALSE(m->Remove(MENU_ID_PRINT));
    EXPECT_FALSE(m->Remove(-1));  // separators are removed by position only
    // Index 1 is still the separator inserted at the start, because Print was removed from behind
    // it.
    EXPECT_TRUE(m->RemoveAt(1));
    EXPECT_FALSE(m->RemoveAt(99));
    // -1 is also the id of a separator, so the id alone cannot tell a bad position from a
    // separator. GetTypeAt can: it gives MENUITEMTYPE_NONE for the bad position.
    EXPECT_EQ(m->GetCommandIdAt(99), -1);
    EXPECT_EQ(m->GetLabelAt(99), L"");
    EXPECT_EQ(m->GetTypeAt(99), MENUITEMTYPE_NONE);
    EXPECT_TRUE(m->Clear());
    EXPECT_EQ(m->GetCount(), 0u);
}

// Relative paths are resolved against the program's own folder, and an empty path stays empty. The
// framework, resources and locales folders must exist or the setting becomes empty; the user data
// and cache folders are kept as given, existing or not. The test needs a Bin folder beside its
// executable.
TEST(Settings, PathRules) {
    TempDir temp;
    std::wstring exe = simtest::ExeFolder();  // ends with a backslash
    TCefApplication app(CreateEngineBackend());

    const struct { const wchar_t* path; std::wstring framework; std::wstring userData; } rows[] = {
        {L"Bin", exe + L"Bin", exe + L"Bin"},
        {L"Bin\\locales\\..", exe + L"Bin", exe + L"Bin"},
        {L"NoSuchFolder", L"", exe + L"NoSuchFolder"},  // a missing engine folder is cleared
        {L"", L"", L""},
    };
    // The same object is used for all rows, so each setter has to replace the earlier value. For
    // NoSuchFolder the framework path must turn from the Bin folder to empty, not stay at the last
    // good one.
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << simtest::Utf8(r.path));
        app.SetFrameworkDirPath(r.path);
        app.SetResourcesDirPath(r.path);
        app.SetLocalesDirPath(r.path);
        app.SetUserDataPath(r.path);
        app.SetCache(r.path);
        EXPECT_EQ(app.FrameworkDirPath(), r.framework);
        EXPECT_EQ(app.ResourcesDirPath(), r.framework);
        EXPECT_EQ(app.LocalesDirPath(), r.framework);
        EXPECT_EQ(app.UserDataPath(), r.userData);  // need not exist
        EXPECT_EQ(app.Cache(), r.userData);
    }
    app.SetFrameworkDirPath(temp.Path());  // absolute paths stay as they are
    EXPECT_EQ(app.FrameworkDirPath(), temp.Path());
    app.SetUserDataPath(temp.Path() + L"\\later\\made");
    EXPECT_EQ(app.UserDataPath(), temp.Path() + L"\\later\\made");
}

// Reads the four-part file version from a file's version resource, and returns an empty string if
// the file has none or cannot be read. Each 32-bit half holds two parts, the high word first:
// 98.0.4758.102 is stored as 0x00620000 and 0x12960066.
std::wstring FileVersionOf(const std::wstring& file) {
    DWORD ignored = 0, size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    // The size test comes first so that the reading calls are skipped when there is no version
    // data. After success info points into the data buffer, so it must be used before that buffer
    // goes away.
    if (!size || !GetFileVersionInfoW(file.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len))
        return L"";
    return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) + L"." +
           std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionLS));
}

// Builds the expected user agent from the running system and compares it for four framework
// folders. The version part comes from the libcef.dll found in the folder, or from a built-in
// default if there is none.
TEST(Settings, DefaultUserAgentNamesSystemAndEngineVersion) {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // RtlGetVersion gives the real system version, where GetVersionEx can report an older one to a
    // program whose manifest does not declare support for the newer system. It is looked up at run
    // time in ntdll.dll, which is loaded in each Windows process.
    auto rtl = reinterpret_cast<RtlGetVersionFn>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"));
    ASSERT_TRUE(rtl);
    // The braces set the first member, the structure's size, which the call requires, and zero the
    // rest.
    OSVERSIONINFOW os{sizeof(os)};
    ASSERT_EQ(rtl(&os), 0);
    // The platform part says the program's own machine: a 32-bit program says WOW64 on a
    // 64-bit system (as Wine's WoW64 prefixes are) and nothing on a 32-bit one.
    std::wstring system = L"Windows NT " + std::to_wstring(os.dwMajorVersion) + L"." + std::to_wstring(os.dwMinorVersion);
#if defined(_WIN64)
    system += L"; Win64; x64";
#else
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    if (wow64) system += L"; WOW64";
#endif
    auto agent = [&](const std::wstring& version) {
        return L"Mozilla/5.0 (" + system + L") AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" + version + L" Safari/537.36";
    };

    TempDir other, empty;
    wchar_t systemDir[MAX_PATH];
    GetSystemDirectoryW(systemDir, MAX_PATH);
    // Any library with a version resource will do here, as just its version is read. kernel32.dll
    // under the engine's file name gives a version that differs from the default.
    ASSERT_TRUE(CopyFileW((std::wstring(systemDir) + L"\\kernel32.dll").c_str(), other.File(L"libcef.dll").c_str(), FALSE));
    const std::wstring otherVersion = FileVersionOf(other.File(L"libcef.dll"));
    // An empty result would mean the test could not read the copied file's version, and the
    // comparison below would then prove nothing.
    ASSERT_FALSE(otherVersion.empty());

    TCefApplication app(CreateEngineBackend());
    // Bin and the default share one version, so the second row is the one that shows the file is
    // really read. The row after it must return to the default, so the version has to follow the
    // current folder and not be remembered.
    const struct { std::wstring framework; std::wstring version; } rows[] = {
        {L"Bin", L"98.0.4758.102"},        // the stand-in's version resource
        {other.Path(), otherVersion},      // whatever library lies in the framework folder
        {empty.Path(), L"98.0.4758.102"},  // none there: the engine's own version
        {L"NoSuchFolder", L"98.0.4758.102"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(simtest::Utf8(r.framework));
        app.SetFrameworkDirPath(r.framework);
        EXPECT_EQ(app.DefaultUserAgent(), agent(r.version));
    }
}

// Empty text still gives the complete prefix with no data after it. The two Chinese characters
// take three UTF-8 bytes each, 6 in all, which makes 8 base64 characters without padding; the 8
// bytes of the paragraph need one "=" to reach 12.
TEST(Layer, DataAddressCarriesUtf8AsBase64) {
    EXPECT_EQ(CefHtmlToDataUrl(L""), L"data:text/html;charset=utf-8;base64,");
    EXPECT_EQ(CefHtmlToDataUrl(L"<p>a</p>"), L"data:text/html;charset=utf-8;base64,PHA+YTwvcD4=");
    EXPECT_EQ(CefHtmlToDataUrl(L"无法"), L"data:text/html;charset=utf-8;base64,5peg5rOV");
}

// With no application object, a component must answer its calls with false, null or 0 and must not
// crash. The calls without a result are checked just by getting past them.
TEST(Layer, ComponentWithoutEngineRefusesQuietly) {
    // The rest means nothing if an application object exists, so tests run earlier in the same
    // process must leave this pointer null.
    ASSERT_EQ(GlobalCEFApp, nullptr);
    TChromium c;
    TChromium* client = nullptr;
    EXPECT_FALSE(c.CreateBrowser(nullptr));
    EXPECT_FALSE(c.Initialized());
    EXPECT_EQ(c.Browser(), nullptr);
    EXPECT_EQ(c.BrowserId(), 0);
    EXPECT_FALSE(c.DownloadImage(L"https://x.test/favicon.ico", true, 0, false));
    EXPECT_FALSE(c.IsSameBrowser(nullptr));
    // This call works without an engine: it hands back the component itself as the client. With
    // true as second argument it is refused, even though client is already set.
    EXPECT_TRUE(c.CreateClientHandler(client));
    EXPECT_EQ(client, &c);
    EXPECT_FALSE(c.CreateClientHandler(client, true));
    c.CloseBrowser(true);  // nothing to close, nothing happens
    c.CloseAllBrowsers();
    c.ExecuteJavaScript(L"1", L"");
    c.LoadString(L"<p>x</p>");
    c.NotifyMoveOrResizeStarted();
    EXPECT_FALSE(CefCurrentlyOnEngineThread());
    // Made last, so that the component calls above ran without it. Creating the application object
    // must not by itself count as having the global context ready.
    TCefApplication app(CreateEngineBackend());
    EXPECT_FALSE(app.GlobalContextInitialized());
}

} // namespace
