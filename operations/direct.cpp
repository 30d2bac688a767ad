// Direct read and write, and the media metrics whose words 0 and 2 every direct request
// carries. The last accepted metrics answer is cached per process.
#include "instance.h"
#include "letters.h"
#include "packet.h"
#include "rurevov.h"

namespace field = kor::field;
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
    PutAt(request, field::selector, selector);
    if (!SendRequest(request)) return false;
    KorInstance *instance = FindInstance();
    if (instance != nullptr) {
        KorMediaMetrics metrics = GetAt(request, field::metrics);
        AcquireSRWLockExclusive(&cacheLock);
        instance->metrics = {upper, selector, metrics.word0, metrics.word2};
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
        KorMediaMetrics metrics = GetAt(request, field::metrics);
        word0 = metrics.word0;
        word2 = metrics.word2;
    }
    InitRequest(request, command);
    kor::PutDrive(request, drive);
    PutAt(request, field::selector, selector);
    PutAt(request, field::directValue1, value1);
    PutAt(request, field::directValue2, value2);
    PutAt(request, field::directValue3, value3);
    PutAt(request, field::word0, word0);
    PutAt(request, field::word2, word2);
    PutAt(request, field::directValue4, value4);
    if (!SendRequest(request)) return 0;
    kor::GetOut(request, field::directAnswer, outValue);
    return 1;
}

}  // namespace

extern "C" int KOR_CALL KorGetMediaMetrics(int drive, uint32_t selector,
                                           KorMediaMetrics *metricsOut) {
    KorRequest request;
    if (FetchMetrics(drive, selector, request)) kor::GetOut(request, field::metrics, metricsOut);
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
