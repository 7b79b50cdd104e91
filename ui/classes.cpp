#include "ui/classes.h"

namespace ui {

TThread::TThread(bool createSuspended) {
    handle_ = CreateThread(nullptr, 0, &TThread::Entry, this, CREATE_SUSPENDED, &id_);
    if (!createSuspended) Start();
}

TThread::~TThread() {
    if (handle_) CloseHandle(handle_);
}

void TThread::Start() { ResumeThread(handle_); }

void TThread::WaitFor() { WaitForSingleObject(handle_, INFINITE); }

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
