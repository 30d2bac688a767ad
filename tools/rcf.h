// Scrambled profile files for administrators: make one from plain text, show one as plain text.
// Used by the korrcf program, the command program and the tests that need ".rcf" fixtures.
#ifndef KOR_TOOLS_RCF_H
#define KOR_TOOLS_RCF_H

#include <string>

bool WriteScrambledProfile(const char *rcfPath, const std::string &plain);
bool ReadScrambledProfile(const char *rcfPath, std::string &plain);
// A scrambled profile file's plain text; "" when it is one, else the one-line reason: the file
// cannot be read, or it does not descramble to text (it was not scrambled).
std::string ReadProfileText(const char *rcfPath, std::string &plain);

// The commands: each prints the result, or one line saying why it failed, and returns the exit
// code. Show refuses a file whose descrambled form is not text: it was not scrambled.
int ScrambleCommand(const char *plainPath, const char *rcfPath);
int ShowCommand(const char *rcfPath);

#endif
