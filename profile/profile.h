// The profile file engine: one named value of an INI-like text file, looked up, set or removed.
// A file whose name ends in ".rcf" is stored scrambled and read in its descrambled form; such a
// file is never rewritten. Every operation loads the file whole, keeps nothing between calls and
// reports failure only as false.
#ifndef KOR_PROFILE_H
#define KOR_PROFILE_H

// The one entry. length >= 1: lookup of the first matching key line's value into the buffer
// `value` of `length` bytes (cut to length - 1 characters and a NUL). length 0 with a value: set
// it (the text `value` is only read). length 0 with a null value: remove the key line. A null key
// matches every key line (lookup and remove); a non-empty filter restricts the match to the key
// line whose text after the key contains it, without regard to ASCII letter case.
bool ProfileAccess(const char *fileName, const char *section, const char *key, const char *filter,
                   char *value, int length);

// Lookup without a filter. A null buffer or a length of 0 only reports whether the key exists.
bool ProfileGetString(const char *fileName, const char *section, const char *key, char *buffer,
                      int length);
bool ProfileGetFilteredString(const char *fileName, const char *section, const char *key,
                              const char *filter, char *buffer, int length);

// Set; a null value sets the empty value (it does not remove the key).
bool ProfileSetString(const char *fileName, const char *section, const char *key,
                      const char *value);
bool ProfileSetFilteredString(const char *fileName, const char *section, const char *key,
                              const char *filter, const char *value);

// Remove; true also when there was nothing to remove.
bool ProfileDeleteKey(const char *fileName, const char *section, const char *key);

// True when the file cannot be loaded, the section is absent or holds no key line.
bool ProfileSectionIsEmpty(const char *fileName, const char *section);

#endif
