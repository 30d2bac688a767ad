// Event callbacks: delivery on the window's thread in both delivery modes, the choice of mode,
// the record bytes, the failure paths, WM_CLOSE and WM_ENDSESSION forwarding, unloading and
// ending the instance while waits are with the driver, the end of the process, and many
// registrations and requests at once. This thread runs the message loop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "guarded_heap.h"
#include "harness.h"
#include "import_patch.h"
#include "served_child.h"
#include "temp_folder.h"
#include "window_field.h"

using korsim::SimDelivery;

namespace {

struct Delivery {
    uint32_t context;
    DWORD thread;
};

std::mutex deliveriesLock;
std::vector<Delivery> deliveries;

void KOR_CALL RecordDelivery(uint32_t context) {
    std::lock_guard<std::mutex> guard(deliveriesLock);
    deliveries.push_back({context, GetCurrentThreadId()});
}

std::vector<Delivery> Deliveries() {
    std::lock_guard<std::mutex> guard(deliveriesLock);
    return deliveries;
}

void ClearDeliveries() {
    std::lock_guard<std::mutex> guard(deliveriesLock);
    deliveries.clear();
}

bool Unloaded() { return GetModuleHandleA("RUREVOV.DLL") == nullptr; }

// A test that cannot go on without threads that are stuck ends the process with the reason,
// where waiting for them would hang it.
void GoOnOnlyIf(bool finished, const std::string &reason) {
    if (finished) return;
    ADD_FAILURE() << reason;
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 1);
}

bool IsCallbackWindow(HWND window) {
    char name[64];
    return GetClassNameA(window, name, sizeof name) != 0 &&
           std::strcmp(name, "VIRERU Callback Window") == 0;
}

BOOL CALLBACK FindCallbackWindow(HWND window, LPARAM result) {
    if (!IsCallbackWindow(window)) return TRUE;
    *reinterpret_cast<HWND *>(result) = window;
    return FALSE;
}

void *NtdllExport(const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), name));
}

// The callback window that KorInitCallbacks1 made on this thread, or null.
HWND CallbackWindow() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindCallbackWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// A class registered without a module handle belongs to the program's module.
bool ClassRegistered() {
    WNDCLASSA windowClass;
    return GetClassInfoA(GetModuleHandleA(nullptr), "VIRERU Callback Window", &windowClass) != 0;
}

uint16_t ModeOf(const KorRequest &request) { return kor::GetAt<uint16_t>(request, 18); }

std::vector<uint16_t> Modes(const std::vector<KorRequest> &registrations) {
    std::vector<uint16_t> modes;
    for (const KorRequest &request : registrations) modes.push_back(ModeOf(request));
    return modes;
}

// The commands of the requests for one registration, in the order in which the driver got them.
std::vector<uint16_t> CommandsFor(korsim::Simulator &sim, uint32_t handle) {
    std::vector<uint16_t> commands;
    for (const korsim::LoggedRequest &logged : sim.Log()) {
        if (logged.request.command != KOR_CMD_REGISTER_CALLBACK &&
            kor::GetAt<uint32_t>(logged.request, 16) == handle)
            commands.push_back(logged.request.command);
    }
    return commands;
}

size_t CountFor(const std::vector<KorRequest> &requests, uint32_t handle) {
    size_t count = 0;
    for (const KorRequest &request : requests) count += kor::GetAt<uint32_t>(request, 16) == handle;
    return count;
}

}  // namespace

class CallbackTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ClearDeliveries();
        baseline = ProcessThreads();
    }

    // Ends every registration still waiting, so that no wait outlives the test and holds the
    // library, which is unloaded here, on the window's thread.
    void TearDown() override {
        std::vector<uint32_t> handles = sim.With([](korsim::SimWorld &world) {
            std::vector<uint32_t> all;
            for (const auto &entry : world.registrations) all.push_back(entry.first);
            return all;
        });
        for (uint32_t handle : handles) korsim::DropCallback(sim, handle);
        library.reset();
        EXPECT_TRUE(PumpUntil(Unloaded)) << "a wait still holds the library";
        DriverTest::TearDown();
    }

    // Loads the library and makes the callback window on this thread.
    void LoadWithWindow(HWND appWindow = nullptr) {
        Load();
        ASSERT_EQ(1, KOR_FN(*library, KorInitCallbacks1)(appWindow));
        window = CallbackWindow();
        ASSERT_NE(nullptr, window);
        baseline = ProcessThreads();
    }

    void Deliver(SimDelivery direct, SimDelivery waiter = SimDelivery::Accept) {
        sim.With([&](korsim::SimWorld &world) {
            world.directDelivery = direct;
            world.waiterDelivery = waiter;
        });
    }

    uint32_t OnUserNotification(uint32_t context, KorCallbackProc callback = RecordDelivery) {
        return KOR_FN(*library, KorCallOnUserNotification)(callback, context);
    }

    // Threads of the process that were not there when the test began or the window was made.
    size_t NewThreads() const {
        size_t count = 0;
        for (DWORD thread : ProcessThreads()) count += baseline.count(thread) == 0;
        return count;
    }

    template <typename F> bool PumpUntil(F done, DWORD timeoutMs = 10000) {
        return Pump(done, timeoutMs, &posted);
    }
    void PumpFor(DWORD ms) {
        Pump([] { return false; }, ms);
    }

    bool WaitsPending(size_t count) {
        return PumpUntil([&] { return sim.Requests(KOR_CMD_WAIT_CALLBACK).size() == count; });
    }

    HWND window = nullptr;
    std::set<DWORD> baseline;
    std::vector<MSG> posted;  // WM_KOR_CALLBACK messages as this thread's loop took them
};

TEST_F(CallbackTest, DirectDeliveryCallsOnceOnTheWindowThreadAndReleases) {
    LoadWithWindow();
    uint32_t handle = OnUserNotification(0x1234);
    ASSERT_NE(0u, handle);
    EXPECT_EQ(std::vector<uint16_t>{1}, Modes(sim.Requests(KOR_CMD_REGISTER_CALLBACK)));
    EXPECT_EQ(0u, NewThreads());

    ASSERT_TRUE(korsim::FireCallback(sim, handle, 77));
    ASSERT_TRUE(PumpUntil([&] { return sim.Requests(KOR_CMD_RELEASE_CALLBACK).size() == 1; }));
    PumpFor(100);
    std::vector<Delivery> calls = Deliveries();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(0x1234u, calls[0].context);
    EXPECT_EQ(GetCurrentThreadId(), calls[0].thread);
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(window, posted[0].hwnd);
    EXPECT_EQ(77u, posted[0].wParam);
    EXPECT_EQ(handle, static_cast<uint32_t>(posted[0].lParam));
    EXPECT_EQ(1u, CountFor(sim.Requests(KOR_CMD_FETCH_CALLBACK), handle));
    EXPECT_EQ(1u, CountFor(sim.Requests(KOR_CMD_RELEASE_CALLBACK), handle));
    EXPECT_TRUE(sim.Requests(KOR_CMD_WAIT_CALLBACK).empty());
    EXPECT_EQ(0, KOR_FN(*library, KorCancelCallback)(handle)) << "already released";
}

