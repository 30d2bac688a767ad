// Requests per second through KorGetDriveStatus2 against the same packet sent by a raw
// overlapped DeviceIoControl on the same device; the library with its request log on against
// the library with it off, as it is unless RUREVOV_LOG is set; and a raw call that creates its
// event per request against the raw call that reuses one. Paired rounds in alternating order:
// each round gives the ratio of the two sides' times, so that both meet the same machine load.
#include <cstdio>
#include <string>

#include "bench.h"
#include "export.h"
#include "raw_exchange.h"
#include "rurevov.h"
#include "simulator.h"
#include "temp_folder.h"

namespace {

const int kRequests = 1000;
const int kRounds = 15;

KorRequest StatusPacket() {
    KorRequest request = {};
    request.version = KOR_REQUEST_VERSION;
    request.command = KOR_CMD_DRIVE_STATUS;
    kor::PutDrive(request, 'D');
    return request;
}

bool Raw(HANDLE device, HANDLE event) {
    KorRequest request = StatusPacket();
    return RawExchange(device, IOCTL_KOR_REQUEST, request, event) && request.status != 0;
}

// Percent more time per request than the baseline, from a spread of time ratios.
bench::Spread Extra(const bench::Spread &ratio) {
    return {(ratio.min - 1) * 100, (ratio.median - 1) * 100, (ratio.max - 1) * 100};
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
    auto status2 = KOR_EXPORT(library, KorGetDriveStatus2);
    // A copy of the library under another name is a module of its own, loaded with the log on.
    TempFolder temp("kor-channel-bench");
    std::string copy = temp.Path() + "RUREVOV_LOGGED.DLL", log = temp.Path() + "requests.log";
    HMODULE logging = nullptr;
    if (CopyBytes(ProgramFolder() + "RUREVOV.DLL", copy)) {
        SetEnvironmentVariableA("RUREVOV_LOG", log.c_str());
        logging = LoadLibraryA(copy.c_str());
        SetEnvironmentVariableA("RUREVOV_LOG", nullptr);
    }
    auto logged = KOR_EXPORT(logging, KorGetDriveStatus2);
    HANDLE device =
        CreateFileA(KOR_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (status2 == nullptr || logged == nullptr || device == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "channel_bench: the library, its copy or the device is missing\n");
        return 1;
    }
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto raw = [&] { Raw(device, event); };
    auto viaStatus2 = [&] {
        uint64_t flags;
        status2('D', &flags, 0, 0, 0);
    };
    bench::Paired viaLibrary = bench::Compare(kRounds, kRequests, viaStatus2, raw);
    bench::Paired withLog = bench::Compare(
        kRounds, kRequests,
        [&] {
            uint64_t flags;
            logged('D', &flags, 0, 0, 0);
        },
        viaStatus2);
    bench::Paired fresh = bench::Compare(
        kRounds, kRequests,
        [&] {
            HANDLE own = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            Raw(device, own);
            CloseHandle(own);
        },
        raw);
    std::printf("median of %d paired rounds of %d requests a side (min, max)\n", kRounds,
                kRequests);
    bench::Print("KorGetDriveStatus2, log off", bench::Rate(viaLibrary.a, 1), 1, "/s");
    bench::Print("raw DeviceIoControl", bench::Rate(viaLibrary.b, 1), 1, "/s");
    bench::Print("library cost over raw (goal under 5)", Extra(viaLibrary.ratio), 1, "%");
    bench::Print("KorGetDriveStatus2, log on", bench::Rate(withLog.a, 1), 1, "/s");
    bench::Print("KorGetDriveStatus2, log off", bench::Rate(withLog.b, 1), 1, "/s");
    bench::Print("cost of the log when on", Extra(withLog.ratio), 1, "%");
    bench::Print("raw, event created per request", bench::Rate(fresh.a, 1), 1, "/s");
    bench::Print("raw, one event", bench::Rate(fresh.b, 1), 1, "/s");
    bench::Print("per-request event cost", Extra(fresh.ratio), 1, "%");
    CloseHandle(event);
    CloseHandle(device);
    FreeLibrary(logging);
    FreeLibrary(library);
    return 0;
}
