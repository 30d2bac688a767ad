// A program run by a test as a process of its own, its output captured.
#ifndef KOR_TEST_CHILD_PROCESS_H
#define KOR_TEST_CHILD_PROCESS_H

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

struct Outcome {
    DWORD code;  // the exit code; ~0u when the program did not end by itself
    std::string out, err;
    // Empty when the program started and ended by itself; else which step failed, with the
    // system's error: it could not start, could not be served, or did not end in time.
    std::string failure;
};

// "error N (the system's text)", for the error codes that failure messages give.
std::string SystemError(DWORD error);

class Process {
public:
    // Starts `commandLine`; `program` is its first word, quoted as needed. A suspended process
    // runs once Resume is called, so that a simulator can serve it before the library loads.
    // `input`, when given, is its standard input (inheritable); `folder` its current folder.
    explicit Process(const std::string &commandLine, bool suspended = false,
                     HANDLE input = nullptr, const std::string &folder = "");
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool Started() const { return process_ != nullptr; }
    DWORD Id() const { return id_; }
    DWORD ThreadId() const { return threadId_; }  // of its first thread
    HANDLE Handle() const { return process_; }
    void Resume();
    // Waits for the end and returns what it did; a process still running then is ended, and
    // the outcome's failure says so.
    Outcome Wait(DWORD timeoutMs = 30000);

private:
    HANDLE process_ = nullptr;
    HANDLE thread_ = nullptr;  // while suspended
    DWORD startError_ = 0;     // of CreateProcess, when it failed
    bool waited_ = false;
    DWORD id_ = 0;
    DWORD threadId_ = 0;
    std::string out_, err_;
    std::thread outReader_, errReader_;
};

// Each part occurs in the text, in the order given; a failure of the test otherwise.
void ExpectInOrder(const std::string &text, const std::vector<std::string> &parts);

// Runs a command line to its end. A program that does not start or does not end in time fails
// the test, with the step and the error.
Outcome RunProgram(const std::string &commandLine, DWORD timeoutMs = 30000);

#endif