TEST_F(CallbackTest, WaiterDeliveryAfterTheDriverDeclinesDirectDelivery) {
    struct Case {
        const char *what;
        SimDelivery direct;
    } cases[] = {
        {"direct delivery refused", SimDelivery::Refuse},
        {"direct delivery answered with handle 0", SimDelivery::HandleZero},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Deliver(c.direct);
        sim.ClearLog();
        LoadWithWindow();
        uint32_t first = OnUserNotification(1);
        ASSERT_NE(0u, first);
        EXPECT_EQ((std::vector<uint16_t>{1, 0}), Modes(sim.Requests(KOR_CMD_REGISTER_CALLBACK)));
        ASSERT_TRUE(WaitsPending(1));
        EXPECT_EQ(1u, WaitsInDriver(sim));

        sim.ClearLog();
        uint32_t second = OnUserNotification(2);
        ASSERT_NE(0u, second);
        EXPECT_EQ(std::vector<uint16_t>{0}, Modes(sim.Requests(KOR_CMD_REGISTER_CALLBACK)));
        ASSERT_TRUE(WaitsPending(1));
        EXPECT_EQ(2u, WaitsInDriver(sim));

        // Requests of other threads go on while both waits are pending.
        sim.With([](korsim::SimWorld &world) { world['D'].statusValue = 0x55; });
        uint32_t value = 0;
        EXPECT_EQ(1, KOR_FN(*library, KorGetDriveStatus)('D', nullptr, nullptr, nullptr, &value));
        EXPECT_EQ(0x55u, value);

        ASSERT_TRUE(korsim::FireCallback(sim, second, 9));
        ASSERT_TRUE(korsim::FireCallback(sim, first, 9));
        ASSERT_TRUE(PumpUntil([&] { return Deliveries().size() == 2; }));
        ASSERT_TRUE(PumpUntil([&] { return CommandsFor(sim, second).size() == 4; }));
        EXPECT_EQ((std::vector<uint16_t>{KOR_CMD_WAIT_CALLBACK, KOR_CMD_FETCH_CALLBACK,
                                         KOR_CMD_FETCH_CALLBACK, KOR_CMD_RELEASE_CALLBACK}),
                  CommandsFor(sim, second))
            << "the wait and the fetch, then the window's fetch and release";
        std::set<uint32_t> contexts;
        for (const Delivery &delivery : Deliveries()) {
            contexts.insert(delivery.context);
            EXPECT_EQ(GetCurrentThreadId(), delivery.thread) << "callback off the window's thread";
        }
        EXPECT_EQ((std::set<uint32_t>{1, 2}), contexts);
        for (const MSG &message : posted) {
            EXPECT_EQ(window, message.hwnd);
            EXPECT_EQ(9u, message.wParam) << "the waiter posts the fetched record's wParam";
        }
        EXPECT_EQ(1u, CountFor(sim.Requests(KOR_CMD_RELEASE_CALLBACK), first));
        EXPECT_EQ(1u, CountFor(sim.Requests(KOR_CMD_RELEASE_CALLBACK), second));
        library.reset();
        ClearDeliveries();
        posted.clear();
    }
}

// The bytes after a record's 40-byte operation status are guarded: reading one more faults.
struct GuardedOpStatus : GuardedBytes {
    GuardedOpStatus() : GuardedBytes(40) {
        for (int i = 0; i < 40; ++i) Bytes()[i] = static_cast<uint8_t>(0xA0 + i);
    }
    uint8_t *Status() { return Bytes(); }
};

TEST_F(CallbackTest, RecordBytesOfEachKind) {
    LoadWithWindow();
    auto change = KOR_FN(*library, KorCallOnDriveStatusChange);
    auto change1 = KOR_FN(*library, KorCallOnDriveStatusChange1);
    auto change2 = KOR_FN(*library, KorCallOnDriveStatusChange2);
    auto onOp = KOR_FN(*library, KorCallOnOpStatusChange);
    GuardedOpStatus opStatus;

    auto common = [&](uint16_t kind, uint32_t context) {
        KorCallbackRecord r = {};
        r.mode = KOR_DELIVERY_DIRECT;
        r.kind = kind;
        r.window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
        r.message = WM_KOR_CALLBACK;
        r.context = context;
        return r;
    };
    auto driveStatus = [&](uint32_t context, uint64_t status, uint64_t filter) {
        KorCallbackRecord r = common(KOR_CALLBACK_DRIVE_STATUS, context);
        r.drive = 'E';
        r.watch.status = {filter, 0x22222222, 0x33333333};
        r.seen.status = {status, 0x44444444, 0x55555555, 0x66666666};
        return r;
    };
    KorCallbackRecord op = common(KOR_CALLBACK_OP_STATUS, 5);
    op.watch.opHandle = 0xABCD0123;
    std::memcpy(op.seen.opStatus, opStatus.Status(), 40);

    struct Case {
        const char *what;
        std::function<uint32_t()> registration;
        KorCallbackRecord expected;
    } cases[] = {
        {"32-bit -1 and 0x7FFFFFFF are sign-extended; high drive bits dropped",
         [&] {
             return change(0x7FFF0045, -1, 0x44444444, 0x55555555, 0x66666666, 0x7FFFFFFF,
                           0x22222222, 0x33333333, RecordDelivery, 1);
         },
         driveStatus(1, ~0ull, 0x7FFFFFFFull)},
        {"the alias, the other way round",
         [&] {
             return change1('E', 0x7FFFFFFF, 0x44444444, 0x55555555, 0x66666666, -1, 0x22222222,
                            0x33333333, RecordDelivery, 2);
         },
         driveStatus(2, 0x7FFFFFFFull, ~0ull)},
        {"64-bit values stored whole",
         [&] {
             return change2(0x10045, 0x8000000100000002ll, 0x44444444, 0x55555555, 0x66666666,
                            0x0123456789ABCDEFll, 0x22222222, 0x33333333, RecordDelivery, 3);
         },
         driveStatus(3, 0x8000000100000002ull, 0x0123456789ABCDEFull)},
        {"operation status: exactly 40 bytes read",
         [&] {
             return onOp(0xABCD0123, reinterpret_cast<const KorOpStatus *>(opStatus.Status()),
                         RecordDelivery, 5);
         },
         op},
        {"user notification", [&] { return OnUserNotification(6); },
         common(KOR_CALLBACK_USER_NOTIFICATION, 6)},
    };
    // The callback travels as its address in a 32-bit process, and as one id of this load in
    // a 64-bit one, whose code lies above 4 GB; every case registers the same function.
    uint32_t carried = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim.ClearLog();
        EXPECT_NE(0u, c.registration());
        std::vector<KorRequest> sent = sim.Requests(KOR_CMD_REGISTER_CALLBACK);
        ASSERT_EQ(1u, sent.size());
        uint32_t callback = kor::GetAt<uint32_t>(sent[0], 16 + 24);
        if (carried == 0) carried = callback;
        EXPECT_EQ(carried, callback);
        KorCallbackRecord expected = c.expected;
        expected.callback = callback;
        EXPECT_TRUE(SamePacket(Packet(KOR_CMD_REGISTER_CALLBACK,
                                      [&](KorRequest &r) {
                                          std::memcpy(kor::Bytes(r) + 16, &expected, 104);
                                      }),
                               sent[0]));
    }
    if (sizeof(void *) == 4) {
        EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&RecordDelivery)), carried);
    } else {
        EXPECT_NE(0u, carried);
    }
}

