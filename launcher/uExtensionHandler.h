// The launcher page's twelve native functions. Render process, main thread only.
#pragma once
#include "engine/cef.h"

class TExtensionHandler : public TCefv8HandlerOwn {
public:
    bool Execute(const std::wstring& name, const ICefv8ValueRef& object, const TCefv8ValueArray& arguments,
                 ICefv8ValueRef& retval, std::wstring& exception) override;
};

// Whether an address is one of the launcher's own page: a file of its launcherui folder. Only
// those get the native functions, and only their requests are carried out.
bool IsLauncherPage(const std::wstring& url);

// OnContextCreated: puts the functions on the global object of the launcher's own page only.
void InstallNativeFunctions(const ICefBrowserRef& browser, const ICefFrameRef& frame,
                            const ICefv8ContextRef& context);
