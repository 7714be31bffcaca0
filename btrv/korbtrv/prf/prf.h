// Reading keys of a private profile file by its bare name (KORSQL.INI and the
// like), with the argument orders of the classic private-profile routines.
// Section and key names are code page 932 byte strings.
#pragma once

#include <cstdint>

namespace kor {

// Copies the value of (Section, Entry) from the profile FileName into Buffer,
// or Default when the file or key is missing; returns the length of the text
// now in Buffer. The text, Default included, is cut, never inside a
// double-byte character, to fit BufferSize bytes including the terminator,
// and the rest of the BufferSize bytes is zero. A bare FileName is looked up
// along the profile search order (docs/profiles.md).
// A null Buffer or a BufferSize <= 0 returns 0 and writes nothing; a null
// Section, Entry or FileName keeps Default; a null Default is the empty text.
std::int32_t GetPrivateProfileString(const char* Section, const char* Entry, const char* Default,
                                     char* Buffer, std::int32_t BufferSize, const char* FileName);

// The decimal integer at the start of the value of (Section, Entry) (0 when
// the value has no digits), or Default when the file or key is missing or a
// name is null.
std::int32_t GetPrivateProfileInt(const char* Section, const char* Entry, std::int32_t Default,
                                  const char* FileName);

}  // namespace kor