namespace {

// Callback functions at addresses of their own, each saying which it is.
std::atomic<int> lastDistinct{-1};
template <int N> void KOR_CALL Distinct(uint32_t) { lastDistinct = N; }
template <int... N> std::vector<KorCallbackProc> DistinctFunctions(std::integer_sequence<int, N...>) {
    return {&Distinct<N>...};
}

}  // namespace

// A 64-bit process carries each distinct function as an id of a table of the load, which takes
// 1024 of them; a registration of one more sends nothing and fails, while the functions it
// knows still register and are called. A 32-bit process carries every function's address.
TEST_F(CallbackTest, DistinctFunctionsUpToTheTablesSize) {
    const bool wide = sizeof(void *) == 8;
    LoadWithWindow();
    std::vector<KorCallbackProc> functions = DistinctFunctions(std::make_integer_sequence<int, 1025>());
    std::set<uint32_t> fields;
    for (uint32_t n = 0; n < 1024; ++n) {
        ASSERT_NE(0u, OnUserNotification(n, functions[n])) << "function " << n;
        fields.insert(kor::GetAt<uint32_t>(sim.Requests(KOR_CMD_REGISTER_CALLBACK).back(), 16 + 24));
    }
    EXPECT_EQ(1024u, fields.size()) << "every function travels as a value of its own";
    sim.ClearLog();
    uint32_t beyond = OnUserNotification(1024, functions[1024]);
    EXPECT_EQ(wide, beyond == 0);
    EXPECT_EQ(wide, sim.Requests(KOR_CMD_REGISTER_CALLBACK).empty());

    uint32_t known = OnUserNotification(5, functions[5]);
    ASSERT_NE(0u, known);
    ASSERT_TRUE(korsim::FireCallback(sim, known));
    EXPECT_TRUE(PumpUntil([&] { return lastDistinct == 5; }));
}

// A registration made before a reload stays in the driver, and here the driver posts it to the
// new load's window. A 32-bit process's record holds the function's address, which still names
// the application's function; a 64-bit process's holds an id of the earlier load's table, which
// names nothing now. Either way the new load's own registration is delivered and both are
// released.
TEST_F(CallbackTest, ARegistrationFromBeforeAReload) {
    const bool wide = sizeof(void *) == 8;
    // The driver releases what a process made with the process's last handle to the device:
    // one of the test's own keeps the registration across the reload.
    std::unique_ptr<void, decltype(&CloseHandle)> held(
        CreateFileA(KOR_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                    nullptr),
        &CloseHandle);
    ASSERT_NE(INVALID_HANDLE_VALUE, held.get()) << "error " << GetLastError();
    LoadWithWindow();
    uint32_t earlier = OnUserNotification(1);
    ASSERT_NE(0u, earlier);
    library.reset();
    LoadWithWindow();
    uint32_t now = OnUserNotification(2);
    ASSERT_NE(0u, now);
    const uint32_t newWindow = kor::WindowField(window);
    sim.With([&](korsim::SimWorld &world) {
        world.registrations[earlier].record.window = newWindow;
    });
    sim.ClearLog();
    ASSERT_TRUE(korsim::FireCallback(sim, earlier));
    ASSERT_TRUE(korsim::FireCallback(sim, now));
    ASSERT_TRUE(PumpUntil([&] { return sim.Requests(KOR_CMD_RELEASE_CALLBACK).size() == 2; }));
    PumpFor(100);
    std::vector<uint32_t> contexts;
    for (const Delivery &delivery : Deliveries()) contexts.push_back(delivery.context);
    std::sort(contexts.begin(), contexts.end());
    const std::vector<uint32_t> expected = wide ? std::vector<uint32_t>{2} : std::vector<uint32_t>{1, 2};
    EXPECT_EQ(expected, contexts);
}

