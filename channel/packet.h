// Field access to a KorRequest by byte offset, and the two text-copy rules. Used by the
// library, the simulator and the tests alike; pure C++, no <windows.h>.
#ifndef KOR_PACKET_H
#define KOR_PACKET_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kor_request.h"

namespace kor {

inline uint8_t *Bytes(KorRequest &request) { return reinterpret_cast<uint8_t *>(&request); }
inline const uint8_t *Bytes(const KorRequest &request) {
    return reinterpret_cast<const uint8_t *>(&request);
}

template <typename T> inline T GetAt(const KorRequest &request, size_t offset) {
    T value;
    std::memcpy(&value, Bytes(request) + offset, sizeof value);
    return value;
}

template <typename T> inline void PutAt(KorRequest &request, size_t offset, T value) {
    std::memcpy(Bytes(request) + offset, &value, sizeof value);
}

// Every drive-addressed command carries the low 16 bits of the drive argument at offset 16.
inline void PutDrive(KorRequest &request, int drive) {
    PutAt<uint16_t>(request, KOR_ARGS_OFFSET, static_cast<uint16_t>(drive));
}

// The status-byte result form: the answer's status taken as signed 8-bit and widened.
inline int StatusByte(const KorRequest &request) { return request.status; }

// Copies an answer field to an optional output.
template <typename T> inline void GetOut(const KorRequest &request, size_t offset, T *out) {
    if (out != nullptr) *out = GetAt<T>(request, offset);
}

// Copies text into a fixed field of fieldSize bytes: at most fieldSize bytes, stopping after
// the text's NUL, then forces the field's last byte to NUL. A null text leaves the field as it
// is (zero in a fresh request).
inline void CopyTextIn(uint8_t *field, size_t fieldSize, const char *text) {
    if (text != nullptr) {
        size_t i = 0;
        for (; i < fieldSize && text[i] != '\0'; ++i) field[i] = static_cast<uint8_t>(text[i]);
        if (i < fieldSize) field[i] = 0;
    }
    field[fieldSize - 1] = 0;
}

inline void PutText(KorRequest &request, size_t offset, size_t fieldSize, const char *text) {
    CopyTextIn(Bytes(request) + offset, fieldSize, text);
}

// Length of a text that ends at its NUL or at the end of its field.
inline size_t FieldTextLength(const char *text, size_t fieldSize) {
    size_t n = 0;
    while (n < fieldSize && text[n] != '\0') ++n;
    return n;
}

// Copies a text of at most sourceSize bytes out to a caller's buffer of bufferSize bytes:
// nothing when the buffer is null or its size 0; otherwise at most bufferSize - 1 characters,
// the rest zero-filled. Returns the number of characters stored.
inline size_t CopyTextOut(char *buffer, size_t bufferSize, const char *source, size_t sourceSize) {
    if (buffer == nullptr || bufferSize == 0) return 0;
    size_t n = FieldTextLength(source, sourceSize);
    if (n > bufferSize - 1) n = bufferSize - 1;
    std::memcpy(buffer, source, n);
    std::memset(buffer + n, 0, bufferSize - n);
    return n;
}

inline size_t GetText(const KorRequest &request, size_t offset, size_t fieldSize, char *buffer,
                      size_t bufferSize) {
    return CopyTextOut(buffer, bufferSize, reinterpret_cast<const char *>(Bytes(request)) + offset,
                       fieldSize);
}

}  // namespace kor

#endif
