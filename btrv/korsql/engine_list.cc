// Parser of the engine list and the engine-name resolution.
#include "btrv/korsql/engine_list.h"

#include <array>
#include <cstring>
#include <string_view>

namespace kor::korsql {
namespace {

// The first byte of a double-byte character: its partner is copied as part
// of the name, never read as ':' or ';'.
bool IsLeadByte(unsigned char c) { return (c >= 0x80 && c <= 0x9F) || c >= 0xE0; }

struct BuiltinEngine {
  std::string_view engine;
  const char* library;
};
constexpr std::array<BuiltinEngine, 3> kBuiltinEngines{{
    {"Btrieve_VER1.4", "KORBTRVN.DLL"},
    {"Btrieve_VER1.5", "KORBTRVD.DLL"},
    {"dBase", "KORDBASE.DLL"},
}};

// A growing name that marks itself invalid when it would exceed its limit.
class NameCollector {
 public:
  NameCollector(char* out, std::size_t limit) : out_(out), limit_(limit) {}
  void Add(char c) {
    if (length_ < limit_) out_[length_] = c;
    ++length_;
  }
  bool Overflowed() const { return length_ > limit_; }
  std::size_t Length() const { return length_; }
  void Terminate() { out_[length_ < limit_ ? length_ : limit_] = '\0'; }

 private:
  char* out_;
  std::size_t limit_;
  std::size_t length_ = 0;
};

}  // namespace

int KorKorDllGet(const char* list, int start, char* engine, char* library, int* next) {
  if (list == nullptr || engine == nullptr || library == nullptr || next == nullptr || start < 0) return 1;
  const auto* text = reinterpret_cast<const unsigned char*>(list);
  int pos = start;
  for (;;) {
    // One entry: the engine name up to ':', then the library name up to ';' or the end.
    char engineWork[kListEngineNameSize];
    char libraryWork[kLibraryNameSize + 4];
    // A name must leave room for its terminator, so the longest engine name is 25 bytes.
    NameCollector engineName(engineWork, kListEngineNameSize - 1);
    NameCollector libraryName(libraryWork, 12);
    bool inLibrary = false;
    bool valid = true;
    bool secondByte = false;
    for (;; ++pos) {
      if (pos >= kEngineListScanLimit) return 1;
      const unsigned char c = text[pos];
      if (c == '\0') break;
      NameCollector& current = inLibrary ? libraryName : engineName;
      if (secondByte) {
        secondByte = false;
        current.Add(static_cast<char>(c));
        continue;
      }
      if (c == ';') break;
      if (c == ':' && !inLibrary) {
        inLibrary = true;
        continue;
      }
      secondByte = IsLeadByte(c);
      current.Add(static_cast<char>(c));
    }
    const bool atEnd = text[pos] == '\0';
    // An entry cut off by the end of the list before its ':' cannot be used.
    if (!inLibrary) {
      if (atEnd) return 1;
      valid = false;
    }
    if (engineName.Overflowed() || libraryName.Overflowed()) valid = false;
    if (valid) {
      libraryName.Terminate();
      std::size_t length = libraryName.Length();
      if (!(length > 4 && libraryWork[length - 4] == '.')) {
        std::memcpy(libraryWork + length, ".DLL", 5);
        length += 4;
      }
      if (length + 1 > kLibraryNameSize) valid = false;
    }
    if (valid) {
      engineName.Terminate();
      std::memcpy(engine, engineWork, engineName.Length() + 1);
      std::memcpy(library, libraryWork, std::strlen(libraryWork) + 1);
      *next = (atEnd || text[pos + 1] == '\0') ? 0 : pos + 1;
      return 0;
    }
    if (atEnd) return 1;
    ++pos;  // past the ';' that closes the invalid entry
  }
}

int KorLoginNameGet(const char* list, char* name, char* library) {
  if (name == nullptr || library == nullptr) return 1;
  for (const BuiltinEngine& builtin : kBuiltinEngines) {
    if (builtin.engine == name) {
      std::strcpy(library, builtin.library);
      return 0;
    }
  }
  const bool first = *name == '\0';
  int pos = 0;
  for (;;) {
    char engine[kListEngineNameSize];
    char found[kLibraryNameSize];
    int next = 0;
    if (KorKorDllGet(list, pos, engine, found, &next) != 0) return 1;
    if (first || std::strcmp(engine, name) == 0) {
      if (first) std::strcpy(name, engine);
      std::strcpy(library, found);
      return 0;
    }
    if (next == 0) return 1;
    pos = next;
  }
}

}  // namespace kor::korsql