TEST_F(CallbackTest, WithoutInstanceOrDriverEveryExportFails) {
    struct Case {
        const char *what;
        uint32_t version;
        bool terminate;
    } cases[] = {
        {"no instance", KOR_INTERFACE_VERSION, true},
        {"no driver", 11, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim.ScriptVersion(c.version);
        Load();
        if (c.terminate) KOR_FN(*library, KorTermInstance)();
        sim.ClearLog();
        EXPECT_EQ(0, KOR_FN(*library, KorInitCallbacks1)(nullptr));
        EXPECT_EQ(0u, OnUserNotification(1));
        EXPECT_EQ(0u, KOR_FN(*library, KorCallOnDriveStatusChange)('D', 0, 0, 0, 0, 0, 0, 0,
                                                                  RecordDelivery, 1));
        KorOpStatus status = {};
        EXPECT_EQ(0u, KOR_FN(*library, KorCallOnOpStatusChange)(1, &status, RecordDelivery, 1));
        EXPECT_EQ(0, KOR_FN(*library, KorCancelCallback)(0xC000));
        EXPECT_TRUE(sim.Requests().empty());
        EXPECT_EQ(0u, NewThreads());
        EXPECT_EQ(nullptr, CallbackWindow());
        library.reset();
    }
}

TEST_F(CallbackTest, RegistrationFailuresAndTheDeliveryFlag) {
    LoadWithWindow();
    auto register1 = [&] { return OnUserNotification(1); };

    // Refused in both modes: 0, no thread, and direct delivery is still asked for first.
    sim.Script(KOR_CMD_REGISTER_CALLBACK, {korsim::Fault::Kind::Refuse}, 2);
    EXPECT_EQ(0u, register1());
    EXPECT_EQ((std::vector<uint16_t>{1, 0}), Modes(sim.Requests(KOR_CMD_REGISTER_CALLBACK)));
    sim.ClearLog();
    EXPECT_NE(0u, register1());
    EXPECT_EQ(std::vector<uint16_t>{1}, Modes(sim.Requests(KOR_CMD_REGISTER_CALLBACK)));

    // Taken in waiter delivery with handle 0: 0, no thread, but waiter delivery from now on.
    Deliver(SimDelivery::Refuse, SimDelivery::HandleZero);
    sim.ClearLog();
    EXPECT_EQ(0u, register1());
    EXPECT_EQ((std::vector<uint16_t>{1, 0}), Modes(sim.Requests(KOR_CMD_REGISTER_CALLBACK)));
    EXPECT_EQ(0u, NewThreads());
    Deliver(SimDelivery::Accept, SimDelivery::Accept);
    sim.ClearLog();
    EXPECT_NE(0u, register1());
    EXPECT_EQ(std::vector<uint16_t>{0}, Modes(sim.Requests(KOR_CMD_REGISTER_CALLBACK)));
    EXPECT_TRUE(WaitsPending(1));
    PumpFor(50);
    EXPECT_TRUE(sim.Requests(KOR_CMD_RELEASE_CALLBACK).empty());

    // An operation registration without the status to compare against sends nothing.
    sim.ClearLog();
    EXPECT_EQ(0u, KOR_FN(*library, KorCallOnOpStatusChange)(1, nullptr, RecordDelivery, 1));
    EXPECT_TRUE(sim.Requests(KOR_CMD_REGISTER_CALLBACK).empty());
}

namespace {

// Stand-ins for what a wait needs, in the library's import table: the device for waits does
// not open, the pool takes no binding, the wait (command 15) fails as it goes out.
HANDLE WINAPI NoDevice(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE model) {
    if (std::string(path) != KOR_DEVICE_PATH)
        return CreateFileA(path, access, share, security, disposition, flags, model);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

PTP_IO WINAPI NoBinding(HANDLE, PTP_WIN32_IO_CALLBACK, PVOID, PTP_CALLBACK_ENVIRON) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

BOOL WINAPI NoWait(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                   LPDWORD returned, LPOVERLAPPED overlapped) {
    if (inSize == sizeof(KorRequest) &&
        static_cast<const KorRequest *>(in)->command == KOR_CMD_WAIT_CALLBACK) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    return DeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped);
}

// Stand-ins for the class registration and the window creation that fail and keep the
// arguments (the names copied: they live in the library).
WNDCLASSA classRequest;
std::string className;
struct {
    DWORD exStyle, style;
    std::string className;
    bool titled;
    int x, y, width, height;
    HWND parent;
    HMENU menu;
    HINSTANCE instance;
    void *parameter;
} windowRequest;

ATOM WINAPI NoClass(const WNDCLASSA *windowClass) {
    classRequest = *windowClass;
    className = windowClass->lpszClassName;
    return 0;
}

HWND WINAPI NoWindow(DWORD exStyle, LPCSTR name, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID parameter) {
    windowRequest = {exStyle, style, name, title != nullptr, x, y, width, height,
                     parent, menu, instance, parameter};
    return nullptr;
}

}  // namespace

TEST_F(CallbackTest, AFailedClassOrWindowIsTriedAgain) {
    struct Case {
        const char *function;
        void *standIn;
    } cases[] = {
        {"RegisterClassA", reinterpret_cast<void *>(&NoClass)},
        {"CreateWindowExA", reinterpret_cast<void *>(&NoWindow)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        Load();
        auto init = KOR_FN(*library, KorInitCallbacks1);
        {
            ImportPatch patch(library->Module(), "USER32.dll", c.function, c.standIn);
            ASSERT_TRUE(patch.Applied());
            EXPECT_EQ(0, init(nullptr));
        }
        EXPECT_EQ(nullptr, CallbackWindow());
        EXPECT_EQ(1, init(nullptr));
        EXPECT_NE(nullptr, CallbackWindow());
        library.reset();
    }
    EXPECT_EQ(0u, classRequest.style);
    EXPECT_NE(nullptr, classRequest.lpfnWndProc);
    EXPECT_EQ(0, classRequest.cbClsExtra + classRequest.cbWndExtra);
    EXPECT_TRUE(classRequest.hInstance == nullptr && classRequest.hIcon == nullptr &&
                classRequest.hCursor == nullptr && classRequest.hbrBackground == nullptr &&
                classRequest.lpszMenuName == nullptr);
    EXPECT_EQ("VIRERU Callback Window", className);
    EXPECT_EQ(0u, windowRequest.exStyle | windowRequest.style);
    EXPECT_EQ("VIRERU Callback Window", windowRequest.className);
    EXPECT_FALSE(windowRequest.titled);
    EXPECT_EQ(0, windowRequest.x | windowRequest.y | windowRequest.width | windowRequest.height);
    EXPECT_TRUE(windowRequest.parent == nullptr && windowRequest.menu == nullptr &&
                windowRequest.instance == nullptr && windowRequest.parameter == nullptr);
}

// A registration whose wait cannot get going is released and fails: no handle for a callback
// that cannot come, and nothing left to hold the library.
TEST_F(CallbackTest, ARegistrationWhoseWaitCannotGoOutIsReleased) {
    struct Case {
        const char *what;
        const char *function;
        void *standIn;
    } cases[] = {
        {"the device for waits does not open", "CreateFileA", reinterpret_cast<void *>(&NoDevice)},
        {"the pool takes no binding", "CreateThreadpoolIo", reinterpret_cast<void *>(&NoBinding)},
        {"the wait fails as it goes out", "DeviceIoControl", reinterpret_cast<void *>(&NoWait)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Deliver(SimDelivery::Refuse);
        sim.ClearLog();
        LoadWithWindow();
        uint32_t handle;
        {
            ImportPatch patch(library->Module(), "KERNEL32.dll", c.function, c.standIn);
            ASSERT_TRUE(patch.Applied());
            handle = OnUserNotification(1);
        }
        EXPECT_EQ(0u, handle);
        EXPECT_EQ((std::vector<uint16_t>{1, 0}), Modes(sim.Requests(KOR_CMD_REGISTER_CALLBACK)));
        std::vector<KorRequest> released = sim.Requests(KOR_CMD_RELEASE_CALLBACK);
        ASSERT_EQ(1u, released.size());
        uint32_t issued = sim.With([](korsim::SimWorld &world) { return world.nextRegistration - 1; });
        EXPECT_EQ(issued, kor::GetAt<uint32_t>(released[0], 16));
        EXPECT_TRUE(sim.Requests(KOR_CMD_WAIT_CALLBACK).empty());
        EXPECT_TRUE(sim.With([](korsim::SimWorld &world) { return world.registrations.empty(); }));
        library.reset();
        EXPECT_TRUE(Unloaded()) << "the library is still held";
    }
}

TEST_F(CallbackTest, MessagesThatCallNothing) {
    struct Case {
        const char *what;
        bool initFirst, cancel, callback;
        SimDelivery direct;
        size_t fetches, releases;
    } cases[] = {
        {"callback 0: fetched and released", true, false, false, SimDelivery::Accept, 1, 1},
        {"cancelled after the post: fetch refused", true, true, true, SimDelivery::Accept, 1, 1},
        {"before KorInitCallbacks1, direct", false, false, true, SimDelivery::Accept, 0, 0},
        {"before KorInitCallbacks1, waiter", false, false, true, SimDelivery::Refuse, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Deliver(c.direct);
        Load();
        if (c.initFirst) {
            ASSERT_EQ(1, KOR_FN(*library, KorInitCallbacks1)(nullptr));
        }
        sim.ClearLog();
        uint32_t handle = OnUserNotification(1, c.callback ? RecordDelivery : nullptr);
        ASSERT_NE(0u, handle);
        std::vector<KorRequest> registered = sim.Requests(KOR_CMD_REGISTER_CALLBACK);
        EXPECT_EQ(c.initFirst, kor::GetAt<uint32_t>(registered.back(), 16 + 12) != 0);

        ASSERT_TRUE(korsim::FireCallback(sim, handle));
        if (c.cancel) {
            EXPECT_EQ(1, KOR_FN(*library, KorCancelCallback)(handle));
        }
        PumpUntil([&] { return CountFor(sim.Requests(KOR_CMD_FETCH_CALLBACK), handle) >= c.fetches; });
        PumpFor(100);
        EXPECT_TRUE(Deliveries().empty());
        EXPECT_EQ(c.fetches, CountFor(sim.Requests(KOR_CMD_FETCH_CALLBACK), handle));
        EXPECT_EQ(c.releases, CountFor(sim.Requests(KOR_CMD_RELEASE_CALLBACK), handle));
        library.reset();
    }
}

// An application window that records the messages it is sent.
struct AppWindow {
    AppWindow() {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = Proc;
        windowClass.lpszClassName = "CallbackTestApp";
        RegisterClassA(&windowClass);
        handle = CreateWindowExA(0, "CallbackTestApp", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr);
        SetWindowLongPtrA(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~AppWindow() { DestroyWindow(handle); }
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto self = reinterpret_cast<AppWindow *>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self != nullptr && (message == WM_CLOSE || message == WM_ENDSESSION)) {
            self->received.push_back({window, message, wParam, lParam, 0, {}});
            return 0;  // the application keeps its window
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
    HWND handle;
    std::vector<MSG> received;
};

TEST_F(CallbackTest, CloseAndEndSessionAreForwardedToTheApplicationWindow) {
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool withApp, windowStays;
    } cases[] = {
        {WM_ENDSESSION, 1, static_cast<LPARAM>(0x80000000), true, true},
        {WM_ENDSESSION, 0, 1, false, true},
        {WM_CLOSE, 0, 0, true, false},
        {WM_CLOSE, 0, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "message " << c.message << (c.withApp ? "" : ", no app window"));
        AppWindow app;
        LoadWithWindow(c.withApp ? app.handle : nullptr);
        SendMessageA(window, c.message, c.wParam, c.lParam);
        if (c.withApp) {
            ASSERT_EQ(1u, app.received.size());
            EXPECT_EQ(c.message, app.received[0].message);
            EXPECT_EQ(c.wParam, app.received[0].wParam);
            EXPECT_EQ(c.lParam, app.received[0].lParam);
        } else {
            EXPECT_TRUE(app.received.empty());
        }
        EXPECT_EQ(c.windowStays, IsWindow(window) != 0) << "default processing follows";
        library.reset();
    }
}

TEST_F(CallbackTest, ASecondInitFromAnotherThreadOnlyReplacesTheApplicationWindow) {
    AppWindow first, second;
    LoadWithWindow(first.handle);
    int result = 0;
    HWND otherWindow = nullptr;
    std::thread([&] {
        result = KOR_FN(*library, KorInitCallbacks1)(second.handle);
        otherWindow = CallbackWindow();
    }).join();
    EXPECT_EQ(1, result);
    EXPECT_EQ(nullptr, otherWindow) << "a window on the second thread";
    SendMessageA(window, WM_ENDSESSION, 1, 0);
    EXPECT_TRUE(first.received.empty());
    EXPECT_EQ(1u, second.received.size());

    uint32_t handle = OnUserNotification(3);
    ASSERT_TRUE(korsim::FireCallback(sim, handle));
    ASSERT_TRUE(PumpUntil([] { return Deliveries().size() == 1; }));
    EXPECT_EQ(GetCurrentThreadId(), Deliveries()[0].thread);
}

// The application unloads the library while waits are with the driver; they keep the library
// loaded, and the completion that ends the last of them unloads it, on a thread of the pool,
// which cannot destroy this thread's window: it is closed here and nothing calls into the
// unloaded library afterwards. When this thread takes no messages meanwhile, the window is
// closed once it does, and the class left behind gives way to the next load's. Many waits
// ending at once have completions running side by side as the last one unloads the library.
TEST_F(CallbackTest, UnloadingWhileWaitsAreWithTheDriver) {
    auto fire = [](korsim::Simulator &s, uint32_t h) { return korsim::FireCallback(s, h); };
    struct Case {
        const char *what;
        size_t waits;
        bool (*end)(korsim::Simulator &, uint32_t);
        bool busy;         // this thread takes no messages until the library is gone
        size_t mostCalls;  // the events' messages race the unloading
    } cases[] = {
        {"the event occurs", 1, fire, false, 1},
        {"the wait is refused", 1, korsim::DropCallback, false, 0},
        {"the event occurs while the window's thread is busy", 1, fire, true, 0},
        {"200 events occur at once", 200, fire, false, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClearDeliveries();
        Deliver(SimDelivery::Refuse);
        sim.ClearLog();
        LoadWithWindow();
        std::vector<uint32_t> handles;
        for (size_t i = 0; i < c.waits; ++i) handles.push_back(OnUserNotification(8));
        for (uint32_t handle : handles) ASSERT_NE(0u, handle);
        ASSERT_TRUE(WaitsPending(c.waits));

        library.reset();
        EXPECT_FALSE(Unloaded()) << "the waits hold the library";
        for (uint32_t handle : handles) ASSERT_TRUE(c.end(sim, handle));
        for (int i = 0; c.busy && !Unloaded() && i < 1000; ++i) Sleep(10);
        ASSERT_TRUE(!c.busy || Unloaded()) << "the last completion did not unload the library";
        ASSERT_TRUE(PumpUntil([&] { return !IsWindow(window); })) << "window not closed";
        ASSERT_TRUE(PumpUntil(Unloaded));
        EXPECT_EQ(c.busy, ClassRegistered());
        EXPECT_LE(Deliveries().size(), c.mostCalls);
        PumpFor(50);

        // A new load starts afresh: the class registers again and callbacks arrive.
        Deliver(SimDelivery::Accept);
        LoadWithWindow();
        uint32_t again = OnUserNotification(9);
        ASSERT_TRUE(korsim::FireCallback(sim, again));
        ASSERT_TRUE(PumpUntil([] { return !Deliveries().empty() && Deliveries().back().context == 9; }));
        library.reset();
    }
}

// Registrations cancelled while their waits are with the driver: the driver ends those waits
// unaccepted and nothing of theirs is fetched or called, while the others are delivered; and
// no wait is left to hold the library.
TEST_F(CallbackTest, RegistrationsCancelledWhileTheirWaitsPend) {
    const uint32_t kRegistrations = 50;
    Deliver(SimDelivery::Refuse);
    LoadWithWindow();
    std::vector<uint32_t> handles;
    for (uint32_t i = 0; i < kRegistrations; ++i) handles.push_back(OnUserNotification(i));
    ASSERT_TRUE(WaitsPending(kRegistrations));
    for (uint32_t i = 0; i < kRegistrations; i += 2) {
        EXPECT_EQ(1, KOR_FN(*library, KorCancelCallback)(handles[i])) << "registration " << i;
    }
    for (uint32_t i = 1; i < kRegistrations; i += 2) ASSERT_TRUE(korsim::FireCallback(sim, handles[i]));
    ASSERT_TRUE(PumpUntil([&] { return Deliveries().size() == kRegistrations / 2; }));
    library.reset();
    ASSERT_TRUE(PumpUntil(Unloaded)) << "a cancelled wait still holds the library";
    std::set<uint32_t> contexts;
    for (const Delivery &delivery : Deliveries()) contexts.insert(delivery.context);
    for (uint32_t i = 0; i < kRegistrations; ++i) {
        SCOPED_TRACE(testing::Message() << "registration " << i);
        bool cancelled = i % 2 == 0;
        EXPECT_EQ(!cancelled, contexts.count(i) == 1);
        EXPECT_EQ(cancelled ? 0u : 2u, CountFor(sim.Requests(KOR_CMD_FETCH_CALLBACK), handles[i]));
        EXPECT_EQ(1u, CountFor(sim.Requests(KOR_CMD_RELEASE_CALLBACK), handles[i]));
    }
}

// KorTermInstance while waits are with the driver cancels them and lets their completions end
// before it returns: nothing is left to hold the library, which unloads at once. With the
// process's last handle closed, the driver releases its registrations: nothing more comes of
// them, no request and no callback.
TEST_F(CallbackTest, KorTermInstanceEndsTheWaitsWithTheDriver) {
    const uint32_t kRegistrations = 20;
    Deliver(SimDelivery::Refuse);
    LoadWithWindow();
    std::vector<uint32_t> handles;
    for (uint32_t i = 0; i < kRegistrations; ++i) handles.push_back(OnUserNotification(i));
    ASSERT_TRUE(WaitsPending(kRegistrations));
    sim.ClearLog();
    // From another thread, while this one takes the window's messages.
    std::atomic<bool> ended{false};
    std::thread term([&] {
        KOR_FN(*library, KorTermInstance)();
        ended = true;
    });
    GoOnOnlyIf(PumpUntil([&] { return ended.load(); }), "KorTermInstance still runs after 10 s");
    term.join();
    EXPECT_FALSE(IsWindow(window));
    library.reset();
    EXPECT_TRUE(Unloaded()) << "a wait still holds the library";
    EXPECT_TRUE(Eventually([&] { return sim.With([](korsim::SimWorld &w) { return w.registrations.empty(); }); }))
        << "the driver still holds registrations of a process without a handle";
    for (uint32_t handle : handles) EXPECT_FALSE(korsim::FireCallback(sim, handle));
    PumpFor(200);
    EXPECT_TRUE(sim.Log().empty()) << "requests after the instance's end";
    EXPECT_TRUE(Deliveries().empty());
}

// The usual way out: cancel, then FreeLibrary. The wait that the cancel ends holds the last
// reference, so the library is unloaded on a thread of the pool and cannot destroy this
// thread's window.
// The first KorInitCallbacks1 of the next load succeeds all the same, before this thread has
// taken a message, and callbacks reach the new window.
TEST_F(CallbackTest, InitRightAfterAReloadThatLeftTheWindowBehind) {
    Deliver(SimDelivery::Refuse);
    LoadWithWindow();
    HWND left = window;
    uint32_t handle = OnUserNotification(8);
    ASSERT_NE(0u, handle);
    ASSERT_TRUE(WaitsPending(1));
    // The driver answers the cancel at once and wakes the waiter a moment later, once the
    // application has let go of the library.
    korsim::Handler release = sim.Commands()[KOR_CMD_RELEASE_CALLBACK];
    sim.With([&](korsim::SimWorld &) {
        sim.Commands()[KOR_CMD_RELEASE_CALLBACK] = [](korsim::Simulator &, korsim::SimWorld &,
                                                      korsim::Call &) {
            return korsim::Reply::Accept;
        };
    });
    ASSERT_EQ(1, KOR_FN(*library, KorCancelCallback)(handle));
    library.reset();
    sim.With([&](korsim::SimWorld &) { sim.Commands()[KOR_CMD_RELEASE_CALLBACK] = release; });
    ASSERT_TRUE(korsim::DropCallback(sim, handle));
    for (int i = 0; i < 500 && GetModuleHandleA("RUREVOV.DLL") != nullptr; ++i) Sleep(10);
    ASSERT_EQ(nullptr, GetModuleHandleA("RUREVOV.DLL")) << "the wait's end did not unload it";
    ASSERT_TRUE(IsWindow(left)) << "this thread took no message, so the window is still there";

    Deliver(SimDelivery::Accept);
    Load();
    EXPECT_EQ(1, KOR_FN(*library, KorInitCallbacks1)(nullptr));
    window = CallbackWindow();
    ASSERT_NE(nullptr, window);
    EXPECT_FALSE(IsWindow(left));
    uint32_t again = OnUserNotification(9);
    ASSERT_TRUE(korsim::FireCallback(sim, again));
    ASSERT_TRUE(PumpUntil([] { return !Deliveries().empty(); }));
    EXPECT_EQ(9u, Deliveries().back().context);
}

// Eight threads call KorInitCallbacks1 at once, in fresh loads: none may hang, each is told that
// the class and the window exist, and there is one callback window among them.
namespace {

struct InitRace {
    decltype(&KorInitCallbacks1) init;
    HANDLE start;
    volatile LONG windows;
    volatile LONG succeeded;
};

BOOL CALLBACK CountCallbackWindow(HWND window, LPARAM count) {
    if (IsCallbackWindow(window)) ++*reinterpret_cast<int *>(count);
    return TRUE;
}

DWORD WINAPI InitRacer(LPVOID parameter) {
    auto &race = *static_cast<InitRace *>(parameter);
    if (WaitForSingleObject(race.start, 10000) != WAIT_OBJECT_0) return 1;
    if (race.init(nullptr) == 1) InterlockedIncrement(&race.succeeded);
    int windows = 0;
    EnumThreadWindows(GetCurrentThreadId(), CountCallbackWindow,
                      reinterpret_cast<LPARAM>(&windows));
    InterlockedExchangeAdd(&race.windows, windows);
    return 0;
}

}  // namespace

TEST_F(CallbackTest, EightThreadsInitAtOnce) {
    const int kThreads = 8, kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        Load();
        InitRace race = {KOR_FN(*library, KorInitCallbacks1),
                         CreateEventA(nullptr, TRUE, FALSE, nullptr), 0, 0};
        HANDLE threads[kThreads];
        for (HANDLE &thread : threads)
            thread = CreateThread(nullptr, 0, InitRacer, &race, 0, nullptr);
        SetEvent(race.start);
        GoOnOnlyIf(WaitForMultipleObjects(kThreads, threads, TRUE, 10000) == WAIT_OBJECT_0,
                   "round " + std::to_string(round) +
                       ": threads still inside KorInitCallbacks1 after 10 s");
        for (HANDLE thread : threads) CloseHandle(thread);
        CloseHandle(race.start);
        EXPECT_EQ(kThreads, race.succeeded) << "round " << round;
        EXPECT_EQ(1, race.windows) << "round " << round;
        library.reset();
        EXPECT_FALSE(ClassRegistered()) << "round " << round;
    }
}

// The library is unloaded while its window procedure runs a callback on this thread: the last
// wait's completion, which unloads it, must wait until this thread has left the library. The
// loader lock, held by a helper thread until the callback runs, keeps the unloading from
// starting earlier; delivery must not need it.
namespace {

HANDLE callbackEntered;
bool callbackPumps;

void KOR_CALL SlowCallback(uint32_t context) {
    SetEvent(callbackEntered);
    if (callbackPumps) {
        Pump([] { return false; }, 300);
    } else {
        Sleep(300);
    }
    RecordDelivery(context);
}

}  // namespace

TEST_F(CallbackTest, UnloadingWaitsForACallbackUnderWay) {
    using LockFn = LONG(NTAPI *)(ULONG, ULONG *, ULONG_PTR *);
    using UnlockFn = LONG(NTAPI *)(ULONG, ULONG_PTR);
    auto lock = reinterpret_cast<LockFn>(NtdllExport("LdrLockLoaderLock"));
    auto unlock = reinterpret_cast<UnlockFn>(NtdllExport("LdrUnlockLoaderLock"));
    ASSERT_TRUE(lock != nullptr && unlock != nullptr);
    callbackEntered = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    for (bool pumps : {false, true}) {
        SCOPED_TRACE(pumps ? "the callback takes messages" : "the callback blocks");
        callbackPumps = pumps;
        ResetEvent(callbackEntered);
        ClearDeliveries();
        Deliver(SimDelivery::Refuse);
        sim.ClearLog();
        LoadWithWindow();
        ASSERT_NE(0u, OnUserNotification(21, SlowCallback));
        ASSERT_TRUE(WaitsPending(1));
        library.reset();

        HANDLE locked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::thread holder([&] {
            ULONG_PTR cookie;
            lock(0, nullptr, &cookie);
            SetEvent(locked);
            WaitForSingleObject(callbackEntered, 10000);
            unlock(0, cookie);
        });
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(locked, 10000)) << "no loader lock";
        uint32_t handle = sim.With([](korsim::SimWorld &w) { return w.registrations.begin()->first; });
        ASSERT_TRUE(korsim::FireCallback(sim, handle));
        EXPECT_TRUE(PumpUntil([&] { return !Deliveries().empty() && !IsWindow(window); }));
        holder.join();
        CloseHandle(locked);
        ASSERT_TRUE(PumpUntil(Unloaded));
        EXPECT_FALSE(ClassRegistered());
        ASSERT_EQ(1u, Deliveries().size());
        EXPECT_EQ(21u, Deliveries()[0].context);
        EXPECT_EQ(1u, CountFor(sim.Requests(KOR_CMD_RELEASE_CALLBACK), handle))
            << "the window procedure finished with the library in place";
    }
    CloseHandle(callbackEntered);
}

// Accounts for the handles that the library makes through its imports: each one made must be
// closed again by the time the library is unloaded. (The process's own handle count is no
// measure under Wine, which reports 0, and the runtime opens handles of its own lazily.)
namespace {

struct {
    std::mutex lock;
    std::set<HANDLE> open;
    size_t made = 0;
} handles;

HANDLE Made(HANDLE handle) {
    std::lock_guard<std::mutex> guard(handles.lock);
    if (handle != nullptr) {
        handles.open.insert(handle);
        ++handles.made;
    }
    return handle;
}

HANDLE WINAPI CountedCreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL state,
                                  LPCSTR name) {
    return Made(CreateEventA(security, manual, state, name));
}

HANDLE WINAPI CountedCreateFileA(LPCSTR path, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE model) {
    HANDLE file = CreateFileA(path, access, share, security, disposition, flags, model);
    return file != INVALID_HANDLE_VALUE ? Made(file) : file;
}

BOOL WINAPI CountedCloseHandle(HANDLE handle) {
    {
        std::lock_guard<std::mutex> guard(handles.lock);
        handles.open.erase(handle);
    }
    return CloseHandle(handle);
}

void CountHandles(HMODULE library) {
    struct {
        const char *name;
        void *counted;
    } hooks[] = {
        {"CreateEventA", reinterpret_cast<void *>(&CountedCreateEventA)},
        {"CreateFileA", reinterpret_cast<void *>(&CountedCreateFileA)},
        {"CloseHandle", reinterpret_cast<void *>(&CountedCloseHandle)},
    };
    for (const auto &hook : hooks) {
        void **slot = ImportSlot(library, "KERNEL32.dll", hook.name);
        ASSERT_NE(nullptr, slot) << hook.name;
        Patch(slot, hook.counted);
    }
}

}  // namespace

// 32 registrations wait at once while 8 threads send 1,000 requests each; then every event
// fires. Each request must get its own answer and each callback run once, on this thread.
TEST_F(CallbackTest, ManyWaitersAndRequestsAtOnce) {
    const int kWaiters = 32, kThreads = 8, kRequests = 1000;
    auto nameOf = [](int thread, int n) { return "T" + std::to_string(thread) + "N" + std::to_string(n); };
    sim.With([&](korsim::SimWorld &world) {
        for (int t = 0; t < kThreads; ++t) {
            for (int n = 0; n < kRequests; ++n) world.formatCaps[nameOf(t, n)] = t * 100000 + n;
        }
    });

    // Runs the request threads while this thread runs its message loop; returns the elapsed
    // time in ms and counts the requests that failed or got another request's answer.
    auto requests = [&](int perThread, int &wrong) {
        auto formatCaps = KOR_FN(*library, KorGetFormatCaps);
        std::atomic<int> finished{0}, mismatches{0};
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int n = 0; n < perThread; ++n) {
                    uint32_t caps = 0;
                    if (formatCaps('D', nameOf(t, n).c_str(), &caps) != 1 ||
                        caps != static_cast<uint32_t>(t * 100000 + n)) {
                        ++mismatches;
                    }
                }
                ++finished;
            });
        }
        GoOnOnlyIf(PumpUntil([&] { return finished == kThreads; }, 120000),
                   "request threads still at work after 120 s");
        for (std::thread &thread : threads) thread.join();
        wrong = mismatches;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };

    // Registers `count` callbacks in waiter delivery, runs `meanwhile` while all of them wait,
    // then fires every event: each callback must run once, on this thread. Returns the time
    // from the events to the last callback in ms.
    auto waiters = [&](int count, const std::function<void()> &meanwhile) {
        ClearDeliveries();
        size_t waits = sim.Requests(KOR_CMD_WAIT_CALLBACK).size() + count;
        std::vector<uint32_t> registrations;
        for (int i = 0; i < count; ++i) registrations.push_back(OnUserNotification(1000 + i));
        for (uint32_t handle : registrations) EXPECT_NE(0u, handle);
        EXPECT_TRUE(WaitsPending(waits));
        EXPECT_EQ(static_cast<size_t>(count), WaitsInDriver(sim));
        EXPECT_LT(NewThreads(), static_cast<size_t>(count / 2)) << "a thread per registration";
        meanwhile();
        auto fired = std::chrono::steady_clock::now();
        for (uint32_t handle : registrations) EXPECT_TRUE(korsim::FireCallback(sim, handle));
        EXPECT_TRUE(PumpUntil([&] { return Deliveries().size() >= registrations.size(); }));
        double deliveredMs = std::chrono::duration<double, std::milli>(
                                 std::chrono::steady_clock::now() - fired)
                                 .count();
        PumpFor(100);
        std::set<uint32_t> contexts;
        for (const Delivery &delivery : Deliveries()) {
            EXPECT_TRUE(contexts.insert(delivery.context).second) << "called twice: " << delivery.context;
            EXPECT_EQ(GetCurrentThreadId(), delivery.thread);
        }
        EXPECT_EQ(static_cast<size_t>(count), contexts.size());
        EXPECT_TRUE(sim.With([](korsim::SimWorld &world) { return world.registrations.empty(); }));
        return deliveredMs;
    };

    int wrong = 0;
    Deliver(SimDelivery::Refuse);
    LoadWithWindow();
    CountHandles(library->Module());
    double idleMs = requests(kRequests, wrong);
    EXPECT_EQ(0, wrong);
    double busyMs = 0;
    double deliveredMs = waiters(kWaiters, [&] { busyMs = requests(kRequests, wrong); });
    EXPECT_EQ(0, wrong) << "requests disturbed by the pending waits";

    library.reset();
    EXPECT_EQ(0u, handles.open.size()) << "handles of the library left open after its unloading";
    std::printf("[ figures  ] %d x %d requests: %.0f ms with no wait pending, %.0f ms with %d "
                "(ratio %.2f); %d callbacks delivered %.0f ms after their events; %zu handles "
                "made by the library, %zu left open\n",
                kThreads, kRequests, idleMs, busyMs, kWaiters, busyMs / idleMs, kWaiters,
                deliveredMs, handles.made, handles.open.size());
}

