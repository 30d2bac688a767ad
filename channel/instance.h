// The per-process instance and the one road to the driver.
#ifndef KOR_INSTANCE_H
#define KOR_INSTANCE_H

#include <windows.h>

#include <cstdint>

#include "kor_request.h"

// The media-metrics cache of the direct read and write family: one entry per process.
struct KorMetricsCache {
    int32_t drive;  // upper-cased drive letter of the last accepted metrics query
    uint32_t selector;
    uint32_t word0;
    uint32_t word2;
};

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

extern const char kCallbackClassName[];

// Destroys the callback window for Teardown, also when it belongs to another thread, and
// unregisters its class (with the callbacks).
void CloseCallbackWindow(HWND window);
void ReleaseCallbackClass(HWND window);

KorInstance *FindInstance();
void InitRequest(KorRequest &request, int command);
bool SendRequest(KorRequest &request);

#endif
