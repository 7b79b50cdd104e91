#include "ui/classes.h"

namespace ui {

TThread::TThread(bool createSuspended) {
    FHandle = CreateThread(nullptr, 0, &TThread::Entry, this, CREATE_SUSPENDED, &FId);
    if (!createSuspended) Start();
}

TThread::~TThread() {
    if (FHandle) CloseHandle(FHandle);
}

void TThread::Start() { ResumeThread(FHandle); }

void TThread::WaitFor() { WaitForSingleObject(FHandle, INFINITE); }

DWORD WINAPI TThread::Entry(LPVOID p) {
    auto* self = static_cast<TThread*>(p);
    try {
        self->Execute();
    } catch (...) {
        // A thread body must not take the process down; workers report their own failures.
    }
    if (self->FreeOnTerminate) delete self;
    return 0;
}

} // namespace ui
