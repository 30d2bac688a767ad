// The per-process instance and the one road to the driver.
#ifndef KOR_INSTANCE_H
#define KOR_INSTANCE_H

#include <windows.h>

#include <cstdint>

#include "kor_request.h"
#include "packet.h"
#include "request_log.h"

// The media-metrics cache of the direct read and write family: one entry per process.
struct KorMetricsCache {
    int32_t drive;  // upper-cased drive letter of the last accepted metrics query
    uint32_t selector;
    uint32_t word0;
    uint32_t word2;
};

// The instance's life (creation at load, teardown at unload, the entry function) is the
// library's, which releases what the callbacks made before the channel goes.
class KorInstance {
public:
    KorInstance();  // fills the instance, links it into the list and opens the driver
    void Teardown();  // releases what the instance holds and unlinks it

    HWND callbackWindow;
    HANDLE driver;
    KorMetricsCache metrics;
    int32_t classRegistered;
    HWND appWindow;
    KorInstance *next;
    DWORD processId;
};

// The channel's part of the instance's life: the list and the driver's handle.
void LinkInstance(KorInstance &instance);
void UnlinkInstance(KorInstance &instance);
// The device opened for overlapped requests; null when it did not open.
HANDLE OpenDevice();
// The device opened and its interface version accepted; null when either failed.
HANDLE OpenDriver();
// Releases what the request path keeps for the whole load, once no request runs any more.
void CloseChannel();

KorInstance *FindInstance();
void InitRequest(KorRequest &request, int command);
bool SendRequest(KorRequest &request);

// A request that carries only a handle: an operation's (commands 5, 6 and 7) or a
// registration's (11, 12 and 15).
inline void InitHandleRequest(KorRequest &request, int command, uint32_t handle) {
    InitRequest(request, command);
    kor::PutAt(request, kor::field::handle, handle);
}
inline bool SendHandleRequest(int command, uint32_t handle, KorRequest &request) {
    InitHandleRequest(request, command, handle);
    return SendRequest(request);
}

// A request that goes out on a device handle bound to a completion port (the thread pool's)
// and is answered there, where nothing may wait for it: StartRequest sends it, and once the
// completion of its OVERLAPPED record has come, FinishRequest gives SendRequest's verdict on
// the answer. Both are logged as SendRequest's exchanges are. The record lives until then.
struct PendingRequest {
    OVERLAPPED overlapped;
    KorRequest request;
    LoggedExchange log;
    bool logged;
};
// True when the request went out, and its completion will come; false when it failed at once.
bool StartRequest(HANDLE device, PendingRequest &pending);
// Given the completion's error code and byte count.
bool FinishRequest(PendingRequest &pending, DWORD error, DWORD returned);

#endif
