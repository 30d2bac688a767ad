// The C++ layer against the simulated driver: owners that release what they hold, callables
// that run once and are destroyed, queries whose texts come back whole, and the requests that
// setters and switches send. This program links the library through its import library, as an
// application of the layer does, so the library loads before a simulator serves it: each test
// starts the process instance anew once one does. Its folder is the library's installation
// folder, with the command program's stand-in in RIX (tests/CMakeLists.txt).
#include <functional>
#include <memory>

#include "harness.h"
#include "rcf.h"
#include "rurevov.hpp"
#include "temp_folder.h"

namespace {

// The handles that the driver received releases for, in order.
std::vector<uint32_t> Released(korsim::Simulator &sim, int command) {
    std::vector<uint32_t> handles;
    for (const KorRequest &request : sim.Requests(command))
        handles.push_back(kor::GetAt<uint32_t>(request, 16));
    return handles;
}

class LayerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Start()) << "the relay driver does not serve";
        sim.With([](korsim::SimWorld &world) {
            for (char letter : {'D', 'E', 'F'}) world[letter].present = true;
        });
        KorTermInstance();
        ASSERT_EQ(1, KorInitInstance());
        ASSERT_TRUE(rurevov::GetDriveStatus('E')) << "the library does not reach the simulator";
        sim.ClearLog();
    }

    void TearDown() override {
        KorTermInstance();
        sim.Stop();
    }

    template <typename F> bool PumpUntil(F done) { return Pump(done, 10000); }

    korsim::Simulator sim;
};

}  // namespace

TEST_F(LayerTest, AnOperationOwnerReleasesItsHandleOnceWhenItGoesOutOfScope) {
    uint32_t first, second, detached;
    {
        rurevov::Operation owner = rurevov::StartOperation('E', 0, 5, 0);
        first = owner.Handle();
        ASSERT_NE(0u, first);
        rurevov::Operation moved = std::move(owner);
        EXPECT_FALSE(owner);
        EXPECT_TRUE(Released(sim, KOR_CMD_FREE_OP).empty());
        // Taking over another handle releases the one held.
        moved = rurevov::StartOperation('F', 0, 5, 0);
        second = moved.Handle();
        EXPECT_EQ(std::vector<uint32_t>{first}, Released(sim, KOR_CMD_FREE_OP));
        rurevov::Operation kept = rurevov::StartOperation('D', 0, 5, 0);
        detached = kept.Detach();
    }
    EXPECT_EQ((std::vector<uint32_t>{first, second}), Released(sim, KOR_CMD_FREE_OP));
    EXPECT_EQ(1, KorFreeOpHandle(detached));

    sim.ClearLog();
    {
        rurevov::Operation released = rurevov::StartOperation('E', 0, 5, 0);
        uint32_t handle = released.Handle();
        EXPECT_TRUE(released.Release());
        EXPECT_FALSE(released);
        EXPECT_EQ(std::vector<uint32_t>{handle}, Released(sim, KOR_CMD_FREE_OP));
        sim.Script(KOR_CMD_START_OP, {korsim::Fault::Kind::Refuse});
        rurevov::Operation refused = rurevov::StartOperation('E', 0, 5, 0);
        EXPECT_FALSE(refused);
        EXPECT_FALSE(refused.Status());
    }
    EXPECT_EQ(1u, Released(sim, KOR_CMD_FREE_OP).size()) << "an owner released twice, or nothing";
}

