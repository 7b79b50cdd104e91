#include "launcher/pagecallback.h"

#include "engine/cef.h"
#include "ui/classes.h"

namespace {

struct Target {
    ui::TCriticalSection lock;
    TChromium* chromium = nullptr;
    PageScriptSink sink = nullptr;
};

// Never destroyed: a worker may still report while the process runs its exit.
Target& TheTarget() {
    static Target* target = new Target;
    return *target;
}

} // namespace

void RunPageCallback(const std::wstring& fun, const std::wstring& json) {
    const std::wstring script = L"window." + fun + L"(" + json + L")";
    Target& t = TheTarget();
    PageScriptSink sink;
    {
        // Held while the script is handed over, so the window cannot go meanwhile.
        ui::TLock lock(t.lock);
        sink = t.sink;
        if (!sink) {
            if (t.chromium && t.chromium->Initialized()) t.chromium->ExecuteJavaScript(script, L"", 0);
            return;
        }
    }
    sink(script);  // outside the lock: a test's recorder may wait for another worker's report
}

void SetPageCallbackTarget(TChromium* chromium) {
    Target& t = TheTarget();
    ui::TLock lock(t.lock);
    t.chromium = chromium;
}

void SetPageScriptSinkForTests(PageScriptSink sink) {
    Target& t = TheTarget();
    ui::TLock lock(t.lock);
    t.sink = sink;
}
