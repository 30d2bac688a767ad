// The process instance and the transport: version exchange, the acceptance rule of a request,
// instance life, and requests of several threads on the one overlapped handle.
#include <atomic>
#include <thread>

#include "bounded_wait.h"
#include "harness.h"

using korsim::Fault;

TEST(NoDriver, LoadSucceedsAndEveryQueryFailsWithoutWritingOutputs) {
    Library library;  // no simulator serves this process, so "\\.\VUVORER" does not open
    ASSERT_TRUE(library.Loaded());
    EXPECT_EQ(1, KOR_FN(library, KorInitInstance)());
    uint32_t flags = 0xAAAAAAAA, value = 0xBBBBBBBB;
    EXPECT_EQ(0, KOR_FN(library, KorGetDriveStatus)('D', &flags, nullptr, nullptr, &value));
    EXPECT_EQ(0xAAAAAAAAu, flags);
    EXPECT_EQ(0xBBBBBBBBu, value);
    EXPECT_EQ(0, KOR_FN(library, KorSetMediaInfo)('D', "LABEL"));
}

class ChannelTest : public DriverTest {};

TEST_F(ChannelTest, VersionExchangeAcceptsOnlyTwelveInFourBytes) {
    struct Case {
        uint32_t value, length;
        bool fails, accepted;
    } cases[] = {
        {12, 4, false, true},
        {11, 4, false, false},
        {13, 4, false, false},
        {12, 2, false, false},
        {12, 0, false, false},
        {12, 4, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.value << " in " << c.length
                                        << " bytes" << (c.fails ? ", call fails" : ""));
        sim.ScriptVersion(c.value, c.length, c.fails);
        sim.ClearLog();
        Load();
        EXPECT_EQ(1u, sim.VersionExchanges());
        EXPECT_EQ(1, KOR_FN(*library, KorInitInstance)());
        EXPECT_EQ(c.accepted ? 1 : 0, KOR_FN(*library, KorPnpDevice)('D'));
        EXPECT_EQ(c.accepted ? 1u : 0u, sim.Requests().size());
        library.reset();
    }
}

TEST_F(ChannelTest, InitInstanceKeepsTheInstanceAndTermThenInitOpensTheDeviceAnew) {
    Load();
    auto init = KOR_FN(*library, KorInitInstance);
    auto term = KOR_FN(*library, KorTermInstance);
    auto pnp = KOR_FN(*library, KorPnpDevice);
    EXPECT_EQ(1, init());
    EXPECT_EQ(1u, sim.VersionExchanges());
    term();
    term();  // no instance: nothing happens
    EXPECT_EQ(0, pnp('D'));
    EXPECT_TRUE(sim.Requests().empty());
    EXPECT_EQ(1, init());
    EXPECT_EQ(2u, sim.VersionExchanges());
    EXPECT_EQ(1, pnp('D'));
}

TEST_F(ChannelTest, AnAnswerIsAcceptedOnlyWhenWholeAndWithANonZeroStatusByte) {
    struct Case {
        const char *what;
        Fault fault;
        int result;
        bool written;
    } cases[] = {
        {"status byte 0xFF", {Fault::Kind::StatusByte, -1}, -1, true},
        {"status byte 0x7F", {Fault::Kind::StatusByte, 0x7F}, 0x7F, true},
        {"127 bytes", {Fault::Kind::ShortAnswer, 1, 127}, 1, false},
        {"no bytes", {Fault::Kind::ShortAnswer, 1, 0}, 0, false},
        {"status byte 0", {Fault::Kind::StatusByte, 0}, 0, false},
        {"refused", {Fault::Kind::Refuse}, 0, false},
        {"call fails", {Fault::Kind::CallFails}, 0, false},
    };
    sim.With([](korsim::SimWorld &world) { world['D'].driveCaps = 0x1234; });
    Load();
    auto caps = KOR_FN(*library, KorGetDriveCaps);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim.Script(KOR_CMD_DRIVE_CAPS, c.fault, 1);
        uint32_t out = 0xCCCCCCCC;
        EXPECT_EQ(c.result, caps('D', &out));
        EXPECT_EQ(c.written ? 0x1234u : 0xCCCCCCCCu, out);
    }
}