TEST_F(LayerTest, ARegistrationOwnerCancelsWhenItGoesOutOfScopeAndItsCallableNeverRuns) {
    ASSERT_TRUE(rurevov::InitCallbacks());
    auto token = std::make_shared<int>(0);
    int calls = 0;
    uint32_t handle;
    {
        rurevov::Registration owner =
            rurevov::OnUserNotification([token, &calls] { ++calls; });
        handle = owner.Handle();
        ASSERT_NE(0u, handle);
        // The event's message is already posted when the owner cancels.
        ASSERT_TRUE(korsim::FireCallback(sim, handle));
    }
    EXPECT_EQ(std::vector<uint32_t>{handle}, Released(sim, KOR_CMD_RELEASE_CALLBACK));
    EXPECT_EQ(1, token.use_count()) << "the cancelled callable was not destroyed";
    Pump([] { return false; }, 200);
    EXPECT_EQ(0, calls);
    EXPECT_EQ(1u, Released(sim, KOR_CMD_RELEASE_CALLBACK).size());
}

TEST_F(LayerTest, ACallableRunsOnceOnTheCallbackThreadAndIsDestroyedAfter) {
    ASSERT_TRUE(rurevov::InitCallbacks());
    auto token = std::make_shared<int>(0);
    std::vector<DWORD> threads;
    rurevov::Registration owner = rurevov::OnDriveStatusChange(
        'E', rurevov::DriveStatus{}, rurevov::DriveStatusFilter{},
        [token, &threads] { threads.push_back(GetCurrentThreadId()); });
    uint32_t handle = owner.Handle();
    ASSERT_NE(0u, handle);
    ASSERT_TRUE(korsim::FireCallback(sim, handle));
    ASSERT_TRUE(PumpUntil([&] { return !threads.empty(); }));
    EXPECT_EQ(std::vector<DWORD>{GetCurrentThreadId()}, threads);
    EXPECT_EQ(1, token.use_count()) << "the callable outlives its one event";
    // The library released the registration after the call; the owner has nothing to cancel.
    EXPECT_EQ(std::vector<uint32_t>{handle}, Released(sim, KOR_CMD_RELEASE_CALLBACK));
    EXPECT_FALSE(owner.Cancel());
    EXPECT_EQ(1u, Released(sim, KOR_CMD_RELEASE_CALLBACK).size());
}

// The design's pattern for a stream of events: the callable registers again for the next one.
TEST_F(LayerTest, ACallableRegistersAgainForTheNextEvent) {
    ASSERT_TRUE(rurevov::InitCallbacks());
    struct Watcher {
        rurevov::Registration next;
        int events = 0;
        void Watch() {
            next = rurevov::OnUserNotification([this] {
                ++events;
                Watch();
            });
        }
    } watcher;
    watcher.Watch();
    for (int event = 1; event <= 3; ++event) {
        ASSERT_TRUE(korsim::FireCallback(sim, watcher.next.Handle()));
        ASSERT_TRUE(PumpUntil([&] { return watcher.events == event; }));
    }
    uint32_t last = watcher.next.Handle();
    watcher.next = rurevov::Registration();
    std::vector<uint32_t> releases = Released(sim, KOR_CMD_RELEASE_CALLBACK);
    ASSERT_EQ(4u, releases.size());  // three by the library after each call, the last cancelled
    EXPECT_EQ(last, releases.back());
}

TEST_F(LayerTest, QueriesGiveWholeTextsAndNothingOnFailure) {
    std::string label(79, 'L'), format(27, 'F'), longFormat(111, 'N'), make(63, 'M'),
        model(63, 'm'), longDefault(100, 'd');
    sim.With([&](korsim::SimWorld &world) {
        korsim::SimDrive &e = world['E'];
        e.mediaLabel = label;
        e.formatName = format;
        e.mediaValue = 7;
        e.configStrings["MakeName"] = make;
        e.configStrings["ModelName"] = model;
        world['F'].formatName = longFormat;
    });
    std::optional<rurevov::MediaInfo> info = rurevov::GetMediaInfo('E');
    ASSERT_TRUE(info);
    EXPECT_EQ(label, info->label);
    EXPECT_EQ(format, info->formatName);
    EXPECT_EQ(7u, info->value);
    EXPECT_EQ(std::optional<std::string>(longFormat), rurevov::GetFormatName('F'));
    EXPECT_EQ(make + " " + model, rurevov::GetDriveName('E'));
    EXPECT_EQ(make, rurevov::GetConfigString('E', "MakeName", longDefault));
    EXPECT_EQ(longDefault, rurevov::GetConfigString('E', "Missing", longDefault));

    sim.Script(KOR_CMD_GET_MEDIA_INFO, {korsim::Fault::Kind::Refuse});
    sim.Script(KOR_CMD_DRIVE_STATUS, {korsim::Fault::Kind::Refuse});
    EXPECT_FALSE(rurevov::GetMediaInfo('E'));
    EXPECT_FALSE(rurevov::GetDriveStatus('E'));
    EXPECT_FALSE(rurevov::GetDriveClientFolder('E'));
}

