// Upper-casing as the whole library does it, for drive letters, fence patterns and profile keys
// alike: only the letters a to z change. Pure C++, no <windows.h>.
#ifndef KOR_LETTERS_H
#define KOR_LETTERS_H

namespace kor {

template <typename T> constexpr T UpperLetter(T c) {
    return c >= 'a' && c <= 'z' ? static_cast<T>(c - 'a' + 'A') : c;
}

}  // namespace kor

#endif
