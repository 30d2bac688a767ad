// The profile engine's file layer on the Windows ANSI file calls.
#ifndef KOR_PROFILE_FILE_H
#define KOR_PROFILE_FILE_H

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "rewrite.h"

// Loads the file whole into a heap block, descrambled when its name says it is stored scrambled
// (then `scrambled` is set). A missing file loads as an empty image; a name that the file calls
// cannot reach fails. Attributes cleared to open the file are put back. Null on failure; release
// the image with ReleaseProfileImage.
uint8_t *LoadProfileFile(const char *fileName, size_t *size, bool *scrambled = nullptr);
void ReleaseProfileImage(uint8_t *image);

// Creates the first free temporary name of A to Z in place of the "@" at name[letter], each
// created exclusively. When all 26 are taken, those that no rewrite holds open are cleared away
// and the names tried once more. INVALID_HANDLE_VALUE when none can be created.
HANDLE CreateTempFile(char (&name)[kTempNameSize], size_t letter);

// Writes the rewrite's pieces to a new temporary file beside the profile file and puts it in the
// profile file's place at once, so that readers see the old content or the new, never none. A
// read-only profile file is not replaced. On any failure the profile file is as it was and no
// temporary file remains.
bool ReplaceProfileFile(const char *fileName, const ProfileRewrite &rewrite);

#endif
