#include "child_process.h"

#include <gtest/gtest.h>

#include "system_reason.h"

namespace {

// Reads a pipe until its writers are gone, or until the process has ended and the pipe is
// empty: a test goes on even when something that the program left behind holds a writer.
void Drain(HANDLE pipe, HANDLE process, std::string *text) {
    // After the process has ended the pipe is looked at once more, so output written just before
    // the end is not lost. A null process makes the wait fail, which counts as ended.
    for (bool ended = false;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
        if (available == 0) {
            if (ended) break;
            ended = WaitForSingleObject(process, 10) != WAIT_TIMEOUT;
            continue;
        }
        // Asks only for what is already there, so ReadFile does not block.
        std::string chunk(available, '\0');
        DWORD count = 0;
        if (!ReadFile(pipe, &chunk[0], available, &count, nullptr)) break;
        text->append(chunk, 0, count);
    }
    CloseHandle(pipe);
}

}  // namespace

Process::Process(const std::string &commandLine, bool suspended, HANDLE input,
                 const std::string &folder) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    std::string line = commandLine;
    PROCESS_INFORMATION info;
    if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, suspended ? CREATE_SUSPENDED : 0, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        process_ = info.hProcess;
        id_ = info.dwProcessId;
        threadId_ = info.dwThreadId;
        if (suspended) thread_ = info.hThread;
        else CloseHandle(info.hThread);
    } else {
        startError_ = GetLastError();
    }
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    outReader_ = std::thread(Drain, outRead, process_, &out_);
    errReader_ = std::thread(Drain, errRead, process_, &err_);
}

// Ends a process that is still running; after an earlier Wait there is nothing left to do.
Process::~Process() { Wait(0); }

void Process::Resume() {
    if (thread_ == nullptr) return;
    ResumeThread(thread_);
    CloseHandle(thread_);
    thread_ = nullptr;
}

Outcome Process::Wait(DWORD timeoutMs) {
    Outcome outcome = {~0u, "", "", ""};
    Resume();
    if (process_ != nullptr) {
        DWORD waited = WaitForSingleObject(process_, timeoutMs);
        if (waited == WAIT_OBJECT_0) {
            if (!GetExitCodeProcess(process_, &outcome.code))
                outcome.failure = "its exit code cannot be read: " + SystemError(GetLastError());
        } else {
            outcome.failure = waited == WAIT_TIMEOUT
                                  ? "it did not end within " + std::to_string(timeoutMs) + " ms"
                                  : "it cannot be waited for: " + SystemError(GetLastError());
            TerminateProcess(process_, ~0u);
        }
    } else {
        outcome.failure = waited_ ? "it was waited for before"
                                  : "it could not start: " + SystemError(startError_);
    }
    waited_ = true;
    // The readers watch the process until they are done.
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
    if (process_ != nullptr) CloseHandle(process_);
    process_ = nullptr;
    outcome.out = out_;
    outcome.err = err_;
    return outcome;
}

Outcome RunProgram(const std::string &commandLine, DWORD timeoutMs) {
    Outcome outcome = Process(commandLine).Wait(timeoutMs);
    if (!outcome.failure.empty()) ADD_FAILURE() << commandLine << ": " << outcome.failure;
    return outcome;
}

std::string SystemError(DWORD error) {
    std::string code = "error " + std::to_string(error), reason = SystemReason(error);
    return reason == code ? code : code + " (" + reason + ")";
}

// Each search starts behind the previous match, so a part listed twice must occur twice. A missing
// part is reported and the search goes on from the same place.
void ExpectInOrder(const std::string &text, const std::vector<std::string> &parts) {
    size_t at = 0;
    for (const std::string &part : parts) {
        size_t found = text.find(part, at);
        EXPECT_NE(std::string::npos, found) << "'" << part << "' in:\n" << text;
        if (found != std::string::npos) at = found + part.size();
    }
}
