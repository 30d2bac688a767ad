// Direct read and write, and the media metrics whose words 0 and 2 every direct request
// carries. The last accepted metrics answer is cached per process.
#include <cstring>

#include "instance.h"
#include "letters.h"
#include "packet.h"
#include "rurevov.h"

using kor::GetAt;
using kor::PutAt;

namespace {

// Guards the four cache fields so that every thread reads or replaces one whole entry; no
// request is ever in the driver while it is held.
SRWLOCK cacheLock = SRWLOCK_INIT;

// Command 60 for the upper-cased drive; an accepted answer replaces the cache entry.
bool FetchMetrics(int drive, uint32_t selector, KorRequest &request) {
    int upper = kor::UpperLetter(drive);
    InitRequest(request, KOR_CMD_MEDIA_METRICS);
    kor::PutDrive(request, upper);
    PutAt(request, 20, selector);
    if (!SendRequest(request)) return false;
    KorInstance *instance = FindInstance();
    if (instance != nullptr) {
        AcquireSRWLockExclusive(&cacheLock);
        instance->metrics = {upper, selector, GetAt<uint32_t>(request, 16),
                             GetAt<uint32_t>(request, 24)};
        ReleaseSRWLockExclusive(&cacheLock);
    }
    return true;
}

bool CachedWords(int drive, uint32_t selector, uint32_t &word0, uint32_t &word2) {
    KorInstance *instance = FindInstance();
    if (instance == nullptr) return false;
    AcquireSRWLockShared(&cacheLock);
    const KorMetricsCache &cache = instance->metrics;
    bool hit = cache.drive == kor::UpperLetter(drive) && cache.selector == selector;
    if (hit) {
        word0 = cache.word0;
        word2 = cache.word2;
    }
    ReleaseSRWLockShared(&cacheLock);
    return hit;
}

// On a miss the words come from this call's own metrics answer, not from the cache, which
// another thread may have replaced meanwhile.
int Transfer(int command, int drive, uint32_t selector, uint32_t value1, uint32_t value2,
             uint32_t value3, uint32_t value4, uint32_t *outValue) {
    KorRequest request;
    uint32_t word0, word2;
    if (!CachedWords(drive, selector, word0, word2)) {
        if (!FetchMetrics(drive, selector, request)) return 0;
        word0 = GetAt<uint32_t>(request, 16);
        word2 = GetAt<uint32_t>(request, 24);
    }
    InitRequest(request, command);
    kor::PutDrive(request, drive);
    PutAt(request, 20, selector);
    PutAt(request, 24, value1);
    PutAt(request, 28, value2);
    PutAt(request, 32, value3);
    PutAt(request, 36, word0);
    PutAt(request, 40, word2);
    PutAt(request, 44, value4);
    if (!SendRequest(request)) return 0;
    kor::GetOut(request, 16, outValue);
    return 1;
}

}  // namespace

extern "C" int KOR_CALL KorGetMediaMetrics(int drive, uint32_t selector,
                                           KorMediaMetrics *metricsOut) {
    KorRequest request;
    if (FetchMetrics(drive, selector, request)) kor::GetOut(request, 16, metricsOut);
    return kor::StatusByte(request);
}

extern "C" int KOR_CALL KorDirectRead(int drive, uint32_t selector, uint32_t value1,
                                      uint32_t value2, uint32_t value3, uint32_t value4,
                                      uint32_t *outValue) {
    return Transfer(KOR_CMD_DIRECT_READ, drive, selector, value1, value2, value3, value4,
                    outValue);
}

extern "C" int KOR_CALL KorDirectWrite(int drive, uint32_t selector, uint32_t value1,
                                       uint32_t value2, uint32_t value3, uint32_t value4,
                                       uint32_t *outValue) {
    return Transfer(KOR_CMD_DIRECT_WRITE, drive, selector, value1, value2, value3, value4,
                    outValue);
}
