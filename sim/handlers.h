// Building blocks of the command handlers of the simulated driver.
#ifndef KOR_SIM_HANDLERS_H
#define KOR_SIM_HANDLERS_H

#include <cstring>
#include <string>

#include "simulator.h"

namespace korsim {

// Runs f on the present drive the request names; absent or unknown drives are refused.
template <typename F> Handler OnDrive(F f) {
    return [f](Simulator &, SimWorld &world, Call &call) {
        SimDrive *drive = world.Drive(kor::GetAt<uint16_t>(call.request, 16));
        if (drive == nullptr || !drive->present) return Reply::Refuse;
        return f(*drive, world, call.request);
    };
}

// Answers a text field: the whole field cleared, then the text as the library copies texts in.
inline void PutString(KorRequest &request, size_t offset, size_t fieldSize,
                      const std::string &text) {
    std::memset(kor::Bytes(request) + offset, 0, fieldSize);
    kor::PutText(request, offset, fieldSize, text.c_str());
}

// A text field of a request: up to its NUL or the end of the field.
inline std::string TextAt(const KorRequest &request, size_t offset, size_t fieldSize) {
    const char *text = reinterpret_cast<const char *>(kor::Bytes(request)) + offset;
    return std::string(text, kor::FieldTextLength(text, fieldSize));
}

}  // namespace korsim

#endif
