// Requests per second through KorGetDriveStatus2 against the same packet sent by a raw
// overlapped DeviceIoControl on the same device, and against a raw call that creates its event
// per request. Runs alternate so that both sides see the same machine load.
#include <algorithm>
#include <cstdio>

#include "rurevov.h"
#include "simulator.h"

namespace {

// Each round times three runs of this many requests, so the whole benchmark sends 5 * 3 * 20000 =
// 300000.
const int kRequests = 20000;
const int kRounds = 5;

// Turns elapsed counter ticks into a rate: with a 10 MHz counter, 20000 requests in 1000000 ticks
// (0.1 s) give 200000 per second. The casts to double keep the division from truncating.
template <typename F> double PerSecond(F request) {
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < kRequests; ++i) request();
    QueryPerformanceCounter(&end);
    return kRequests * double(frequency.QuadPart) / double(end.QuadPart - start.QuadPart);
}

KorRequest StatusPacket() {
    KorRequest request = {};
    request.version = KOR_REQUEST_VERSION;
    request.command = KOR_CMD_DRIVE_STATUS;
    kor::PutDrive(request, 'D');
    return request;
}

// The packet serves as input and output, so it is built anew for each request and its status byte,
// zero at first, is read from the answer. ERROR_IO_PENDING means the request has started. Packet
// and OVERLAPPED live on this stack frame, so the wait (TRUE) must finish before returning.
bool Raw(HANDLE device, HANDLE event) {
    KorRequest request = StatusPacket();
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    DWORD returned = 0;
    bool done = DeviceIoControl(device, IOCTL_KOR_REQUEST, &request, sizeof request, &request,
                                sizeof request, nullptr, &overlapped) ||
                GetLastError() == ERROR_IO_PENDING;
    return done && GetOverlappedResult(device, &overlapped, &returned, TRUE) && request.status != 0;
}

}  // namespace

int main() {
    korsim::Simulator sim;
    sim.With([](korsim::SimWorld &world) { world['D'].present = true; });
    if (!sim.Start()) {
        std::fprintf(stderr, "channel_bench: the relay driver does not serve\n");
        return 1;
    }
    HMODULE library = LoadLibraryA("RUREVOV.DLL");
    auto status2 = reinterpret_cast<decltype(&KorGetDriveStatus2)>(
        reinterpret_cast<void *>(GetProcAddress(library, "KorGetDriveStatus2")));
    HANDLE device = CreateFileA(KOR_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (status2 == nullptr || device == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "channel_bench: the library or the device is missing\n");
        return 1;
    }
    // One manual-reset event serves all the raw runs, because Raw waits for its request to
    // complete before the next one starts.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    double library_best = 0, raw_best = 0, fresh_best = 0;
    for (int round = 0; round < kRounds; ++round) {
        uint64_t flags;
        // Other load on the machine can only slow a run down, so the highest rate of the rounds is
        // kept.
        library_best = std::max(library_best, PerSecond([&] { status2('D', &flags, 0, 0, 0); }));
        raw_best = std::max(raw_best, PerSecond([&] { Raw(device, event); }));
        fresh_best = std::max(fresh_best, PerSecond([&] {
            HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            Raw(device, fresh);
            CloseHandle(fresh);
        }));
    }
    std::printf("best of %d rounds of %d requests each\n", kRounds, kRequests);
    std::printf("  KorGetDriveStatus2             %9.0f requests/s\n", library_best);
    std::printf("  raw DeviceIoControl            %9.0f requests/s\n", raw_best);
    std::printf("  raw, event created per request %9.0f requests/s\n", fresh_best);
    // Extra time per request relative to raw: raw at 120000 and the library at 100000 print +20.0
    // %. A negative figure means the library was faster.
    std::printf("  library cost over raw          %+8.1f %%\n", (raw_best / library_best - 1) * 100);
    std::printf("  per-request event cost         %+8.1f %%\n", (raw_best / fresh_best - 1) * 100);
    CloseHandle(event);
    CloseHandle(device);
    FreeLibrary(library);
    return 0;
}