TEST_F(LayerTest, SettersAndSwitchesSendTheirRequestAndGiveTheVerdict) {
    using kor::PutAt;
    sim.With([](korsim::SimWorld &world) {
        world['E'].properties["Speed"] = 0x12345678;
        world['E'].configValues["Retries"] = 5;
    });
    const std::string label100(100, 'L'), key50(50, 'K'), text70(70, 'T');
    auto drive = [](KorRequest &r) { PutAt<uint16_t>(r, 16, 'E'); };
    struct Case {
        const char *what;
        std::function<uint32_t()> call;
        KorRequest expected;
        // The result when the driver accepts and when it refuses: a verdict unless given.
        uint32_t accepted = 1, refused = 0;
    } cases[] = {
        {"plug-and-play notice", [] { return rurevov::PnpDevice('E'); }, Packet(67, drive)},
        {"medium label, 100 characters keep 79",
         [&] { return rurevov::SetMediaLabel('E', label100); },
         Packet(14, [&](KorRequest &r) { drive(r); PutText(r, 20, label100.substr(0, 79)); })},
        {"auto-mount off", [] { return rurevov::SetAutoMount('E', false); }, Packet(20, drive)},
        {"auto-mount on", [] { return rurevov::SetAutoMount('E', true); }, Packet(21, drive)},
        {"auto-mount abort", [] { return rurevov::AbortAutoMount('E'); }, Packet(22, drive)},
        {"auto-rewind off", [] { return rurevov::SetAutoRewind('E', false); }, Packet(23, drive)},
        {"auto-rewind on", [] { return rurevov::SetAutoRewind('E', true); }, Packet(24, drive)},
        {"auto-flush off", [] { return rurevov::SetAutoFlush('E', false); }, Packet(25, drive)},
        {"auto-flush on", [] { return rurevov::SetAutoFlush('E', true); }, Packet(26, drive)},
        {"get property", [] { return rurevov::GetProperty('E', "Speed"); },
         Packet(40, [&](KorRequest &r) { drive(r); PutText(r, 18, "Speed"); }), 0x12345678, 0},
        {"set property, 50 characters keep 39",
         [&] { return rurevov::SetProperty('E', key50, 0xA1B2C3D4); },
         Packet(41, [&](KorRequest &r) {
             drive(r);
             PutAt<uint32_t>(r, 20, 0xA1B2C3D4);
             PutText(r, 24, key50.substr(0, 39));
         })},
        {"set config string, 50 and 70 characters keep 39 and 63",
         [&] { return rurevov::SetConfigString('E', key50, text70); },
         Packet(43, [&](KorRequest &r) {
             drive(r);
             PutText(r, 20, key50.substr(0, 39));
             PutText(r, 60, text70.substr(0, 63));
         })},
        {"get config value, the default travels",
         [] { return rurevov::GetConfigValue('E', "Retries", 0x55AA); },
         Packet(44, [&](KorRequest &r) {
             drive(r);
             PutAt<uint32_t>(r, 20, 0x55AA);
             PutText(r, 24, "Retries");
         }),
         5, 0x55AA},
        {"set config value", [] { return rurevov::SetConfigValue('E', "Retries", 9); },
         Packet(45, [&](KorRequest &r) {
             drive(r);
             PutAt<uint32_t>(r, 20, 9);
             PutText(r, 24, "Retries");
         })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim.ClearLog();
        EXPECT_EQ(c.accepted, c.call());
        std::vector<KorRequest> sent = sim.Requests();
        ASSERT_EQ(1u, sent.size());
        EXPECT_TRUE(SamePacket(c.expected, sent[0]));
        sim.Script(c.expected.command, {korsim::Fault::Kind::Refuse});
        EXPECT_EQ(c.refused, c.call());
    }
    sim.With([&](korsim::SimWorld &world) {
        EXPECT_EQ(label100.substr(0, 79), world['E'].mediaLabel);
        EXPECT_EQ(text70.substr(0, 63), world['E'].configStrings[key50.substr(0, 39)]);
    });
}

// The library's installation folder is this program's: its RIX holds the INI file that lists
// the client folders, and the command program's stand-in, which records its command line.
class LayerInstallationTest : public LayerTest {
protected:
    void TearDown() override {
        DeleteFileA(ini.c_str());
        DeleteFileA(recorded.c_str());
        LayerTest::TearDown();
    }

    // A client folder of the given name whose profile holds the fence keys in `profile`.
    std::string ClientFolder(const std::string &name, const std::string &profile) {
        std::string folder = temp.Path() + name;
        EXPECT_TRUE(MakeFolder(folder));
        EXPECT_TRUE(
            WriteScrambledProfile((folder + "\\" KOR_PROFILE_FILE).c_str(), "[Rix]\r\n" + profile));
        return folder;
    }

    TempFolder temp{"kor-layer"};
    const std::string ini = ProgramFolder() + KOR_INI_FILE;
    const std::string recorded = ProgramFolder() + "RIX\\command.txt";
};

TEST_F(LayerInstallationTest, FenceClientFolderAndIniFileName) {
    sim.With([](korsim::SimWorld &world) {
        world['E'].configStrings["DeviceDesc"] = "Tape Unit 4";
        world['D'].configStrings["DeviceDesc"] = "Disk Cartridge";
    });
    std::string other = ClientFolder("other", "DeviceFence1=Disk*\r\n");
    // A folder longer than any buffer of the library's other texts comes back whole.
    std::string tape = ClientFolder(std::string(200, 't'), "DeviceFence1=*,-Disk*\r\n");
    ASSERT_TRUE(WriteBytes(ini, "[ClientFolders]\r\n" + other + "=\r\n" + tape + "=\r\n"));

    EXPECT_EQ(ini, rurevov::GetIniFileName());
    EXPECT_FALSE(rurevov::CheckDriveDeviceFence('E', other + "\\" KOR_PROFILE_FILE));
    EXPECT_TRUE(rurevov::CheckDriveDeviceFence('E', tape + "\\" KOR_PROFILE_FILE));
    EXPECT_FALSE(rurevov::CheckDriveDeviceFence('E', temp.Path() + "missing.rcf"));
    EXPECT_EQ(std::optional<std::string>(tape), rurevov::GetDriveClientFolder('E'));
    EXPECT_EQ(std::optional<std::string>(other), rurevov::GetDriveClientFolder('D'));
    EXPECT_EQ(std::nullopt, rurevov::GetDriveClientFolder('F'));  // no name, no fence
}

TEST_F(LayerInstallationTest, CommandStartsTheProgramAndLeavesTheCallersText) {
    const std::string arguments = "status e:";
    ASSERT_TRUE(rurevov::Command(arguments));
    EXPECT_EQ("status e:", arguments);
    // The launch does not wait for the program, so the test waits for its record.
    std::string line;
    for (int i = 0; i < 200 && !ReadBytes(recorded, line); ++i) Sleep(50);
    EXPECT_EQ("\"" + ProgramFolder() + KOR_COMMAND_PROGRAM "\" STATUS E:", line);
}
