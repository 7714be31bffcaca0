// Fuzzes the engine-list parser and the engine resolution with arbitrary
// bytes: every entry of the list is walked as the dispatcher walks it.
#include <cstdint>
#include <cstring>
#include <string>

#include "btrv/korsql/engine_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kor::korsql;
  const std::string list(reinterpret_cast<const char*>(data), size);
  int pos = 0;
  for (int entries = 0; entries < 2048; ++entries) {
    char engine[kListEngineNameSize];
    char library[kLibraryNameSize];
    int next = 0;
    if (KorKorDllGet(list.c_str(), pos, engine, library, &next) != 0 || next == 0) break;
    if (next <= pos) __builtin_trap();  // the walk must always move forward
    pos = next;
  }
  char name[kListEngineNameSize] = "";
  char library[kLibraryNameSize];
  KorLoginNameGet(list.c_str(), name, library);
  return 0;
}
