// Thread and lock helpers of the window layer.
#pragma once
#include <windows.h>

namespace ui {

// A lock owned by the object whose values it guards.
class TCriticalSection {
public:
    TCriticalSection() { InitializeCriticalSection(&FCs); }
    ~TCriticalSection() { DeleteCriticalSection(&FCs); }
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;
    void Acquire() { EnterCriticalSection(&FCs); }
    void Release() { LeaveCriticalSection(&FCs); }
    void Enter() { Acquire(); }
    void Leave() { Release(); }

private:
    CRITICAL_SECTION FCs;
};

class TLock {
public:
    explicit TLock(TCriticalSection& cs) : FCs(cs) { FCs.Acquire(); }
    ~TLock() { FCs.Release(); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

private:
    TCriticalSection& FCs;
};

// A worker thread created suspended. With FreeOnTerminate the object deletes itself on its own
// thread once Execute returns; after Start() the creator must not touch it again unless it knows
// the thread is still running.
class TThread {
public:
    explicit TThread(bool createSuspended = true);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    bool FreeOnTerminate = false;
    DWORD ThreadID() const { return FId; }
    HANDLE Handle() const { return FHandle; }
    // Waits for the end of a thread that does not free itself.
    void WaitFor();

protected:
    virtual void Execute() = 0;

private:
    static DWORD WINAPI Entry(LPVOID self);
    HANDLE FHandle = nullptr;
    DWORD FId = 0;
};

} // namespace ui
