// Waiter delivery on the thread pool. Each registration's wait (command 15) goes out
// overlapped on a handle of the library's own, bound to the pool; the wait's completion sends
// the fetch (command 11) the same way, and the fetch's completion posts the record's message
// to its window, where the callback runs as in direct delivery. A completion only sends or
// posts, waiting neither for the driver nor for a thread (but for the few instructions that
// another may hold the lock below), and no thread is made per registration.
#include "callbacks.h"

#include <atomic>
#include <new>

#include "window_field.h"

namespace {

// One registration's wait, and then its fetch.
struct Waiter {
    PendingRequest pending;
    uint32_t handle;
    bool fetching;
};

// The handle for waits and its binding to the pool, open from the first wait with the driver
// to the end of the last. The application may unload the library while waits are with the
// driver; it stays loaded until the last completion has returned, held by the channel's own
// reference while the channel is open, and by the pool's while a completion runs (the
// binding's callback library; under Wine for as long as the binding lasts). A completion may
// thus end the last waiter and close the channel while another completion, which has just
// sent its waiter's fetch, still returns.
struct WaitChannel {
    HANDLE device;
    PTP_IO io;
    HMODULE library;
    std::atomic<long> waiters;  // whose wait or fetch is with the driver
    std::atomic<bool> closing;  // by the teardown, which closes it: no fetch goes out any more
};

}  // namespace

// The open channel, or null. Registrations take the lock shared to count themselves in; the
// opening, the closing and the last waiter to leave take it exclusive. Whoever holds it does
// no more than a few reads and writes: nothing that waits or goes to the driver.
static SRWLOCK channelLock = SRWLOCK_INIT;
static WaitChannel *waitChannel = nullptr;

static HMODULE LibraryReference() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCSTR>(&LibraryReference), &module);
    return module;
}

// A completion's instance gives up the channel's reference once it has returned.
static void CloseWaitChannel(WaitChannel *channel, PTP_CALLBACK_INSTANCE instance) {
    if (channel->io != nullptr) CloseThreadpoolIo(channel->io);
    if (channel->device != nullptr) CloseHandle(channel->device);
    HMODULE library = channel->library;
    channel->~WaitChannel();
    HeapFree(GetProcessHeap(), 0, channel);
    if (library == nullptr) return;
    if (instance != nullptr) FreeLibraryWhenCallbackReturns(instance, library);
    else FreeLibrary(library);
}

// A waiter ends, and counts itself out. The last one closes the channel, unless a
// registration has counted itself in meanwhile or the teardown is closing it.
static void Leave(WaitChannel *channel, Waiter *waiter, PTP_CALLBACK_INSTANCE instance) {
    HeapFree(GetProcessHeap(), 0, waiter);
    if (channel->waiters.fetch_sub(1) != 1) return;
    AcquireSRWLockExclusive(&channelLock);
    // The channel may have been closed, and another opened, since the count went to 0: only
    // the open one is looked at.
    bool idle = waitChannel == channel && channel->waiters.load() == 0 && !channel->closing.load();
    if (idle) waitChannel = nullptr;
    ReleaseSRWLockExclusive(&channelLock);
    if (idle) CloseWaitChannel(channel, instance);
}

// The waiter's request sent on the handle for waits; false when it failed at once, and no
// completion comes.
static bool Send(WaitChannel &channel, Waiter &waiter) {
    StartThreadpoolIo(channel.io);
    if (StartRequest(channel.device, waiter.pending)) return true;
    CancelThreadpoolIo(channel.io);
    return false;
}

