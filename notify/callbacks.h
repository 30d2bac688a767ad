// The callback family's internal operations: the registration requests, the callback window
// and the waits of waiter delivery.
#ifndef KOR_NOTIFY_CALLBACKS_H
#define KOR_NOTIFY_CALLBACKS_H

#include <cstdint>

#include "instance.h"

// The record in the answer to an accepted fetch (command 11).
void FetchedRecord(const KorRequest &answer, KorCallbackRecord &record);
// Commands 11 and 12 for one registration; each returns whether the driver accepted it.
bool FetchCallback(uint32_t handle, KorCallbackRecord &record);
bool ReleaseCallback(uint32_t handle);

// Creates the callback window class and window on the calling thread; 1 when both exist.
int InitCallbacks(KorInstance &instance, HWND appWindow);

// Sends the registration's wait on the library's handle for waits; its answer brings the fetch
// and the post of the record's message on the thread pool. False when the wait did not go out.
bool StartWaiter(uint32_t handle);
// For the instance's teardown: cancels the waits still with the driver, lets their completions
// end and closes the handle for waits. Waits with the driver hold the library, so none is left
// when the entry function unloads it, and nothing is waited for there.
void CloseWaiters();

extern const char kCallbackClassName[];

// Destroys the callback window for Teardown, also when it belongs to another thread, and
// unregisters its class.
void CloseCallbackWindow(HWND window);
void ReleaseCallbackClass(HWND window);

#endif
