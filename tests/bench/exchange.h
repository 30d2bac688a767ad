// One packet through the device on an overlapped handle, waited for: the benchmarks' raw
// request, which costs what the relay and the driver cost and nothing of the library.
#ifndef KOR_TEST_BENCH_EXCHANGE_H
#define KOR_TEST_BENCH_EXCHANGE_H

#include <windows.h>

#include "kor_request.h"

namespace bench {

// Whether the request completed; its answer is in `request`.
inline bool Exchange(HANDLE device, DWORD code, KorRequest &request, HANDLE event) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    DWORD returned = 0;
    bool sent = DeviceIoControl(device, code, &request, sizeof request, &request, sizeof request,
                                nullptr, &overlapped) ||
                GetLastError() == ERROR_IO_PENDING;
    return sent && GetOverlappedResult(device, &overlapped, &returned, TRUE);
}

}  // namespace bench

#endif
