// korsim: the simulated driver as a program of its own, serving every process of the prefix.
//   korsim install   makes sure the relay driver is installed and running
//   korsim serve     serves a small demo world until `korsim stop`
//   korsim ready     waits until a `korsim serve` is serving
//   korsim stop      ends a `korsim serve`
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "simulator.h"

static const char kReadyEvent[] = "korsim-serving";
static const char kStopEvent[] = "korsim-stop";

// Three drives, each named by its configuration strings: a removable disk behind USB, a tape
// unit whose erase takes two and a half seconds, and an optical drive without a medium.
static void DemoWorld(korsim::SimWorld &world) {
    struct Drive {
        char letter;
        const char *deviceDesc, *makeName, *modelName;
        const char *label, *format;
        uint32_t caps;
    } drives[] = {
        {'D', "USB Disk Cartridge", "", "", "BACKUP-2026-12", "KX-400", 0x11},
        {'E', "", "Simulated", "Tape 800", "ARCHIVE", "KX-800", 0x13},
        {'F', "Optical Drive", "", "", "", "", 0x01},
    };
    for (const Drive &d : drives) {
        korsim::SimDrive &drive = world[d.letter];
        drive.present = true;
        drive.configStrings["DeviceDesc"] = d.deviceDesc;
        drive.configStrings["MakeName"] = d.makeName;
        drive.configStrings["ModelName"] = d.modelName;
        drive.mediaLabel = d.label;
        drive.formatName = d.format;
        drive.driveCaps = d.caps;
        drive.statusFlags = d.format[0] != '\0' ? 0x3 : 0x1;
        drive.opTime = 2500;
    }
    world.formatCaps["KX-400"] = 0x7;
    world.formatCaps["KX-800"] = 0x1;
}

static int Serve() {
    korsim::Simulator simulator(0);
    simulator.With([](korsim::SimWorld &world) { DemoWorld(world); });
    if (!simulator.Start()) {
        std::fprintf(stderr, "korsim: cannot serve: the relay driver does not start\n");
        return 1;
    }
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, kStopEvent);
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kReadyEvent);
    SetEvent(ready);
    {
        korsim::Clock clock(simulator, 20);
        WaitForSingleObject(stop, INFINITE);
    }
    CloseHandle(ready);
    CloseHandle(stop);
    return 0;
}

static int Signal(const char *name, bool wait) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name);
    bool done = wait ? WaitForSingleObject(event, 30000) == WAIT_OBJECT_0 : SetEvent(event) != 0;
    CloseHandle(event);
    if (!done) std::fprintf(stderr, "korsim: no simulator is serving\n");
    return done ? 0 : 1;
}

int main(int argc, char **argv) {
    const char *command = argc == 2 ? argv[1] : "";
    if (std::strcmp(command, "install") == 0) {
        if (korsim::EnsureRelay()) return 0;
        std::fprintf(stderr, "korsim: the relay driver does not start\n");
        return 1;
    }
    if (std::strcmp(command, "serve") == 0) return Serve();
    if (std::strcmp(command, "ready") == 0) return Signal(kReadyEvent, true);
    if (std::strcmp(command, "stop") == 0) return Signal(kStopEvent, false);
    std::fprintf(stderr, "usage: korsim install | serve | ready | stop\n");
    return 2;
}
