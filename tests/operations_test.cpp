// Asynchronous operations: the start request and its fan-out to the other present drives,
// status in its two forms, abort and release.
#include <cstring>
#include <map>
#include <string>

#include "harness.h"

using korsim::Fault;
using kor::GetAt;
using kor::PutAt;

namespace {

// Packets for commands 5, 6 and 7 carry just the operation handle, so the fixture wraps the
// simulator's start handler and notes which drive each accepted handle belongs to. Trace() uses
// that map to turn the request log into one line that shows order as well as content.
class OperationsTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // The drive of every operation started, which the driver forgets on its release.
        sim.With([&](korsim::SimWorld &) {
            // The handler is copied out before its slot is overwritten; the wrapper needs the copy
            // to do the real start.
            korsim::Handler start = sim.Commands()[KOR_CMD_START_OP];
            sim.Commands()[KOR_CMD_START_OP] = [this, start](korsim::Simulator &s, korsim::SimWorld &w,
                                                             korsim::Call &call) {
                // Read before the handler runs: an accepted start answers in the same buffer, and
                // its 32-bit handle overwrites the drive at offset 16.
                uint16_t drive = GetAt<uint16_t>(call.request, 16);
                korsim::Reply reply = start(s, w, call);
                if (reply == korsim::Reply::Accept) drives[GetAt<uint32_t>(call.request, 16)] = drive;
                return reply;
            };
        });
        Load();
    }

    // The requests received, one word each: the command and the drive it concerns, which
    // for 5, 6 and 7 is the drive of the operation the handle names ("68E 1D 5D 7D").
    std::string Trace() {
        std::vector<KorRequest> requests = sim.Requests();
        // The start handler fills the map under the simulator's lock, so it is read under that
        // lock too.
        return sim.With([&](korsim::SimWorld &) {
            std::string trace;
            for (const KorRequest &r : requests) {
                uint16_t drive = GetAt<uint16_t>(r, 16);
                if (r.command >= KOR_CMD_OP_STATUS && r.command <= KOR_CMD_FREE_OP) {
                    // Entries stay after a release, so a finished fan-out can still be traced. A
                    // handle that no accepted start returned shows as '?'.
                    auto started = drives.find(GetAt<uint32_t>(r, 16));
                    drive = started != drives.end() ? started->second : '?';
                }
                trace += (trace.empty() ? "" : " ") + std::to_string(r.command) + static_cast<char>(drive);
            }
            return trace;
        });
    }

    // Copies the record under the lock. at() throws for a handle the simulator does not hold, so a
    // released operation cannot pass as a default one.
    korsim::SimOperation Operation(uint32_t opHandle) {
        return sim.With([&](korsim::SimWorld &world) { return world.operations.at(opHandle); });
    }

    // The type decides what a call adds to the log: 1, the default, fans out while option bit 0 is
    // clear, and 3 sends a single start.
    uint32_t StartOn(int drive, int opType = 1, int options = 0) {
        return KOR_FN(*library, KorStartAsyncOpEx)(drive, 0x11, opType, options, "FMT", "LABEL", 5, 6);
    }

    std::map<uint32_t, uint16_t> drives;  // by operation handle, under the simulator's lock
};

// The presence tests of the letters from G to Z, none of them present.
std::string AbsentFromG() {
    std::string trace;
    // Each word brings its own leading blank, so the result can be joined straight after "68F": "
    // 1G 1H" and so on to " 1Z".
    for (char letter = 'G'; letter <= 'Z'; ++letter) trace += std::string(" 1") + letter;
    return trace;
}

}  // namespace

