#include "vormel/uExtensionHandler.h"

#include <climits>

#include "host/browser.h"

bool TExtensionHandler::Execute(const std::wstring&, const ICefv8ValueRef&, const TCefv8ValueArray& arguments,
                                ICefv8ValueRef&, std::wstring&) {
    if (arguments.empty() || !arguments[0] || !arguments[0]->IsString()) return true;
    auto message = ICefProcessMessage::New(L"cmd");
    message->GetArgumentList()->SetString(0, arguments[0]->GetStringValue());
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
        if (main) PostMessageW(main, WM_CLOSE, 0, 0);  // the close button's own sequence
    }
    return true;
}
