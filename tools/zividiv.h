// ZIVIDIV: the command program of RUREVOV.DLL, for operators, and what KorCommand launches
// from the installation folder's RIX folder. Commands share these helpers.
#ifndef KOR_TOOLS_ZIVIDIV_H
#define KOR_TOOLS_ZIVIDIV_H

#include <string>
#include <vector>

#include "rurevov.h"

// The exports in use. The program lives in RIX below the installation folder, where the
// loader does not look for the library, so it binds to the library beside that folder itself.
#define ZIVIDIV_EXPORTS(X)                                                                  \
    X(GetDriveStatus2) X(GetDriveCaps) X(GetMediaInfo) X(GetFormatCaps) X(SetMediaInfo)     \
    X(GetDriveName) X(GetConfigString) X(SetConfigString) X(StartEraseOp) X(GetOpStatusEx)  \
    X(FreeOpHandle) X(GetDriveProgress) X(InitCallbacks1) X(CallOnDriveStatusChange2)       \
    X(CallOnOpStatusChange) X(CancelCallback) X(GetIniFileName) X(GetDriveClientFolder)     \
    X(Command)

struct KorExports {
#define ZIVIDIV_MEMBER(name) decltype(&Kor##name) name;
    ZIVIDIV_EXPORTS(ZIVIDIV_MEMBER)
#undef ZIVIDIV_MEMBER
};

extern KorExports dll;

// Loads RUREVOV.DLL from the folder above the program's own, or failing that by the system's
// search, and binds every export in use. False, with a message, when that fails.
bool LoadLibraryExports();

// Exit codes.
enum { kSucceeded = 0, kFailed = 1, kUsage = 2 };

// Prints "zividiv: " and the message to stderr; returns kFailed.
int Fail(const char *format, ...);

// Whether the drive answers the status query; prints why not.
bool DrivePresent(int drive);

// Tells a ZIVIDIV that started this one through COMMAND that it is done.
void SignalLauncher();

// Whether two words are equal without regard to the case of a to z.
bool SameWord(const char *a, const char *b);

// The arguments from `first` on, joined by blanks (texts the shell split at blanks).
std::string Joined(const std::vector<std::string> &args, size_t first);

// The commands: args[0] is the command word, args[1] the drive where the command takes one,
// already checked; each returns the exit code.
int StatusCommand(int drive, const std::vector<std::string> &args);
int NameCommand(int drive, const std::vector<std::string> &args);
int LabelCommand(int drive, const std::vector<std::string> &args);
int ConfigCommand(int drive, const std::vector<std::string> &args);
int EraseCommand(int drive, const std::vector<std::string> &args);
int WatchCommand(int drive, const std::vector<std::string> &args);
int FenceCommand(int drive, const std::vector<std::string> &args);
int ProfileCommand(int drive, const std::vector<std::string> &args);
int LaunchCommand(int drive, const std::vector<std::string> &args);

#endif
