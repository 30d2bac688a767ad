// The simulated driver's cost against what it holds: a drive-status query with 50,000
// operations running and with 20,000 waits pending, each paired against a query to an empty
// world, and a registration (and its wait) made with 18,000 to 20,000 waits pending paired
// against one made with 0 to 2,000. Every world is served by a simulator of this process to a
// client process of its own, this program started again with "client": each side of a pair
// meets the same simulator code, relay and machine load, and differs only in what its world
// holds. The clients send raw requests, so the figures are the simulator's and the relay's.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "child_process.h"
#include "protocol.h"
#include "raw_exchange.h"
#include "simulator.h"
#include "temp_folder.h"

namespace {

const int kRounds = 15;
const int kQueries = 200;
const int kOperations = 50000;
const int kWaits = 20000;
const int kRegisterRounds = 20;      // of kRegisterBatch registrations a side: 0-2k and 18-20k
const int kRegisterBatch = 100;

// What the program tells a client to do, and what the client answers: the seconds it took.
enum Verb : int32_t { kExit, kStartOperations, kQuery, kRegister };

struct Order {
    int32_t verb;
    int32_t count;
    double seconds;  // the client's answer; below 0 when a request failed
};

// The order block and its two events, named for the program's process and the client's role.
class Channel {
public:
    Channel(DWORD parent, const std::string &role, bool create) {
        std::string name = "Local\\sim_bench-" + std::to_string(parent) + "-" + role;
        map_ = create ? CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           sizeof(Order), name.c_str())
                      : OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
        order_ = map_ != nullptr ? static_cast<Order *>(MapViewOfFile(map_, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
        go_ = create ? CreateEventA(nullptr, FALSE, FALSE, (name + "-go").c_str())
                     : OpenEventA(EVENT_ALL_ACCESS, FALSE, (name + "-go").c_str());
        done_ = create ? CreateEventA(nullptr, FALSE, FALSE, (name + "-done").c_str())
                       : OpenEventA(EVENT_ALL_ACCESS, FALSE, (name + "-done").c_str());
    }
    ~Channel() {
        if (order_ != nullptr) UnmapViewOfFile(order_);
        for (HANDLE handle : {map_, go_, done_}) {
            if (handle != nullptr) CloseHandle(handle);
        }
    }
    bool Ready() const { return order_ != nullptr && go_ != nullptr && done_ != nullptr; }
    Order &Current() { return *order_; }
    HANDLE Go() const { return go_; }
    HANDLE Done() const { return done_; }

private:
    HANDLE map_ = nullptr, go_ = nullptr, done_ = nullptr;
    Order *order_ = nullptr;
};

KorRequest Packet(uint16_t command, uint16_t drive) {
    KorRequest request = {};
    request.version = KOR_REQUEST_VERSION;
    request.command = command;
    korsim::Put(request, korsim::field::drive, drive);
    return request;
}

// One request on the client's overlapped handle, waited for.
bool Send(HANDLE device, HANDLE event, KorRequest &request) {
    return RawExchange(device, IOCTL_KOR_REQUEST, request, event) && request.status != 0;
}

// A wait left pending at the driver for as long as the client lives.
struct PendingWait {
    OVERLAPPED overlapped = {};
    KorRequest request;
};

// The client: carries out the program's orders on one handle to the device.
int Client(DWORD parent, const std::string &role) {
    Channel channel(parent, role, false);
    HANDLE device = CreateFileA(KOR_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (!channel.Ready() || device == INVALID_HANDLE_VALUE) return 1;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::unique_ptr<PendingWait>> waits;
    for (;;) {
        WaitForSingleObject(channel.Go(), INFINITE);
        Order &order = channel.Current();
        if (order.verb == kExit) break;
        bool failed = false;
        LARGE_INTEGER frequency, start, end;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        for (int i = 0; i < order.count && !failed; ++i) {
            if (order.verb == kStartOperations) {
                KorRequest start = Packet(KOR_CMD_START_OP, 'D');
                failed = !Send(device, event, start);
            } else if (order.verb == kQuery) {
                KorRequest status = Packet(KOR_CMD_DRIVE_STATUS, 'E');
                failed = !Send(device, event, status);
            } else {
                // A waiter-delivery registration for a change of D's status, then its wait,
                // which the driver keeps until the change comes.
                KorRequest registration = Packet(KOR_CMD_REGISTER_CALLBACK, 0);
                KorCallbackRecord record = {};
                record.drive = 'D';
                record.mode = KOR_DELIVERY_WAITER;
                record.kind = KOR_CALLBACK_DRIVE_STATUS;
                record.watch.status.filterFlags = ~0ull;
                std::memcpy(kor::Bytes(registration) + korsim::field::record.offset, &record, sizeof record);
                failed = !Send(device, event, registration);
                auto wait = std::make_unique<PendingWait>();
                wait->request = Packet(KOR_CMD_WAIT_CALLBACK, 0);
                korsim::Put(wait->request, korsim::field::registration,
                            korsim::Get<uint32_t>(registration, korsim::field::registration));
                failed = failed || (!DeviceIoControl(device, IOCTL_KOR_REQUEST, &wait->request, sizeof wait->request,
                                                     &wait->request, sizeof wait->request, nullptr, &wait->overlapped) &&
                                    GetLastError() != ERROR_IO_PENDING);
                waits.push_back(std::move(wait));
            }
        }
        QueryPerformanceCounter(&end);
        order.seconds = failed ? -1 : double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
        SetEvent(channel.Done());
    }
    // The pending waits end with the process.
    CloseHandle(event);
    return 0;
}

// A client process and the simulator that serves it: drive D, whose operations run for a day,
// and drive E.
class Side {
public:
    explicit Side(const std::string &role)
        : channel_(GetCurrentProcessId(), role, true),
          process_("\"" + ProgramFolder() + "sim_bench.exe\" client " + std::to_string(GetCurrentProcessId()) +
                       " " + role,
                   true),
          sim_(process_.Id()) {
        sim_.KeepLog(false);
        sim_.With([](korsim::SimWorld &world) {
            world['D'].present = true;
            world['D'].opTime = 86400000;
            world['E'].present = true;
        });
        ready_ = channel_.Ready() && process_.Started() && sim_.Start();
        if (ready_) process_.Resume();
    }
    ~Side() {
        if (ready_) Run(kExit, 0);
        process_.Wait(60000);
    }
    bool Ready() const { return ready_; }
    // Seconds per call of the order; below 0 when a request failed or the client is gone.
    double Run(Verb verb, int count) {
        Order &order = channel_.Current();
        order.verb = verb;
        order.count = count;
        order.seconds = -1;
        SetEvent(channel_.Go());
        if (verb == kExit) return 0;
        HANDLE done[] = {channel_.Done(), process_.Handle()};
        if (WaitForMultipleObjects(2, done, FALSE, 600000) != WAIT_OBJECT_0) return ready_ = false, -1;
        if (order.seconds < 0) ready_ = false;
        return order.seconds / (count != 0 ? count : 1);
    }

private:
    Channel channel_;
    Process process_;
    korsim::Simulator sim_;
    bool ready_ = false;
};

// Paired rounds of an order to two sides, in alternating order: each side's seconds per call
// as its client measured them, and their ratio round by round.
bench::Paired Pair(int rounds, Side &a, Side &b, Verb verb, int count) {
    std::vector<double> timesA, timesB, ratios;
    for (int round = 0; round < rounds; ++round) {
        double ta, tb;
        if (round % 2 == 0) {
            ta = a.Run(verb, count);
            tb = b.Run(verb, count);
        } else {
            tb = b.Run(verb, count);
            ta = a.Run(verb, count);
        }
        timesA.push_back(ta);
        timesB.push_back(tb);
        ratios.push_back(ta / tb);
    }
    return {bench::SpreadOf(timesA), bench::SpreadOf(timesB), bench::SpreadOf(ratios), timesA, timesB, ratios};
}

void PrintPair(const char *title, const char *loaded, const char *baseline, const bench::Paired &paired) {
    std::printf("%s\n", title);
    bench::Print(loaded, paired.a, 1e6, "us");
    bench::Print(baseline, paired.b, 1e6, "us");
    bench::Print("ratio (goal within 1.2)", paired.ratio, 1, "x");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "client") == 0)
        return Client(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)), argv[3]);
    std::unique_ptr<Side> empty(new Side("empty")), operations(new Side("operations"));
    if (!empty->Ready() || !operations->Ready() || operations->Run(kStartOperations, kOperations) < 0) {
        std::fprintf(stderr, "sim_bench: the clients are not served (is the relay installed?)\n");
        return 1;
    }
    bench::Paired running = Pair(kRounds, *operations, *empty, kQuery, kQueries);
    operations.reset();

    std::unique_ptr<Side> many(new Side("many")), few(new Side("few"));
    if (!many->Ready() || !few->Ready() || many->Run(kRegister, kWaits - kRegisterRounds * kRegisterBatch) < 0) {
        std::fprintf(stderr, "sim_bench: the registering clients are not served\n");
        return 1;
    }
    bench::Paired registering = Pair(kRegisterRounds, *many, *few, kRegister, kRegisterBatch);
    few.reset();
    bench::Paired waiting = Pair(kRounds, *many, *empty, kQuery, kQueries);
    bool served = empty->Ready() && many->Ready();

    std::printf("the simulated driver against what it holds: median of paired rounds (min, max)\n");
    PrintPair("drive-status query, 15 rounds of 200 a side", "with 50,000 operations running",
              "in an empty world", running);
    PrintPair("drive-status query, 15 rounds of 200 a side", "with 20,000 waits pending", "in an empty world",
              waiting);
    PrintPair("registration and its wait, 20 rounds of 100 a side", "with 18,000 to 20,000 waits pending",
              "with 0 to 2,000 waits pending", registering);
    if (!served) std::fprintf(stderr, "sim_bench: a client failed a request on the way\n");
    return served ? 0 : 1;
}
