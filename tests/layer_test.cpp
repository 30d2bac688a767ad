// The C++ layer against the simulated driver: owners that release what they hold, callables
// that run once and are destroyed, and queries whose texts come back whole. This program links
// the library through its import library, as an application of the layer does, so the library
// loads before a simulator serves it: each test starts the process instance anew once one does.
#include <memory>

#include "harness.h"
#include "rurevov.hpp"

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
