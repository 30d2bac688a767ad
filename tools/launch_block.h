// ZIVIDIV COMMAND's launch block. The launcher and the program that the library starts for it
// meet in a small shared block, named in the environment that the program inherits: there the
// launched program puts a handle to itself, valid in the launcher's process, its parent, and
// then sets the block's event. The launcher can thus wait for it and take its exit code, which
// KorCommand does not collect. The block and its event are made new, under a name that no other
// program can foresee, for the launcher's user alone. Once made, another program of the session
// can still find the name and write the block or set its event; so the launcher takes only a
// handle to the program that it started, refuses any other report and waits on for that one.
#ifndef KOR_TOOLS_LAUNCH_BLOCK_H
#define KOR_TOOLS_LAUNCH_BLOCK_H

#include <windows.h>

#include <string>

// The environment variable that names the block.
#define ZIVIDIV_LAUNCH_VARIABLE "ZIVIDIV_LAUNCHER"

struct LaunchBlock {
    DWORD launcher;       // the launcher's process id
    HANDLE launched;      // the launched program, in the launcher's process
    volatile LONG reads;  // reports the launcher has read, taken or refused
};

// The name of the block's event.
inline std::string ReadyEventName(const std::string &block) { return block + "-ready"; }

// A name for a new block, drawn from the system's random numbers. False, with the reason, when
// none can be drawn.
bool NewLaunchName(std::string &name, std::string &problem);

// The launcher's side: the block, its event and, once handed over and checked, the launched
// program.
class Launch {
public:
    Launch() = default;
    ~Launch();
    Launch(const Launch &) = delete;
    Launch &operator=(const Launch &) = delete;

    // Makes the block and its event under `name`, open to this program's user alone. False,
    // with the reason, when either cannot be made or already exists: an object of that name
    // belongs to some other program.
    bool Create(const std::string &name, std::string &problem);
    HANDLE Ready() const { return ready_; }
    // The launched program, once the block holds a handle to a process that this one started
    // and that runs `program`. Null, with the reason, otherwise: a handle that fails the check
    // is not this program's to wait for or to close. It resets the block's event before it
    // reads the block, so that a report written after the read sets the event again.
    HANDLE Launched(const std::string &program, std::string &problem);

private:
    HANDLE mapping_ = nullptr;
    LaunchBlock *block_ = nullptr;
    HANDLE ready_ = nullptr;
    HANDLE launched_ = nullptr;
};

// The launched program's side: hands the launcher that the environment names, which must be
// the process that started this one, a handle to this process. Programs that this one starts do
// not see the name.
void ReportToLauncher();

#endif
