/*
 * Runs a command line as a child process that a simulator in this process serves, and returns its
 * output, exit code and whether it ended in time. The child is created suspended because the
 * simulator needs its process id and must be serving before the child's first instruction. Two
 * threads then empty the output pipes while the caller's hook runs and the wait goes on. The clock
 * lives in an inner scope, so it is gone before the simulator stops.
 */
#include "served_child.h"

#include <thread>

#include "clock.h"

namespace {

// ReadFile fails once the last write handle of the pipe is closed, and that ends the loop.
std::string Drain(HANDLE pipe) {
    std::string text;
    char chunk[4096];
    DWORD count = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &count, nullptr) && count != 0)
        text.append(chunk, count);
    return text;
}

// A pipe whose write end the child inherits.
void ChildPipe(HANDLE &read, HANDLE &write) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    CreatePipe(&read, &write, &inherit, 0);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

ChildOutcome RunServed(const ChildRun &run) {
    ChildOutcome outcome;
    HANDLE outRead, outWrite, errRead, errWrite;
    ChildPipe(outRead, outWrite);
    ChildPipe(errRead, errWrite);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    // CreateProcessA takes a non-const command line, hence the copy.
    std::string line = run.commandLine;
    PROCESS_INFORMATION process;
    outcome.started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                     nullptr, nullptr, &startup, &process) != 0;
    // While this process held its own copies of the write ends, Drain would never see the end of
    // the output.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (outcome.started) {
        korsim::Simulator sim(process.dwProcessId);
        if (run.world) sim.With(run.world);
        if (sim.Start()) {
            korsim::Clock clock(sim, 20);
            ResumeThread(process.hThread);
            // One thread per pipe: a child blocked on a full error pipe would otherwise never
            // finish the output being read.
            std::thread errors([&] { outcome.err = Drain(errRead); });
            std::thread output([&] { outcome.out = Drain(outRead); });
            if (run.during) run.during(sim, process);
            outcome.ended = WaitForSingleObject(process.hProcess, run.timeoutMs) == WAIT_OBJECT_0;
            // Ending the child closes its pipe ends, which lets both joins return.
            if (!outcome.ended) TerminateProcess(process.hProcess, ~0u);
            output.join();
            errors.join();
            GetExitCodeProcess(process.hProcess, &outcome.code);
        } else {
            TerminateProcess(process.hProcess, ~0u);
            outcome.err = "the relay driver does not serve";
        }
        sim.Stop();
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    return outcome;
}

void SampleWorld(korsim::SimWorld &world) {
    struct Drive {
        char letter;
        const char *makeName, *modelName, *label, *format;
        uint64_t flags;
    } drives[] = {
        {'D', "Simulated", "Disk Cartridge", "BACKUP-2026-12", "KX-400", 0x3},
        {'E', "Simulated", "Tape 800", "ARCHIVE", "KX-800", 0x3},
        {'F', "Simulated", "Optical", "", "", 0x1},
    };
    for (const Drive &d : drives) {
        korsim::SimDrive &drive = world[d.letter];
        drive.present = true;
        drive.configStrings["MakeName"] = d.makeName;
        drive.configStrings["ModelName"] = d.modelName;
        drive.mediaLabel = d.label;
        drive.formatName = d.format;
        drive.statusFlags = d.flags;
        drive.opTime = 1000;
    }
    world.formatCaps["KX-400"] = 0x7;
    world.formatCaps["KX-800"] = 0x1;
}
