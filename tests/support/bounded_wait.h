// Waits that end: a test whose wait would last for ever fails instead, saying what it waited
// for, long before ctest's own time limit.
#ifndef KOR_TEST_BOUNDED_WAIT_H
#define KOR_TEST_BOUNDED_WAIT_H

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

// Waits up to `timeoutMs` for the condition; whether it holds.
template <typename Condition> bool Eventually(Condition condition, DWORD timeoutMs = 10000) {
    DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs) return condition();
        Sleep(5);
    }
    return true;
}

// Joins the threads once they have ended. When one has not ended within the time, the test
// fails with `what`, and the test program ends at once: a thread stuck in the library can be
// neither waited for nor left behind with the test's stack in use.
void JoinWithin(std::vector<std::thread> &threads, DWORD timeoutMs, const std::string &what);
void JoinWithin(std::thread &thread, DWORD timeoutMs, const std::string &what);

#endif
