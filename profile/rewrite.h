// The content and the temporary file name of a profile rewrite, composed in memory.
#ifndef KOR_PROFILE_REWRITE_H
#define KOR_PROFILE_REWRITE_H

#include <cstddef>
#include <cstdint>

#include "search.h"

// Stretches of bytes that, written in order, make the new file.
struct ProfilePiece {
    const uint8_t *bytes;
    size_t length;
};

struct ProfileRewrite {
    ProfilePiece pieces[8];
    size_t count;
    size_t size;  // of the new file
};

// The new content after a search of the image: the key line replaced by "key=value" (or dropped
// when value is null) together with the blank lines above it, or the line added at the end of the
// section, or the section added at the end. Pieces point into the image and the texts passed.
void ComposeRewrite(const uint8_t *image, size_t size, const ProfileScan &scan,
                    const char *section, const char *key, const char *value,
                    ProfileRewrite &rewrite);

// Working buffer of the temporary file's full name.
constexpr size_t kTempNameSize = 300;

// The first candidate temporary name, "@temp.tmp" in the profile file's folder; `letter` is the
// index of its "@", which is raised to A, B and so on. False when the name does not fit.
bool BuildTempName(const char *fileName, char (&name)[kTempNameSize], size_t &letter);

// Names longer than 4 characters that end in ".rcf" (any letter case) are stored scrambled.
bool IsScrambledName(const char *fileName);

#endif