TEST_F(OperationsTest, StartSendsItsFieldsCutToTheirSizes) {
    const std::string format20 = "ABCDEFGHIJKLMNOPQRST", label60(60, 'L');
    struct Case {
        const char *what;
        std::function<uint32_t(const Library &)> call;
        KorRequest expected;
    } cases[] = {
        {"every field",
         [&](const Library &l) {
             return KOR_FN(l, KorStartAsyncOpEx)('E', 0xA1B2C3D4, 7, 0x1234, format20.c_str(), label60.c_str(),
                                                 0x01020304, 0xF0E0D0C0);
         },
         Packet(68, [&](KorRequest &r) {
             PutAt<uint16_t>(r, 16, 'E');
             PutAt<uint16_t>(r, 18, 7);
             PutAt<uint32_t>(r, 20, 0xA1B2C3D4);
             PutAt<uint16_t>(r, 24, 0x1234);
             // Offsets 28 and 44 leave 16 bytes for the first text, so 15 of its 20 characters
             // stay; the second keeps 49 of its 60.
             PutText(r, 28, format20.substr(0, 15));
             PutText(r, 44, label60.substr(0, 49));
             PutAt<uint32_t>(r, 96, 0x01020304);
             PutAt<uint32_t>(r, 100, 0xF0E0D0C0);
         })},
        {"null texts, no extra values, low 16 bits of type and options",
         [](const Library &l) { return KOR_FN(l, KorStartAsyncOp)(0x10045, 9, 0x70004, 0x7FFFE, nullptr, nullptr); },
         Packet(68, [](KorRequest &r) {
             // 0x10045 is cut to 0x45, which is 'E', 0x70004 to type 4 and 0x7FFFE to options
             // 0xFFFE.
             PutAt<uint16_t>(r, 16, 'E');
             PutAt<uint16_t>(r, 18, 4);
             PutAt<uint32_t>(r, 20, 9);
             PutAt<uint16_t>(r, 24, 0xFFFE);
         })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim.ClearLog();
        uint32_t opHandle = c.call(*library);
        EXPECT_NE(0u, opHandle);
        std::vector<KorRequest> sent = sim.Requests();
        // Types 7 and 4 do not fan out, so the start is the whole log. The fatal check also keeps
        // sent[0] from being read out of an empty vector.
        ASSERT_EQ(1u, sent.size());
        EXPECT_TRUE(SamePacket(c.expected, sent[0]));
        EXPECT_EQ(0u, Operation(opHandle).polls) << "the primary is never waited for";
    }
    EXPECT_EQ(0u, StartOn('Q', 3));  // refused
}

TEST_F(OperationsTest, StatusAbortAndReleaseCarryTheHandleAndReportTheDriversAnswer) {
    // One pending poll makes the first status request report state 1 and the second one the
    // finished state.
    sim.With([](korsim::SimWorld &world) { world['E'].opPolls = 1; });
    uint32_t opHandle = StartOn('E', 3);
    std::array<uint8_t, 38> details = Operation(opHandle).details;
    sim.ClearLog();

    KorOpStatus status;
    // The fill pattern shows afterwards which bytes the call wrote: 2 of state and 30 of details
    // for the short form.
    std::memset(&status, 0xCC, sizeof status);
    EXPECT_EQ(1, KOR_FN(*library, KorGetOpStatus)(opHandle, &status));
    EXPECT_EQ(1, status.state);
    EXPECT_EQ(0, std::memcmp(details.data(), status.details, 30));
    for (uint8_t byte : status.longDetails) EXPECT_EQ(0xCC, byte) << "the short form is 32 bytes";

    std::memset(&status, 0xCC, sizeof status);
    EXPECT_EQ(1, KOR_FN(*library, KorGetOpStatusEx)(opHandle, &status));
    EXPECT_EQ(KOR_OP_STATE_OVER, status.state);
    EXPECT_EQ(0, std::memcmp(details.data() + 30, status.longDetails, 8));

    // The fault hits the next status request alone. Its -1 reaches the caller even though there is
    // no record to fill.
    sim.Script(KOR_CMD_OP_STATUS, {Fault::Kind::StatusByte, -1}, 1);
    EXPECT_EQ(-1, KOR_FN(*library, KorGetOpStatus)(opHandle, nullptr));  // sent all the same
    EXPECT_EQ(1, KOR_FN(*library, KorAbortOp)(opHandle));
    EXPECT_TRUE(Operation(opHandle).aborted);
    EXPECT_EQ(1, KOR_FN(*library, KorFreeOpHandle)(opHandle));
    // Both status forms send command 5, so the log holds three of them before the abort and the
    // release.
    const uint16_t commands[] = {5, 5, 5, 6, 7};
    std::vector<KorRequest> sent = sim.Requests();
    ASSERT_EQ(5u, sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_TRUE(SamePacket(Packet(commands[i], [&](KorRequest &r) { PutAt(r, 16, opHandle); }), sent[i]));
    }
    EXPECT_EQ(0u, sim.With([&](korsim::SimWorld &world) { return world.operations.count(opHandle); }))
        << "the driver forgets a released operation";

    // The handle is gone: everything is refused and no record is written.
    std::memset(&status, 0xCC, sizeof status);
    EXPECT_EQ(0, KOR_FN(*library, KorGetOpStatusEx)(opHandle, &status));
    EXPECT_EQ(0xCCCC, status.state);
    EXPECT_EQ(0, KOR_FN(*library, KorAbortOp)(opHandle));
    EXPECT_EQ(0, KOR_FN(*library, KorFreeOpHandle)(opHandle));
}

TEST_F(OperationsTest, FanOutStartsWaitsForAndReleasesEveryOtherPresentDrive) {
    sim.With([](korsim::SimWorld &world) {
        world['D'].opPolls = 2;
        world['F'].opPolls = 1;
    });
    uint32_t primary = StartOn('E', 2);
    // D has two pending polls and is asked three times, F has one and is asked twice; each is
    // released right after its last poll. Both starts go out before the first wait, and E gets
    // neither a presence test nor a wait.
    EXPECT_EQ("68E 1D 68D 1F 68F" + AbsentFromG() + " 5D 5D 5D 7D 5F 5F 7F", Trace());

    std::vector<KorRequest> starts = sim.Requests(KOR_CMD_START_OP);
    ASSERT_EQ(3u, starts.size());
    EXPECT_EQ(primary, sim.With([](korsim::SimWorld &world) { return world.operations.begin()->first; }));
    for (size_t i = 1; i < starts.size(); ++i) {
        // With the drive set back to 'E', the whole packet can be compared at once.
        KorRequest secondary = starts[i];
        PutAt<uint16_t>(secondary, 16, 'E');
        EXPECT_TRUE(SamePacket(starts[0], secondary)) << "secondary " << i << " differs beyond the drive";
    }
    EXPECT_EQ(1u, sim.With([](korsim::SimWorld &world) { return world.operations.size(); }))
        << "the primary is the caller's, the secondaries are released";
}

TEST_F(OperationsTest, OnlyTypesOneAndTwoWithoutOptionBitZeroFanOut) {
    // 0xFFFE sets each of the 16 option bits but bit 0 and still fans out; 0x3 contains bit 0 and
    // does not. Type 0x10001 would travel as 1, yet it stays alone, so the choice is made on the
    // full value before it is cut.
    struct Case {
        int opType, options;
        bool fansOut;
    } cases[] = {
        {1, 0, true}, {2, 0xFFFE, true}, {1, 1, false}, {2, 0x3, false},
        {0, 0, false}, {3, 0, false}, {4, 0, false}, {0x10001, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.opType << ", options " << c.options);
        sim.ClearLog();
        EXPECT_NE(0u, StartOn('E', c.opType, c.options));
        EXPECT_EQ(c.fansOut ? "68E 1D 68D 1F 68F" + AbsentFromG() + " 5D 7D 5F 7F" : "68E", Trace());
    }
}

TEST_F(OperationsTest, TheNamedDriveIsComparedAsGiven) {
    // 'e' differs from 'E', so drive E is started a second time as a secondary. An exact 'F' is
    // skipped without even a presence test.
    struct Case {
        int drive;
        std::string trace;
    } cases[] = {
        {'e', "68e 1D 68D 1E 68E 1F 68F" + AbsentFromG() + " 5D 7D 5E 7E 5F 7F"},
        {'C', "68C 1D 68D 1E 68E 1F 68F" + AbsentFromG() + " 5D 7D 5E 7E 5F 7F"},
        {'F', "68F 1D 68D 1E 68E" + AbsentFromG() + " 5D 7D 5E 7E"},
    };
    // C is present, yet no trace contains 1C: the presence tests begin at D.
    sim.With([](korsim::SimWorld &world) { world['C'].present = true; });
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<char>(c.drive));
        sim.ClearLog();
        StartOn(c.drive);
        EXPECT_EQ(c.trace, Trace());
    }
}

