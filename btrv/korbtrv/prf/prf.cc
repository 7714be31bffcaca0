// The private-profile reader over the platform's profile files: a profile
// that cannot be found or read leaves the default in place.
#include "btrv/korbtrv/prf/prf.h"

#include <cstring>

#include "platform/profile/profile.h"

namespace kor {
namespace {

// A profile found nowhere is the empty-path profile, which has no keys.
platform::ProfileFile Profile(const char* fileName) {
  if (fileName == nullptr) return platform::ProfileFile("");
  return platform::FindPrivateProfile(fileName).value_or(platform::ProfileFile(""));
}

}  // namespace

std::int32_t GetPrivateProfileString(const char* Section, const char* Entry, const char* Default,
                                     char* Buffer, std::int32_t BufferSize, const char* FileName) {
  if (Buffer == nullptr || BufferSize <= 0) return 0;
  const auto size = static_cast<std::size_t>(BufferSize);
  // The profile's answer is written over a zeroed buffer, so no byte of a
  // longer default is left behind the value's terminator.
  std::memset(Buffer, 0, size);
  const std::size_t written = Profile(FileName).QueryString(Section, Entry, Default, Buffer, size);
  return static_cast<std::int32_t>(written - 1);
}

std::int32_t GetPrivateProfileInt(const char* Section, const char* Entry, std::int32_t Default,
                                  const char* FileName) {
  return Profile(FileName).QueryInt(Section, Entry, Default);
}

}  // namespace kor
