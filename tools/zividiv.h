// ZIVIDIV: the command program of RUREVOV.DLL, for operators, and what KorCommand launches
// from the installation folder's RIX folder. Commands share these helpers.
#ifndef KOR_TOOLS_ZIVIDIV_H
#define KOR_TOOLS_ZIVIDIV_H

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "rurevov.h"

// The exports in use. The program lives in RIX below the installation folder, where the
// loader does not look for the library, so it binds to the library beside that folder itself.
#define ZIVIDIV_EXPORTS(X)                                                                  \
    X(GetDriveStatus2) X(GetDriveCaps) X(GetMediaInfo) X(GetFormatCaps) X(SetMediaInfo)     \
    X(GetDriveName) X(GetConfigString) X(SetConfigString) X(StartEraseOp) X(GetOpStatusEx)  \
    X(AbortOp) X(FreeOpHandle) X(GetDriveProgress) X(InitCallbacks1)                        \
    X(CallOnDriveStatusChange2) X(CallOnOpStatusChange) X(CancelCallback) X(GetIniFileName) \
    X(GetDriveClientFolder) X(Command)

struct KorExports {
#define ZIVIDIV_MEMBER(name) decltype(&Kor##name) name;
    ZIVIDIV_EXPORTS(ZIVIDIV_MEMBER)
#undef ZIVIDIV_MEMBER
};

// The library's exports, bound by LoadLibraryExports or BindLibraryExports.
extern KorExports exports;

// Loads RUREVOV.DLL, once, by its full path in the folder above the program's own, or else in
// the program's own folder, and binds every export in use. False, with a message, when that
// fails.
bool LoadLibraryExports();
// The same without the message: the library, or null with the reason in `problem`.
HMODULE BindLibraryExports(std::string &problem);

// The device as the library meets it when it loads: whether it opens, and its answer to the
// version exchange.
struct DriverCheck {
    bool opened, answered;
    uint32_t version;
    DWORD length;        // of the answer
    std::string reason;  // the system's, where it did not open or did not answer
};
DriverCheck CheckDriver();

// Whether the drive answers the status query (the library is loaded first). When it does not,
// prints why: no driver runs, the driver answers for no drive, or there is no such drive.
bool DrivePresent(int drive);

// Why no drive answers, as far as this program can tell: no driver runs, or it answers for no
// drive.
std::string DriverSilence();

// The drive's name, status words and capabilities, and its medium's label, value and format
// with the format's capabilities, in lines of their own; false when it no longer answers.
bool PrintDriveState(int drive);

// Ctrl+C, Ctrl+Break and the closing of the console end the program at once with
// kInterrupted, until a command claims them to leave the driver tidy: from then on they set
// the interrupt event, and the command ends itself.
void ClaimInterrupts();
HANDLE InterruptEvent();
bool Interrupted();

// The arguments from `first` on, joined by blanks (texts the shell split at blanks).
std::string Joined(const std::vector<std::string> &args, size_t first);

// The commands: args[0] is the command word, args[1] the drive where the command takes one,
// already checked; each returns the exit code.
int DrivesCommand(int drive, const std::vector<std::string> &args);
int StatusCommand(int drive, const std::vector<std::string> &args);
int NameCommand(int drive, const std::vector<std::string> &args);
int LabelCommand(int drive, const std::vector<std::string> &args);
int ConfigCommand(int drive, const std::vector<std::string> &args);
int EraseCommand(int drive, const std::vector<std::string> &args);
int WatchCommand(int drive, const std::vector<std::string> &args);
int FenceCommand(int drive, const std::vector<std::string> &args);
int ProfileCommand(int drive, const std::vector<std::string> &args);
int LaunchCommand(int drive, const std::vector<std::string> &args);
int ReportCommand(int drive, const std::vector<std::string> &args);

#endif
