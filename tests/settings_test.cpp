// Drive switches, properties and configuration entries: the bytes each export sends, its
// result forms, the configuration-string rules and the drive name built from them.
#include <cstring>
#include <functional>
#include <string>

#include "harness.h"

using korsim::Fault;
using kor::PutAt;

namespace {

// The base class sets up the simulator before Load() brings in the library, so each test starts
// with both ready in sim and library.
class SettingsTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Load();
    }
    // Replaces the drive's whole map, so a table row never sees keys left by the row before it.
    void Configure(char letter, const std::map<std::string, std::string> &strings) {
        sim.With([&](korsim::SimWorld &world) { world[letter].configStrings = strings; });
    }
};

// Gives a packet filler that writes the drive as 16 bits at offset 16. The cast drops the upper
// half: 0x10045 becomes 0x45, which is 'E'.
auto Drive(int letter) {
    return [letter](KorRequest &r) { PutAt<uint16_t>(r, 16, static_cast<uint16_t>(letter)); };
}

}  // namespace

// Each row pairs one call with the complete packet it must produce, so a stray byte outside the
// named fields fails as well. Letters travel as given: 'e' is expected as 'e', not as 'E'.
TEST_F(SettingsTest, EachExportSendsExactlyItsArgumentBytes) {
    const std::string name50(50, 'N'), text70(70, 'T');
    struct Case {
        const char *what;
        std::function<void(const Library &)> call;
        KorRequest expected;
    } cases[] = {
        {"auto-mount off", [](const Library &l) { KOR_FN(l, KorDisableAutoMount)('e'); }, Packet(20, Drive('e'))},
        {"auto-mount on", [](const Library &l) { KOR_FN(l, KorEnableAutoMount)('E'); }, Packet(21, Drive('E'))},
        {"auto-mount abort", [](const Library &l) { KOR_FN(l, KorAbortAutoMount)('E'); }, Packet(22, Drive('E'))},
        {"auto-rewind off", [](const Library &l) { KOR_FN(l, KorDisableAutoRewind)('E'); }, Packet(23, Drive('E'))},
        {"auto-rewind on", [](const Library &l) { KOR_FN(l, KorEnableAutoRewind)('E'); }, Packet(24, Drive('E'))},
        {"auto-flush off", [](const Library &l) { KOR_FN(l, KorDisableAutoFlush)('E'); }, Packet(25, Drive('E'))},
        {"auto-flush on, drive above 16 bits", [](const Library &l) { KOR_FN(l, KorEnableAutoFlush)(0x10045); },
         Packet(26, Drive('E'))},
        {"get property: name right behind the drive",
         [](const Library &l) { KOR_FN(l, KorGetProperty)('E', "Speed"); },
         Packet(40, [](KorRequest &r) { Drive('E')(r); PutText(r, 18, "Speed"); })},
        {"get property: 50 characters keep 39",
         [&](const Library &l) { KOR_FN(l, KorGetProperty)('E', name50.c_str()); },
         Packet(40, [&](KorRequest &r) { Drive('E')(r); PutText(r, 18, name50.substr(0, 39)); })},
        {"set property: value at 20, name at 24",
         [](const Library &l) { KOR_FN(l, KorSetProperty)('E', "Speed", 0xA1B2C3D4); },
         Packet(41, [](KorRequest &r) { Drive('E')(r); PutAt<uint32_t>(r, 20, 0xA1B2C3D4); PutText(r, 24, "Speed"); })},
        {"set property: 50 characters keep 39",
         [&](const Library &l) { KOR_FN(l, KorSetProperty)('E', name50.c_str(), 1); },
         Packet(41, [&](KorRequest &r) { Drive('E')(r); PutAt<uint32_t>(r, 20, 1); PutText(r, 24, name50.substr(0, 39)); })},
        {"get config string: the key only, no default",
         [](const Library &l) { char b[8]; KOR_FN(l, KorGetConfigString)('E', "MakeName", "dflt", b, sizeof b); },
         Packet(42, [](KorRequest &r) { Drive('E')(r); PutText(r, 20, "MakeName"); })},
        {"set config string: key at 20, text at 60",
         [](const Library &l) { KOR_FN(l, KorSetConfigString)('E', "MakeName", "Abcd"); },
         Packet(43, [](KorRequest &r) { Drive('E')(r); PutText(r, 20, "MakeName"); PutText(r, 60, "Abcd"); })},
        {"set config string: 50 and 70 characters keep 39 and 63",
         [&](const Library &l) { KOR_FN(l, KorSetConfigString)('E', name50.c_str(), text70.c_str()); },
         Packet(43, [&](KorRequest &r) {
             // The key field runs from 20 to 59, 40 bytes, so 39 characters and a NUL fit. The
             // text field of 64 bytes at 60 keeps 63 in the same way.
             Drive('E')(r); PutText(r, 20, name50.substr(0, 39)); PutText(r, 60, text70.substr(0, 63));
         })},
        {"get config value: the default travels at 20",
         [](const Library &l) { KOR_FN(l, KorGetConfigValue)('E', "Retries", 0x55AA); },
         Packet(44, [](KorRequest &r) { Drive('E')(r); PutAt<uint32_t>(r, 20, 0x55AA); PutText(r, 24, "Retries"); })},
        {"set config value",
         [](const Library &l) { KOR_FN(l, KorSetConfigValue)('E', "Retries", 9); },
         Packet(45, [](KorRequest &r) { Drive('E')(r); PutAt<uint32_t>(r, 20, 9); PutText(r, 24, "Retries"); })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops what earlier rows sent, so that the log holds the requests of this call alone.
        sim.ClearLog();
        c.call(*library);
        std::vector<KorRequest> sent = sim.Requests();
        // ASSERT rather than EXPECT, because sent[0] is read next and an empty log has no such
        // element.
        ASSERT_EQ(1u, sent.size());
        EXPECT_TRUE(SamePacket(c.expected, sent[0]));
    }
}

// Each row is called three times: accepted on E, refused on Q, and accepted again on E with an
// altered status byte. The casts to int bring exports of differing result types under one
// signature.
TEST_F(SettingsTest, SwitchesAndSettersReturnTheVerdict) {
    const int present = 'E', absent = 'Q';
    struct Case {
        const char *what;
        std::function<int(const Library &, int drive)> call;
    } cases[] = {
        {"auto-mount off", [](const Library &l, int d) { return int(KOR_FN(l, KorDisableAutoMount)(d)); }},
        {"auto-mount on", [](const Library &l, int d) { return int(KOR_FN(l, KorEnableAutoMount)(d)); }},
        {"auto-mount abort", [](const Library &l, int d) { return KOR_FN(l, KorAbortAutoMount)(d); }},
        {"auto-rewind off", [](const Library &l, int d) { return int(KOR_FN(l, KorDisableAutoRewind)(d)); }},
        {"auto-rewind on", [](const Library &l, int d) { return int(KOR_FN(l, KorEnableAutoRewind)(d)); }},
        {"auto-flush off", [](const Library &l, int d) { return int(KOR_FN(l, KorDisableAutoFlush)(d)); }},
        {"auto-flush on", [](const Library &l, int d) { return int(KOR_FN(l, KorEnableAutoFlush)(d)); }},
        {"set property", [](const Library &l, int d) { return KOR_FN(l, KorSetProperty)(d, "P", 1); }},
        {"set config string", [](const Library &l, int d) { return KOR_FN(l, KorSetConfigString)(d, "K", "V"); }},
        {"set config value", [](const Library &l, int d) { return KOR_FN(l, KorSetConfigValue)(d, "K", 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(1, c.call(*library, present));
        // A refused call is still logged. The script below takes the command number from that last
        // request, so the rows need not name theirs.
        EXPECT_EQ(0, c.call(*library, absent));
        // A status byte other than 1 is still just "accepted".
        sim.Script(static_cast<uint16_t>(sim.Requests().back().command), {Fault::Kind::StatusByte, -3}, 1);
        EXPECT_EQ(1, c.call(*library, present));
    }
    // A result of 1 alone would not show that anything was stored, so the world is checked for the
    // property and the string the rows set on E.
    sim.With([](korsim::SimWorld &world) {
        EXPECT_EQ(1u, world['E'].properties.count("P"));
        EXPECT_EQ("V", world['E'].configStrings["K"]);
    });
}

// KorGetProperty has no default argument and fails with 0, so a refusal looks the same as a stored
// 0. KorGetConfigValue fails with the caller's default, here 77, which keeps a stored 0 distinct
// from a failure.
TEST_F(SettingsTest, GettersReturnTheDriversValueOrTheirFailureValue) {
    sim.With([](korsim::SimWorld &world) {
        world['E'].properties["Speed"] = 0x12345678;
        world['E'].properties["Zero"] = 0;
        world['E'].configValues["Retries"] = 0;
    });
    auto property = KOR_FN(*library, KorGetProperty);
    auto value = KOR_FN(*library, KorGetConfigValue);
    EXPECT_EQ(0x12345678u, property('E', "Speed"));
    EXPECT_EQ(0u, property('E', "Unknown"));  // refused
    EXPECT_EQ(0u, value('E', "Retries", 77));  // the driver's 0, not the default
    EXPECT_EQ(77u, value('Q', "Retries", 77));
    // An answer cut to 100 bytes counts as a failure even though the drive has the entry, so the
    // default comes back instead of the stored 0.
    sim.Script(KOR_CMD_GET_CONFIG_VALUE, {Fault::Kind::ShortAnswer, 1, 100}, 1);
    EXPECT_EQ(77u, value('E', "Retries", 77));
}

// The setters and KorGetProperty return 0, while the two configuration getters still hand out the
// caller's default. For the string getter that means "dflt" is copied over "keep" and its length,
// 4, is returned.
TEST_F(SettingsTest, ANullRequiredTextSendsNothingAndFails) {
    char buffer[8] = "keep";
    EXPECT_EQ(0u, KOR_FN(*library, KorGetProperty)('E', nullptr));
    EXPECT_EQ(0, KOR_FN(*library, KorSetProperty)('E', nullptr, 1));
    EXPECT_EQ(0, KOR_FN(*library, KorSetConfigString)('E', nullptr, "V"));
    EXPECT_EQ(0, KOR_FN(*library, KorSetConfigString)('E', "K", nullptr));
    EXPECT_EQ(0, KOR_FN(*library, KorSetConfigValue)('E', nullptr, 1));
    EXPECT_EQ(42u, KOR_FN(*library, KorGetConfigValue)('E', nullptr, 42));
    EXPECT_EQ(4, KOR_FN(*library, KorGetConfigString)('E', nullptr, "dflt", buffer, sizeof buffer));
    EXPECT_STREQ("dflt", buffer);
    // Checked last so that it covers all the calls above: a null text is caught before a request
    // goes out.
    EXPECT_TRUE(sim.Requests().empty());
}

// The result is the number of characters copied, without the NUL, or the full length when there is
// no buffer to fill. With size 8 the 20-character value gives 7 and "ABCDEFG"; with size 4
// "Default" gives 3 and "Def". An empty value is treated like a missing one.
TEST_F(SettingsTest, ConfigStringIsTheValueOrTheDefaultCutToTheBuffer) {
    const std::string value20 = "ABCDEFGHIJKLMNOPQRST";
    // The value field starts at byte 60 of the packet, so an answer of 70 bytes carries only the
    // first 10 of its 64 bytes.
    const Fault statusZero{Fault::Kind::StatusByte, 0}, shortAnswer{Fault::Kind::ShortAnswer, 1, 70};
    // "Missing" is left out on purpose: the rows tell a key with an empty value from a key that
    // does not exist.
    Configure('E', {{"Long", value20}, {"Empty", ""}});
    struct Case {
        const char *what;
        int drive;
        const char *key, *defaultText;
        bool noBuffer;
        uint32_t size;
        const Fault *fault;  // applied to the one request of the case
        int result;
        std::string text;
    } cases[] = {
        {"cut to the buffer", 'E', "Long", "d", false, 8, nullptr, 7, "ABCDEFG"},
        {"buffer of one byte", 'E', "Long", "d", false, 1, nullptr, 0, ""},
        {"whole", 'E', "Long", "d", false, 64, nullptr, 20, value20},
        {"null buffer measures the value", 'E', "Long", "d", true, 64, nullptr, 20, ""},
        {"size 0 measures the value", 'E', "Long", "d", false, 0, nullptr, 20, ""},
        {"empty value gives the default", 'E', "Empty", "Default", false, 64, nullptr, 7, "Default"},
        {"missing value gives the default", 'E', "Missing", "Default", false, 4, nullptr, 3, "Def"},
        {"null buffer measures the default", 'E', "Missing", "Default", true, 64, nullptr, 7, ""},
        {"refused request gives the default", 'Q', "Long", "Default", false, 64, nullptr, 7, "Default"},
        {"null default is empty", 'E', "Missing", nullptr, false, 64, nullptr, 0, ""},
        {"status byte 0 gives the default", 'E', "Long", "Default", false, 64, &statusZero, 7, "Default"},
        // The answer ends inside the value field: what arrived is not the value.
        {"short answer gives the default", 'E', "Long", "Default", false, 64, &shortAnswer, 7, "Default"},
    };
    auto get = KOR_FN(*library, KorGetConfigString);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fault is scripted for one request, which this row's call uses up, so the next row
        // meets the normal driver again.
        if (c.fault != nullptr) sim.Script(KOR_CMD_GET_CONFIG_STRING, *c.fault, 1);
        char buffer[80];
        // The fill value shows which bytes were written. The buffer is larger than the largest
        // size in the table, 64, so buffer[c.size] below stays inside it.
        std::memset(buffer, 0x7E, sizeof buffer);
        EXPECT_EQ(c.result, get(c.drive, c.key, c.defaultText, c.noBuffer ? nullptr : buffer, c.size));
        if (c.noBuffer || c.size == 0) {
            EXPECT_EQ(0x7E, buffer[0]) << "nothing is written";
            continue;
        }
        EXPECT_EQ(c.text, std::string(buffer));
        // The rest of the buffer is zeroed, not just ended with one NUL: for the "whole" row bytes
        // 20 to 63 must be 0.
        for (uint32_t i = c.text.size(); i < c.size; ++i) EXPECT_EQ(0, buffer[i]) << "byte " << i;
        EXPECT_EQ(0x7E, buffer[c.size]) << "written past the buffer";
    }
}

// A value that fills its 64-byte field has no NUL: it ends with the field, not after it.
TEST_F(SettingsTest, AValueFillingItsFieldEndsWithTheField) {
    // Replaces the simulator's handler for this command. It writes 68 bytes from offset 60, 4 more
    // than the field holds, so a search for the NUL that ran past the field would count more than
    // 64.
    sim.Commands()[KOR_CMD_GET_CONFIG_STRING] = [](korsim::Simulator &, korsim::SimWorld &, korsim::Call &call) {
        std::memset(kor::Bytes(call.request) + 60, 'x', 68);
        return korsim::Reply::Accept;
    };
    char buffer[100];
    // Measuring without a buffer and copying into one must agree on 64.
    EXPECT_EQ(64, KOR_FN(*library, KorGetConfigString)('E', "K", "", nullptr, 0));
    EXPECT_EQ(64, KOR_FN(*library, KorGetConfigString)('E', "K", "", buffer, sizeof buffer));
    EXPECT_EQ(std::string(64, 'x'), std::string(buffer));
}

// The name is the make, a space and the model, cut to the buffer and then trimmed of spaces at
// both ends. "Abcd " takes 5 characters, so size 6 leaves room for the NUL only, and size 7 for
// "T" and the NUL. " Ab " and " T1 " join to " Ab   T1 ", whose three inner spaces survive the
// trimming.
TEST_F(SettingsTest, DriveNameIsTheDescriptionOrMakeAndModelTrimmedOfSpaces) {
    struct Case {
        const char *what;
        std::map<std::string, std::string> strings;
        uint32_t size;
        std::string name;
    } cases[] = {
        {"description trimmed", {{"DeviceDesc", "  Tape Unit  "}, {"MakeName", "Abcd"}}, 100, "Tape Unit"},
        {"description of spaces only: make and model not consulted",
         {{"DeviceDesc", "   "}, {"MakeName", "Abcd"}, {"ModelName", "T100"}}, 100, ""},
        {"make and model", {{"MakeName", "Abcd"}, {"ModelName", "T100"}}, 100, "Abcd T100"},
        {"size 6: no room for the model", {{"MakeName", "Abcd"}, {"ModelName", "T100"}}, 6, "Abcd"},
        {"size 7: the model gets 2 bytes", {{"MakeName", "Abcd"}, {"ModelName", "T100"}}, 7, "Abcd T"},
        {"empty make: the space is trimmed", {{"MakeName", ""}, {"ModelName", "T100"}}, 100, "T100"},
        {"make only: the space is trimmed", {{"MakeName", "Abcd"}}, 100, "Abcd"},
        {"make cut to the buffer", {{"MakeName", "Abcdefgh"}, {"ModelName", "T100"}}, 5, "Abcd"},
        {"tabs and inner spaces stay", {{"DeviceDesc", "\tTape  Unit\t "}}, 100, "\tTape  Unit\t"},
        {"spaces around make and model", {{"MakeName", " Ab "}, {"ModelName", " T1 "}}, 100, "Ab   T1"},
        {"nothing configured", {}, 100, ""},
    };
    auto name = KOR_FN(*library, KorGetDriveName);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Configure('E', c.strings);
        char buffer[120];
        std::memset(buffer, 0x7E, sizeof buffer);
        // The result is the length after trimming, so it matches the text in the buffer and not
        // the length of the configured strings.
        EXPECT_EQ(static_cast<int>(c.name.size()), name('E', buffer, c.size));
        EXPECT_EQ(c.name, std::string(buffer));
        // The buffer has 120 bytes and the largest size is 100, so this byte exists in each row.
        EXPECT_EQ(0x7E, buffer[c.size]) << "written past the buffer";
    }
}

// Without room for even a NUL the call returns 0 before asking the driver. With room, a failure
// leaves an empty string, so the caller never reads old contents as a name.
TEST_F(SettingsTest, DriveNameWritesNothingWithoutABufferAndIsEmptyWithoutADriver) {
    Configure('E', {{"DeviceDesc", "Tape Unit"}});
    auto name = KOR_FN(*library, KorGetDriveName);
    char buffer[16] = "keep";
    EXPECT_EQ(0, name('E', nullptr, 16));
    EXPECT_EQ(0, name('E', buffer, 0));
    EXPECT_STREQ("keep", buffer);
    // Must come before the call for Q, which does send requests.
    EXPECT_TRUE(sim.Requests().empty());
    EXPECT_EQ(0, name('Q', buffer, sizeof buffer));  // every request refused
    EXPECT_STREQ("", buffer);

    // The call for Q left the buffer empty; refilling it makes the next empty result the work of
    // the unserved call.
    std::strcpy(buffer, "keep");
    // The served library goes first and the simulator after it, so that the library loaded next
    // finds nobody serving.
    library.reset();
    sim.Stop();
    Library unserved;  // no simulator: no driver handle
    EXPECT_EQ(0, KOR_FN(unserved, KorGetDriveName)('E', buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);
    // Without a driver the configuration getters behave as on a refusal: they return the caller's
    // default, or its length.
    EXPECT_EQ(5u, KOR_FN(unserved, KorGetConfigValue)('E', "K", 5));
    EXPECT_EQ(4, KOR_FN(unserved, KorGetConfigString)('E', "K", "dflt", buffer, sizeof buffer));
}