namespace {

DWORD WINAPI ApplicationThread(LPVOID) { return 7; }

}  // namespace

// Far more registrations wait at once than a process could hold threads (under Wine some 600
// in a 32-bit process of a 64-bit prefix, some 5,000 in a 64-bit one): no thread is made for
// them, the application can still start threads of its own, and then every callback runs once.
TEST_F(CallbackTest, ManyWaitersLeaveRoomForTheApplicationsThreads) {
    const size_t kWaiters = 20000, kApplicationThreads = 16, kMostThreads = 32;
    Deliver(SimDelivery::Refuse);
    LoadWithWindow();
    auto start = std::chrono::steady_clock::now();
    auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<uint32_t> handles;
    for (size_t i = 0; i < kWaiters; ++i) {
        uint32_t handle = OnUserNotification(static_cast<uint32_t>(i));
        ASSERT_NE(0u, handle) << "registration " << i << " refused";
        handles.push_back(handle);
    }
    ASSERT_TRUE(PumpUntil([&] { return WaitsInDriver(sim) == kWaiters; }, 300000))
        << WaitsInDriver(sim) << " waits reached the driver";
    double registered = seconds();
    size_t threads = ProcessThreads().size();
    EXPECT_LE(NewThreads(), kMostThreads) << "threads made for the waits";

    HANDLE started[kApplicationThreads];
    for (HANDLE &thread : started) {
        thread = CreateThread(nullptr, 0, ApplicationThread, nullptr, 0, nullptr);
        ASSERT_NE(nullptr, thread) << "an application's thread: error " << GetLastError();
    }
    GoOnOnlyIf(WaitForMultipleObjects(kApplicationThreads, started, TRUE, 30000) == WAIT_OBJECT_0,
               "the application's threads did not end within 30 s");
    for (HANDLE thread : started) {
        DWORD exitCode = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
        EXPECT_EQ(7u, exitCode);
        CloseHandle(thread);
    }

    start = std::chrono::steady_clock::now();
    for (uint32_t handle : handles) ASSERT_TRUE(korsim::FireCallback(sim, handle));
    ASSERT_TRUE(PumpUntil([&] { return Deliveries().size() >= kWaiters; }, 300000))
        << Deliveries().size() << " callbacks";
    std::set<uint32_t> contexts;
    for (const Delivery &delivery : Deliveries()) contexts.insert(delivery.context);
    EXPECT_EQ(kWaiters, Deliveries().size());
    EXPECT_EQ(kWaiters, contexts.size());
    std::printf("[ figures  ] %zu registrations waiting %.1f s after the first, with %zu threads "
                "in the process; their callbacks %.1f s after the events\n",
                kWaiters, registered, threads, seconds());
}

