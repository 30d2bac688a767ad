#include "trace.h"

#include <cinttypes>
#include <cstring>

#include "protocol.h"

namespace korsim {

std::string TraceHeading() {
    return "    time    pid  cmd name               request -> answer  (service)";
}

std::string TraceLine(const TraceRecord &r) {
    char head[96];
    std::snprintf(head, sizeof head, "%8.3f %6" PRIu32 "  ", r.time / 1000.0, r.processId);
    std::string line = head;
    char part[96];
    if (r.controlCode == IOCTL_KOR_VERSION) {
        uint32_t version = 0;
        std::memcpy(&version, &r.answer, sizeof version);
        line += "    version           ";
        if (r.failed) {
            line += "-> call failed";
        } else {
            std::snprintf(part, sizeof part, "-> %" PRIu32 " (%" PRIu32 " bytes)", version, r.answerLength);
            line += part;
        }
    } else if (r.controlCode != IOCTL_KOR_REQUEST) {
        std::snprintf(part, sizeof part, "    unknown control code 0x%" PRIx32 " (%" PRIu32 " bytes in) -> %s",
                      r.controlCode, r.inputLength, r.failed ? "call failed" : "answered");
        line += part;
    } else {
        const CommandInfo *command = FindCommand(r.request.command);
        std::snprintf(part, sizeof part, "%3u %-18s ", r.request.command, command != nullptr ? command->name : "unknown");
        line += part + DecodeRequest(r.request);
        if (r.request.version != KOR_REQUEST_VERSION || r.inputLength != KOR_REQUEST_SIZE) {
            std::snprintf(part, sizeof part, " [version %u, %" PRIu32 " bytes]", r.request.version, r.inputLength);
            line += part;
        }
        if (r.failed) {
            line += " -> call failed";
        } else {
            std::snprintf(part, sizeof part, " -> status %d", r.answer.status);
            line += part;
            if (r.answerLength != KOR_REQUEST_SIZE) {
                std::snprintf(part, sizeof part, " (%" PRIu32 " bytes)", r.answerLength);
                line += part;
            } else if (r.answer.status != 0) {
                std::string fields = DecodeAnswer(r.request, r.answer);
                if (!fields.empty()) line += " " + fields;
            }
        }
    }
    std::snprintf(part, sizeof part, "  (%.2f ms)", r.serviceMicros / 1000.0);
    return line + part;
}

bool DecodeLog(std::FILE *log, std::FILE *out, std::string &error) {
    char magic[sizeof kLogMagic];
    if (std::fread(magic, 1, sizeof magic, log) != sizeof magic ||
        std::memcmp(magic, kLogMagic, sizeof magic) != 0) {
        error = "not a packet log of korsim serve --log";
        return false;
    }
    std::fprintf(out, "%s\n", TraceHeading().c_str());
    for (uint64_t index = 0;; ++index) {
        TraceRecord record;
        size_t got = std::fread(&record, 1, sizeof record, log);
        if (got == 0) return true;
        // A longer record of a later layout keeps this layout in front.
        if (got != sizeof record) {
            error = "the log ends inside record " + std::to_string(index + 1);
            return false;
        }
        if (record.size < sizeof record) {
            error = "record " + std::to_string(index + 1) + " is damaged";
            return false;
        }
        for (uint32_t skip = record.size - sizeof record; skip > 0; --skip) {
            if (std::fgetc(log) == EOF) {
                error = "the log ends inside record " + std::to_string(index + 1);
                return false;
            }
        }
        std::fprintf(out, "%s\n", TraceLine(record).c_str());
    }
}

}  // namespace korsim
