// The device fence: the drive's name from the driver's configuration strings, the numbered
// fence keys of a scrambled profile, and the pattern lists they hold.
#include <map>

#include "harness.h"
#include "rcf.h"
#include "temp_folder.h"

namespace {

// Fence keys 1 to `count` holding `value`.
std::string Keys(int count, const std::string &value, int first = 1) {
    // `first` shifts the numbering: Keys(1, "*", 99) is the single line DeviceFence99=*.
    std::string lines;
    for (int n = first; n < first + count; ++n)
        lines += "DeviceFence" + std::to_string(n) + "=" + value + "\r\n";
    return lines;
}

class FenceTest : public DriverTest {
protected:
    // Gives 1 when the drive is fenced and 0 when not. Load() has to come first, as the call goes
    // through `library`.
    int Fence(int drive, const std::string &profilePath) {
        return KOR_FN(*library, KorCheckDriveDeviceFence)(drive, profilePath.c_str());
    }

    TempFolder temp{"kor-fence"};
};

TEST_F(FenceTest, NumberedKeysAreReadInOrderUntilTheFirstMissingOne) {
    // A star in the name stands for one character, so AB*D meets ABXD but not ABD. Nine keys
    // followed by DeviceFence010 end at the missing DeviceFence10. In "*,-*usb*" both items match
    // "USB Tape", and the later one, an exclusion, decides.
    struct Case {
        const char *what;
        std::map<std::string, std::string> config;  // of drive E
        std::string profile;
        int fenced;
    } cases[] = {
        {"a later key fences",
         {{"DeviceDesc", "ABC"}},
         "DeviceFence1=X*\r\nDeviceFence2=A*\r\n",
         1},
        {"a gap ends the keys", {{"DeviceDesc", "ABC"}}, "DeviceFence2=*\r\n", 0},
        {"an empty value goes on",
         {{"DeviceDesc", "ABC"}},
         "DeviceFence1=\r\nDeviceFence2=A*\r\n",
         1},
        {"a star in the name is one character",
         {{"DeviceDesc", "AB*D"}},
         "DeviceFence1=ABXD\r\n",
         1},
        {"a star in the name against a star", {{"DeviceDesc", "AB*D"}}, "DeviceFence1=AB*D\r\n", 1},
        {"a star in the name is no run", {{"DeviceDesc", "AB*D"}}, "DeviceFence1=ABD\r\n", 0},
        {"an empty name is never fenced", {}, "DeviceFence1=*\r\n", 0},
        {"name of maker and model",
         {{"MakeName", "Abcd"}, {"ModelName", "T100"}},
         "DeviceFence1=abcd t1*\r\n",
         1},
        {"key 99 is read", {{"DeviceDesc", "ABC"}}, Keys(98, "X") + Keys(1, "*", 99), 1},
        {"key 100 is not", {{"DeviceDesc", "ABC"}}, Keys(99, "X") + Keys(1, "*", 100), 0},
        {"numbers have no leading zero",
         {{"DeviceDesc", "ABC"}},
         Keys(9, "X") + "DeviceFence010=*\r\n",
         0},
        {"exclude after include", {{"DeviceDesc", "USB Tape"}}, "DeviceFence1=*,-*usb*\r\n", 0},
    };
    std::string path = temp.Path() + "pconfig.rcf";
    Load();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the whole map, so no string of the case before stays in the name. The library
        // is loaded once for all cases, so each call has to see the new name and profile.
        sim.With([&c](korsim::SimWorld &world) { world['E'].configStrings = c.config; });
        ASSERT_TRUE(WriteScrambledProfile(path.c_str(), "[Rix]\r\n" + c.profile));
        EXPECT_EQ(c.fenced, Fence('E', path));
    }
}

TEST_F(FenceTest, UnreadableProfilesFenceNothing) {
    // The drive has a name that '*' would match, so each 0 below comes from the profile: a missing
    // file, a key outside [Rix], a null path.
    sim.With([](korsim::SimWorld &world) { world['E'].configStrings["DeviceDesc"] = "ABC"; });
    std::string other = temp.Path() + "other.rcf";
    ASSERT_TRUE(WriteScrambledProfile(other.c_str(), "[Other]\r\nDeviceFence1=*\r\n"));
    Load();
    EXPECT_EQ(0, Fence('E', temp.Path() + "missing.rcf"));
    EXPECT_EQ(0, Fence('E', other));
    EXPECT_EQ(0, KOR_FN(*library, KorCheckDriveDeviceFence)('E', nullptr));
}

// A plain TEST that starts no simulator: the '*' key would fence a drive with a name, but none can
// be had here.
TEST(FenceWithoutDriver, NoNameNoFence) {
    TempFolder temp("kor-fence");
    std::string path = temp.Path() + "pconfig.rcf";
    ASSERT_TRUE(WriteScrambledProfile(path.c_str(), "[Rix]\r\nDeviceFence1=*\r\n"));
    Library library;
    EXPECT_EQ(0, KOR_FN(library, KorCheckDriveDeviceFence)('E', path.c_str()));
}

}  // namespace
