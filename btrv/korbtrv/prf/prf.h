// Reading keys of a private profile file by its bare name (KORSQL.INI and the
// like), with the argument orders of the classic private-profile routines.
// Section and key names are code page 932 byte strings.
#pragma once

#include <cstdint>

namespace kor {

// Copies the value of (Section, Entry) from the profile FileName into Buffer,
// or Default when the file or key is missing; returns the length of the text
// now in Buffer. The text is cut, never split inside a double-byte character,
// to fit BufferSize bytes including the terminator.
std::int32_t GetPrivateProfileString(const char* Section, const char* Entry, const char* Default,
                                     char* Buffer, std::int32_t BufferSize, const char* FileName);

// The integer value of (Section, Entry), or Default.
std::int32_t GetPrivateProfileInt(const char* Section, const char* Entry, std::int32_t Default,
                                  const char* FileName);

}  // namespace kor