// Requests that stay pending in the driver must not hold up, or be completed by, the requests
// that other threads send meanwhile on the same handle. More are pending than the library keeps
// reusable events for, so both ways of getting an event are exercised.
TEST_F(ChannelTest, PendingRequestsDoNotDisturbOtherThreadsRequests) {
    const int kPending = 70;
    std::vector<uint32_t> pendingTags;
    sim.Commands()[KOR_CMD_DRIVE_CAPS] = [&](korsim::Simulator &, korsim::SimWorld &,
                                             korsim::Call &call) {
        uint16_t drive = kor::GetAt<uint16_t>(call.request, 16);
        if (drive < 0x100) {
            kor::PutAt<uint32_t>(call.request, 16, 0x10 + drive);
            return korsim::Reply::Accept;
        }
        pendingTags.push_back(call.tag);  // under the simulator's lock
        return korsim::Reply::Defer;
    };
    Load();
    auto caps = KOR_FN(*library, KorGetDriveCaps);
    std::vector<uint32_t> pendingCaps(kPending);
    std::vector<int> pendingResults(kPending, -1);
    std::vector<std::thread> pending;
    for (int i = 0; i < kPending; ++i) {
        pending.emplace_back([&, i] { pendingResults[i] = caps(0x100 + i, &pendingCaps[i]); });
    }
    ASSERT_TRUE(Eventually([&] {
        return sim.With([&](korsim::SimWorld &) { return pendingTags.size(); }) == size_t(kPending);
    })) << "the driver did not receive every request to hold";

    std::vector<std::thread> others;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        others.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                int drive = 'D' + (t + i) % 3;
                uint32_t out = 0;
                if (caps(drive, &out) != 1 || out != 0x10u + drive) ++wrong;
            }
        });
    }
    JoinWithin(others, 30000, "a thread whose requests the driver answers");
    EXPECT_EQ(0, wrong.load());

    // Each pending request gets the answer meant for it: the drive it asked for, echoed back.
    std::vector<KorRequest> pendingRequests;
    for (const KorRequest &request : sim.Requests(KOR_CMD_DRIVE_CAPS)) {
        if (kor::GetAt<uint16_t>(request, 16) >= 0x100) pendingRequests.push_back(request);
    }
    ASSERT_EQ(size_t(kPending), pendingRequests.size());
    for (int i = 0; i < kPending; ++i) {
        KorRequest answer = {};
        kor::PutAt<uint32_t>(answer, 16, 0xFE00u + kor::GetAt<uint16_t>(pendingRequests[i], 16));
        ASSERT_TRUE(sim.Complete(pendingTags[i], answer, true));
    }
    JoinWithin(pending, 30000, "a thread whose held request the driver answered");
    for (int i = 0; i < kPending; ++i) {
        EXPECT_EQ(1, pendingResults[i]);
        EXPECT_EQ(0xFE00u + 0x100 + i, pendingCaps[i]);
    }
}

// Stopping the simulator completes what it left pending, so a caller never hangs.
TEST_F(ChannelTest, ARequestPendingWhenTheDriverGoesAwayFails) {
    std::atomic<bool> pended{false};
    sim.Commands()[KOR_CMD_DRIVE_CAPS] = [&](korsim::Simulator &, korsim::SimWorld &,
                                             korsim::Call &) {
        pended = true;
        return korsim::Reply::Defer;
    };
    Load();
    int result = -5;
    uint32_t out = 7;
    std::thread caller([&] { result = KOR_FN(*library, KorGetDriveCaps)('D', &out); });
    ASSERT_TRUE(Eventually([&] { return pended.load(); })) << "the request did not reach the driver";
    sim.Stop();
    JoinWithin(caller, 10000, "a request pending when the driver went away");
    EXPECT_EQ(0, result);
    EXPECT_EQ(7u, out);
}
