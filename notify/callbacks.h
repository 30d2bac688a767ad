// The callback family's internal operations: the registration requests, the callback window
// and the waiter threads of waiter delivery.
#ifndef KOR_NOTIFY_CALLBACKS_H
#define KOR_NOTIFY_CALLBACKS_H

#include <cstdint>

#include "instance.h"

// Commands 11, 12 and 15 for one registration; each returns whether the driver accepted it.
bool FetchCallback(uint32_t handle, KorCallbackRecord &record);
bool ReleaseCallback(uint32_t handle);
bool WaitForCallback(uint32_t handle);

// Creates the callback window class and window on the calling thread; 1 when both exist.
int InitCallbacks(KorInstance &instance, HWND appWindow);

// Starts the registration's waiter thread; false when no thread was started.
bool StartWaiter(uint32_t handle);

extern const char kCallbackClassName[];

// Destroys the callback window for Teardown, also when it belongs to another thread, and
// unregisters its class.
void CloseCallbackWindow(HWND window);
void ReleaseCallbackClass(HWND window);

#endif
