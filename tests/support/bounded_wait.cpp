#include "bounded_wait.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>

void JoinWithin(std::vector<std::thread> &threads, DWORD timeoutMs, const std::string &what) {
    DWORD start = GetTickCount();
    for (std::thread &thread : threads) {
        DWORD spent = GetTickCount() - start;
        HANDLE handle = pthread_gethandle(thread.native_handle());
        if (WaitForSingleObject(handle, spent < timeoutMs ? timeoutMs - spent : 0) !=
            WAIT_OBJECT_0) {
            ADD_FAILURE() << what << " did not end within " << timeoutMs
                          << " ms; the test program ends here";
            std::fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 1);
        }
        thread.join();
    }
}

void JoinWithin(std::thread &thread, DWORD timeoutMs, const std::string &what) {
    std::vector<std::thread> one;
    one.push_back(std::move(thread));
    JoinWithin(one, timeoutMs, what);
}
