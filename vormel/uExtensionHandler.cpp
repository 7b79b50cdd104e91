#include "vormel/uExtensionHandler.h"

#include <climits>

bool TExtensionHandler::Execute(const std::wstring&, const ICefv8ValueRef&, const TCefv8ValueArray& arguments,
                                ICefv8ValueRef&, std::wstring&) {
    if (arguments.empty() || !arguments[0] || !arguments[0]->IsString()) return true;
    // The message always leaves through the main frame, whichever frame called.
    ICefFrameRef mainFrame;
    if (auto context = ICefv8Context::Current())
        if (auto browser = context->GetBrowser()) mainFrame = browser->GetMainFrame();
    auto message = ICefProcessMessage::New(L"cmd");
    message->GetArgumentList()->SetString(0, arguments[0]->GetStringValue());
    if (mainFrame && mainFrame->IsValid()) mainFrame->SendProcessMessage(PID_BROWSER, message);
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
    if (word == L"movewindows") {
        // The browser window of this (engine) thread holds the capture while the button is down.
        ReleaseCapture();
        if (main) PostMessageW(main, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    } else if (word == L"minwindows") {
        if (main) PostMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (word == L"maxwindows") {
        if (main) PostMessageW(main, WM_SYSCOMMAND, IsZoomed(main) ? SC_RESTORE : SC_MAXIMIZE, 0);
    } else if (word == L"reload") {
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
