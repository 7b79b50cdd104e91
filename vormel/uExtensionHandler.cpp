#include "vormel/uExtensionHandler.h"

#include <climits>

#include "host/browser.h"

std::atomic<ULONGLONG> PageExitAskedAt{0};

bool TExtensionHandler::Execute(const std::wstring&, const ICefv8ValueRef&, const TCefv8ValueArray& arguments,
                                ICefv8ValueRef&, std::wstring&) {
    if (arguments.empty() || !arguments[0] || !arguments[0]->IsString()) return true;
    auto message = ICefProcessMessage::New(L"cmd");
    message->GetArgumentList()->SetString(0, arguments[0]->GetStringValue());
    // When the page asked: the tick count is one clock for every process of the machine.
    message->GetArgumentList()->SetDouble(1, static_cast<double>(GetTickCount64()));
    host::SendToBrowserProcess(message);
    return true;  // the page sees undefined and no exception, sent or not
}

void InstallCmdFunction(const ICefBrowserRef&, const ICefFrameRef&, const ICefv8ContextRef& context) {
    if (!context) return;
    auto handler = std::make_shared<TExtensionHandler>();
    if (auto global = context->GetGlobal())
        global->SetValueByKey(L"cmd", ICefv8Value::NewFunction(L"cmd", handler), V8_PROPERTY_ATTRIBUTE_NONE);
}

bool ExecuteCommandMessage(TChromium& chromium, HWND main, const ICefProcessMessageRef& message) {
    if (!message || !message->GetArgumentList()) return false;
    if (message->GetName() != L"cmd") return false;
    const std::wstring word = message->GetArgumentList()->GetString(0);
    if (host::ExecuteWindowCommand(word, main)) return true;
    if (word == L"reload") {
        chromium.Reload();
    } else if (word == L"showdevtools") {
        chromium.ShowDevTools(POINT{INT_MIN, INT_MIN}, nullptr);
    } else if (word == L"closedevtools") {
        chromium.CloseDevTools(nullptr);
    } else if (word == L"exitapp") {
        if (!main) return true;
        const ULONGLONG now = GetTickCount64();
        const double askedAt = message->GetArgumentList()->GetDouble(1);
        // A time to come is no time the page asked at; nor is a message without one.
        PageExitAskedAt = askedAt > 0 && askedAt <= static_cast<double>(now) ? static_cast<ULONGLONG>(askedAt) : now;
        PostMessageW(main, WM_CLOSE, 0, 0);  // the close button's own sequence
    }
    return true;
}
