// Arbitrary packets through the simulator's request decoder, as the trace and the packet log
// decoder print them: any 128 bytes a client sends, any answer, any record header. The line
// must come out whole and printable, naming the command when the simulator knows it. The same
// bytes as the records of a packet log: decoded, or refused with a reason, in printable lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "protocol.h"
#include "trace.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckLog(const uint8_t *data, size_t size) {
    std::string log = std::string(kor::kLogMagic, sizeof kor::kLogMagic) +
                      std::string(reinterpret_cast<const char *>(data), size);
    std::FILE *in = fmemopen(&log[0], log.size(), "rb");
    char *printed = nullptr;
    size_t length = 0;
    std::FILE *out = open_memstream(&printed, &length);
    std::string error;
    bool done = korsim::DecodeLog(in, out, error);
    std::fclose(in);
    std::fclose(out);
    Check(done != !error.empty());
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(printed[i]);
        Check(c == '\n' || (c >= 0x20 && c < 0x7F));
    }
    std::free(printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kor::LogRequest record = {};
    std::memcpy(&record, data, size < sizeof record ? size : sizeof record);
    // Mostly requests of the interface, with the version exchange and other codes now and then.
    uint32_t &code = record.header.controlCode;
    uint32_t selector = code % 8;
    code = selector < 6 ? IOCTL_KOR_REQUEST : selector == 6 ? IOCTL_KOR_VERSION : code;
    std::string line = korsim::TraceLine(record);
    Check(line.find('\n') == std::string::npos);
    for (unsigned char c : line) Check(c >= 0x20 && c < 0x7F);
    const korsim::CommandInfo *command = korsim::FindCommand(record.request.command);
    if (code == IOCTL_KOR_REQUEST)
        Check(line.find(command != nullptr ? command->name : "unknown") != std::string::npos);

    // The same packet meets the faults a scenario may script.
    korsim::SimWorld world;
    korsim::SimFault fault;
    fault.drive = 'E';
    fault.remaining = 1;
    world.faults.push_back(fault);
    fault.drive = 0;
    fault.commands = {record.request.command};
    world.faults.push_back(fault);
    korsim::Fault taken{korsim::Fault::Kind::CallFails};
    Check(korsim::TakeFault(world, record.request, taken));
    Check(taken.kind == korsim::Fault::Kind::Refuse);

    CheckLog(data, size);
    return 0;
}