namespace {

// Milliseconds from a child's call of ExitProcess to its end, with registrations waiting in
// waiter delivery. With the callback window, the window's thread is inside a callback that
// never returns; without it, that thread waits. Negative when a step failed (the failure says
// which).
double ExitTime(bool window, size_t registrations) {
    std::string name = "kor-exit-" + std::to_string(GetCurrentProcessId());
    HANDLE events[4];
    const char *suffixes[] = {"-ready", "-busy", "-go", "-exiting"};
    for (int i = 0; i < 4; ++i) events[i] = CreateEventA(nullptr, TRUE, FALSE, (name + suffixes[i]).c_str());
    HANDLE ready = events[0], busy = events[1], go = events[2], exiting = events[3];
    double ms = -1;
    ServedRun run;
    run.commandLine = "\"" + ProgramFolder() + "exit_beside_window.exe\" " +
                      (window ? "WINDOW " : "PLAIN ") + std::to_string(registrations) + " " + name;
    run.world = [](korsim::SimWorld &world) { world.directDelivery = SimDelivery::Refuse; };
    run.during = [&](korsim::Simulator &sim, Process &process) {
        HANDLE readyOrEnded[] = {ready, process.Handle()};
        ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, readyOrEnded, FALSE, 30000))
            << "the child did not register its callbacks";
        ASSERT_TRUE(Eventually([&] { return WaitsInDriver(sim) == registrations; }))
            << WaitsInDriver(sim) << " of " << registrations << " waits reached the driver";
        if (window) {
            uint32_t first = sim.With([](korsim::SimWorld &w) { return w.registrations.begin()->first; });
            ASSERT_TRUE(korsim::FireCallback(sim, first));
            ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(busy, 30000)) << "no callback";
        }
        SetEvent(go);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(exiting, 30000)) << "no ExitProcess";
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.Handle(), 30000))
            << "the child did not end within 30 s of its ExitProcess";
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
    };
    Outcome outcome = RunServed(run);
    EXPECT_EQ(0u, outcome.code) << outcome.err;
    for (HANDLE event : events) CloseHandle(event);
    return ms;
}

}  // namespace

// At process exit the library releases nothing and waits for nothing: a process that ends from
// another thread than its callback window's, while that thread is inside a callback and
// registrations wait, ends as soon as the same process without the window. Paired rounds, the
// fastest of each side compared, with a margin well below the second that tearing the window
// down from another thread may wait for a thread that does not take its messages.
TEST(CallbackExitTest, AProcessEndsAsSoonWithItsCallbackWindowAsWithout) {
    const size_t kRegistrations = 8;
    const double kMarginMs = 400;
    double withWindow = 1e9, without = 1e9;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        for (bool window : {round % 2 == 0, round % 2 != 0}) {
            double ms = ExitTime(window, kRegistrations);
            ASSERT_GE(ms, 0);
            double &fastest = window ? withWindow : without;
            fastest = std::min(fastest, ms);
        }
    }
    std::printf("[ figures  ] the end of the process after ExitProcess: %.0f ms with the callback "
                "window, %.0f ms without\n", withWindow, without);
    EXPECT_LT(withWindow, without + kMarginMs);
}