TEST_F(OperationsTest, FailuresInTheFanOutNeverBlockTheStart) {
    // D's start is refused and F's answers handle 0: neither is waited for.
    korsim::Handler start = sim.Commands()[KOR_CMD_START_OP];
    sim.Commands()[KOR_CMD_START_OP] = [start](korsim::Simulator &s, korsim::SimWorld &w, korsim::Call &call) {
        uint16_t drive = GetAt<uint16_t>(call.request, 16);
        if (drive == 'D') return korsim::Reply::Refuse;
        korsim::Reply reply = start(s, w, call);
        // The operation itself has been started by now; just the handle in the answer is zeroed.
        if (drive == 'F') PutAt<uint32_t>(call.request, 16, 0);
        return reply;
    };
    EXPECT_NE(0u, StartOn('E'));
    EXPECT_EQ("68E 1D 68D 1F 68F" + AbsentFromG(), Trace());
    // Puts back the fixture's recording wrapper, which the cases below need for their traces.
    sim.Commands()[KOR_CMD_START_OP] = start;

    struct Case {
        const char *what;
        uint16_t command;
        Fault fault;
        uint32_t result;
        std::string trace;
    } cases[] = {
        {"refused primary still fans out", KOR_CMD_START_OP, {Fault::Kind::Refuse}, 0,
         "68E 1D 68D 1F 68F" + AbsentFromG() + " 5D 5D 5D 7D 5F 5F 5F 7F"},
        {"failed first poll releases at once", KOR_CMD_OP_STATUS, {Fault::Kind::Refuse}, 1,
         "68E 1D 68D 1F 68F" + AbsentFromG() + " 5D 7D 5F 5F 5F 7F"},
        // A short answer carries no state: waiting on it could never end.
        {"unreadable first poll releases at once", KOR_CMD_OP_STATUS, {Fault::Kind::ShortAnswer, 1, 17}, 1,
         "68E 1D 68D 1F 68F" + AbsentFromG() + " 5D 7D 5F 5F 5F 7F"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Two pending polls make a normal wait "5 5 5 7", so a wait cut short stands out as "5D
        // 7D".
        sim.With([](korsim::SimWorld &world) { world['D'].opPolls = world['F'].opPolls = 2; });
        sim.ClearLog();
        // Scripted for one request, the fault meets the primary's start or D's first poll; F is
        // waited for normally in each case.
        sim.Script(c.command, c.fault, 1);
        // The table's 1 stands for any handle but 0.
        EXPECT_EQ(c.result != 0, StartOn('E') != 0);
        EXPECT_EQ(c.trace, Trace());
    }
}

TEST(OperationsNoDriver, EveryRequestFailsAndNothingFansOut) {
    // A plain Library is used without the fixture, so no simulated driver answers it.
    Library library;
    ASSERT_TRUE(library.Loaded());
    KorOpStatus status = {};
    // A value other than 0 makes a cleared record distinguishable from an untouched one.
    status.state = 9;
    EXPECT_EQ(0u, KOR_FN(library, KorStartAsyncOp)('E', 0, 1, 0, nullptr, nullptr));
    EXPECT_EQ(0, KOR_FN(library, KorGetOpStatusEx)(0x100, &status));
    EXPECT_EQ(9, status.state);
    EXPECT_EQ(0, KOR_FN(library, KorAbortOp)(0x100));
    EXPECT_EQ(0, KOR_FN(library, KorFreeOpHandle)(0x100));
}
