#include "trace.h"

#include <cinttypes>
#include <cstring>
#include <ctime>

#include "protocol.h"

namespace korsim {

using kor::LogHeader;
using kor::LogRequest;

namespace {

// The library's time, UTC milliseconds since 1970, as a date and a time of day to the
// millisecond; a time past the year 9999 as its number.
std::string ClockTime(uint64_t ms) {
    char text[32];
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    // 253402300800 is the first second of the year 10000, so a time that passes has a four-digit
    // year and fills 19 characters. 1500 ms gives second 1, "1970-01-01 00:00:01", and ".500" is
    // added below.
    const std::tm *utc = ms / 1000 < 253402300800u ? std::gmtime(&seconds) : nullptr;
    if (utc == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", utc) == 0) {
        // Padded to 23 characters, the width of a date with its milliseconds, so that the columns
        // behind it stay in place.
        std::snprintf(text, sizeof text, "%23" PRIu64, ms);
        return text;
    }
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03u", static_cast<unsigned>(ms % 1000));
    return text + std::string(millis);
}

}  // namespace

// The widths of time, process and thread repeat those in TraceLine; a change to one needs the same
// change in the other.
std::string TraceHeading(uint8_t writer) {
    char head[64];
    if (writer == kor::kLogByLibrary) {
        std::snprintf(head, sizeof head, "%-23s %6s %6s", "time (UTC)", "pid", "thread");
    } else {
        std::snprintf(head, sizeof head, "%8s %6s", "time", "pid");
    }
    return head + std::string(" arch  cmd name               request -> answer  (service)");
}

std::string TraceLine(const LogRequest &record) {
    const LogHeader &h = record.header;
    const KorRequest &request = record.request, &answer = record.answer;
    char head[96];
    const char *arch = h.clientBits == 32 ? "x86" : h.clientBits == 64 ? "x64" : "   ";
    // Only a library record prints its thread. For other writers the milliseconds become seconds:
    // 1234 prints as 1.234.
    if (h.writer == kor::kLogByLibrary) {
        std::snprintf(head, sizeof head, "%s %6" PRIu32 " %6" PRIu32 " %s  ",
                      ClockTime(h.time).c_str(), h.processId, record.threadId, arch);
    } else {
        std::snprintf(head, sizeof head, "%8.3f %6" PRIu32 " %s  ", h.time / 1000.0, h.processId,
                      arch);
    }
    std::string line = head;
    char part[96];
    if (h.controlCode == IOCTL_KOR_VERSION) {
        uint32_t version = 0;
        // The answer to a version exchange is a bare number, not a KorRequest, so it is copied
        // from the answer's first four bytes. The length printed beside it tells how many of them
        // the driver returned.
        std::memcpy(&version, &answer, sizeof version);
        line += "    version           ";
        if (h.failed) {
            line += "-> call failed";
        } else {
            std::snprintf(part, sizeof part, "-> %" PRIu32 " (%" PRIu32 " bytes)", version, h.answerLength);
            line += part;
        }
    } else if (h.controlCode != IOCTL_KOR_REQUEST) {
        std::snprintf(part, sizeof part, "    unknown control code 0x%" PRIx32 " (%" PRIu32 " bytes in) -> %s",
                      h.controlCode, h.inputLength, h.failed ? "call failed" : "answered");
        line += part;
    } else {
        const CommandInfo *command = FindCommand(request.command);
        std::snprintf(part, sizeof part, "%3u %-18s ", request.command, command != nullptr ? command->name : "unknown");
        line += part + DecodeRequest(request);
        // The note appears only when the version or the size differs from the usual, so ordinary
        // lines stay short.
        if (request.version != KOR_REQUEST_VERSION || h.inputLength != KOR_REQUEST_SIZE) {
            std::snprintf(part, sizeof part, " [version %u, %" PRIu32 " bytes]", request.version, h.inputLength);
            line += part;
        }
        if (h.failed) {
            line += " -> call failed";
        } else {
            std::snprintf(part, sizeof part, " -> status %d", answer.status);
            line += part;
            // An answer of another length shows its size instead of its fields, which may be
            // incomplete. A full answer with status 0 was refused and gets no fields either.
            if (h.answerLength != KOR_REQUEST_SIZE) {
                std::snprintf(part, sizeof part, " (%" PRIu32 " bytes)", h.answerLength);
                line += part;
            } else if (answer.status != 0) {
                std::string fields = DecodeAnswer(request, answer);
                if (!fields.empty()) line += " " + fields;
            }
        }
    }
    std::snprintf(part, sizeof part, "  (%.2f ms)", h.serviceMicros / 1000.0);
    return line + part;
}

std::string EventLine(uint64_t time, const std::string &text) {
    char head[32];
    std::snprintf(head, sizeof head, "%8.3f  event  ", time / 1000.0);
    // The limit counts the raw bytes, before Printable escapes them, so the printed text can be
    // longer than the limit.
    return head + Printable(text.substr(0, kor::kLogEventTextMax));
}

std::string EventLine(const LogHeader &header, const std::string &text) {
    if (header.writer != kor::kLogByLibrary) return EventLine(header.time, text);
    char head[64];
    std::snprintf(head, sizeof head, "%s %6" PRIu32 "  event  ", ClockTime(header.time).c_str(),
                  header.processId);
    return head + Printable(text.substr(0, kor::kLogEventTextMax));
}

bool ReadLog(std::FILE *log, const std::function<void(const LogEntry &)> &each, std::string &error) {
    char magic[sizeof kor::kLogMagic];
    if (std::fread(magic, 1, sizeof magic, log) != sizeof magic ||
        (std::memcmp(magic, kor::kLogMagic, sizeof magic) != 0 &&
         std::memcmp(magic, kor::kLogMagicFirst, sizeof magic) != 0)) {
        error = "not a packet log of korsim serve --log";
        return false;
    }
    for (uint64_t index = 1;; ++index) {
        LogEntry entry = {index, false, {}, {}, 0};
        LogHeader &header = entry.request.header;
        size_t got = std::fread(&header, 1, sizeof header, log);
        if (got == 0) return true;
        std::string number = std::to_string(index);
        if (got != sizeof header) return error = "the log ends inside record " + number, false;
        // What a record holds beyond what this reader knows of its kind is skipped, and so is
        // a record of a kind it does not know. A request record of an older log ends before
        // the thread.
        bool event = header.kind == kor::kLogEvent, request = header.kind == kor::kLogRequest,
             dropped = header.kind == kor::kLogDropped;
        size_t known = request   ? (header.size < sizeof entry.request ? header.size : sizeof entry.request)
                       : event   ? sizeof header + header.inputLength
                       : dropped ? sizeof(kor::LogDropped)
                                 : sizeof header;
        size_t least = request ? kor::kLogRequestFirstSize : known;
        if ((event && header.inputLength > kor::kLogEventTextMax) || header.size < least)
            return error = "record " + number + " is damaged", false;
        std::string text(known - sizeof header, '\0');
        if (std::fread(&text[0], 1, text.size(), log) != text.size())
            return error = "the log ends inside record " + number, false;
        for (uint32_t skip = header.size - static_cast<uint32_t>(known); skip > 0; --skip) {
            if (std::fgetc(log) == EOF) return error = "the log ends inside record " + number, false;
        }
        if (!request && !event && !dropped) continue;
        entry.event = !request;
        if (request) {
            std::memcpy(&entry.request.request, text.data(), text.size());
        } else if (dropped) {
            std::memcpy(&entry.dropped, text.data(), sizeof entry.dropped);
            entry.text = std::to_string(entry.dropped) + (entry.dropped == 1 ? " record" : " records") +
                         " dropped: the log's lock stayed taken";
        } else {
            entry.text = std::move(text);
        }
        each(entry);
    }
}

bool DecodeLog(std::FILE *log, std::FILE *out, std::string &error) {
    // The heading is that of the first record's writer, or the simulator's for a log without
    // records.
    bool headed = false;
    bool read = ReadLog(
        log,
        [&](const LogEntry &entry) {
            const LogHeader &header = entry.request.header;
            if (!headed) std::fprintf(out, "%s\n", TraceHeading(header.writer).c_str());
            headed = true;
            std::string line = entry.event ? EventLine(header, entry.text) : TraceLine(entry.request);
            std::fprintf(out, "%s\n", line.c_str());
        },
        error);
    if (read && !headed) std::fprintf(out, "%s\n", TraceHeading().c_str());
    return read;
}

}  // namespace korsim