// A completion of a wait or a fetch. Once the fetch has gone out, the waiter belongs to the
// fetch's completion, which may already be running on another thread.
static VOID CALLBACK Completed(PTP_CALLBACK_INSTANCE instance, PVOID context, PVOID overlapped,
                               ULONG error, ULONG_PTR returned, PTP_IO) {
    auto *channel = static_cast<WaitChannel *>(context);
    Waiter *waiter = CONTAINING_RECORD(overlapped, Waiter, pending.overlapped);
    bool accepted = FinishRequest(waiter->pending, error, static_cast<DWORD>(returned));
    if (accepted && !waiter->fetching && !channel->closing.load()) {
        waiter->fetching = true;
        InitHandleRequest(waiter->pending.request, KOR_CMD_FETCH_CALLBACK, waiter->handle);
        if (Send(*channel, *waiter)) return;
    } else if (accepted && waiter->fetching) {
        // A record without a window reaches nobody; posted, it would only sit in this pool
        // thread's queue.
        KorCallbackRecord record;
        FetchedRecord(waiter->pending.request, record);
        if (record.window != 0) {
            PostMessageA(static_cast<HWND>(kor::WindowOfField(record.window)), record.message,
                         record.wParam, static_cast<LPARAM>(waiter->handle));
        }
    }
    Leave(channel, waiter, instance);
}

// The device opened anew and bound to the pool; null when either failed.
static WaitChannel *OpenWaitChannel() {
    void *memory = HeapAlloc(GetProcessHeap(), 0, sizeof(WaitChannel));
    if (memory == nullptr) return nullptr;
    auto *channel =
        new (memory) WaitChannel{OpenDevice(), nullptr, LibraryReference(), {1}, {false}};
    if (channel->device != nullptr && channel->library != nullptr) {
        TP_CALLBACK_ENVIRON environment;
        InitializeThreadpoolEnvironment(&environment);
        SetThreadpoolCallbackLibrary(&environment, channel->library);
        channel->io = CreateThreadpoolIo(channel->device, Completed, channel, &environment);
        DestroyThreadpoolEnvironment(&environment);
    }
    if (channel->io != nullptr) return channel;
    CloseWaitChannel(channel, nullptr);
    return nullptr;
}

// The open channel with one more waiter counted in, opened when there is none; null when it
// cannot be. Of registrations that open one at once, the first to store its channel keeps it.
static WaitChannel *JoinWaitChannel() {
    AcquireSRWLockShared(&channelLock);
    WaitChannel *channel = waitChannel;
    if (channel != nullptr) channel->waiters.fetch_add(1);
    ReleaseSRWLockShared(&channelLock);
    if (channel != nullptr) return channel;
    WaitChannel *opened = OpenWaitChannel();
    if (opened == nullptr) return nullptr;
    AcquireSRWLockExclusive(&channelLock);
    if (waitChannel == nullptr) waitChannel = opened;
    channel = waitChannel;
    if (channel != opened) channel->waiters.fetch_add(1);
    ReleaseSRWLockExclusive(&channelLock);
    if (channel != opened) CloseWaitChannel(opened, nullptr);
    return channel;
}

bool StartWaiter(uint32_t handle) {
    auto *waiter = static_cast<Waiter *>(HeapAlloc(GetProcessHeap(), 0, sizeof(Waiter)));
    if (waiter == nullptr) return false;
    WaitChannel *channel = JoinWaitChannel();
    if (channel == nullptr) {
        HeapFree(GetProcessHeap(), 0, waiter);
        return false;
    }
    waiter->handle = handle;
    waiter->fetching = false;
    InitHandleRequest(waiter->pending.request, KOR_CMD_WAIT_CALLBACK, handle);
    if (Send(*channel, *waiter)) return true;
    Leave(channel, waiter, nullptr);
    return false;
}

// On a thread of the application's, from KorTermInstance: the channel open means waits with
// the driver, and they hold the library, so that the entry function finds none and waits for
// nothing.
void CloseWaiters() {
    AcquireSRWLockExclusive(&channelLock);
    WaitChannel *channel = waitChannel;
    if (channel != nullptr) channel->closing.store(true);
    ReleaseSRWLockExclusive(&channelLock);
    if (channel == nullptr) return;
    CancelIoEx(channel->device, nullptr);
    WaitForThreadpoolIoCallbacks(channel->io, FALSE);
    AcquireSRWLockExclusive(&channelLock);
    waitChannel = nullptr;
    ReleaseSRWLockExclusive(&channelLock);
    CloseWaitChannel(channel, nullptr);
}
