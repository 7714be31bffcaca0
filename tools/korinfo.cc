// korinfo: shows which database engines KORSQL.INI configures, whether each
// backend library loads, and what the first engine reports about itself.
// Texts of the API are code page 932; the terminal gets UTF-8.
#include <cstdio>
#include <string>
#include <string_view>

#include "kor/korapi.h"
#include "platform/text/cp932.h"

namespace {

std::string Terminal(std::string_view cp932) {
  const kor::platform::TextConversion utf8 = kor::platform::Cp932ToUtf8(cp932);
  return utf8.ok ? utf8.text : std::string(cp932);
}

void PrintStatus(const char* what, KORSTATUS status) {
  if (status == KOR_STATUS_FAILED) {
    std::printf("  %-26s failed\n", what);
  } else {
    std::printf("  %-26s status %u (class %u, detail %u)\n", what, status, KOR_STATUS_CLASS(status),
                KOR_STATUS_DETAIL(status));
  }
}

}  // namespace

int main() {
  char engines[1536];
  char active[32];
  if (KorQueryDll(nullptr, active, engines) != 0) {
    std::printf("No engine is configured: KORSQL.INI, section [sqlkorvans], key \"database\" is missing or "
                "malformed.\nSee docs/profiles.md for where KORSQL.INI is looked up.\n");
    return 1;
  }
  std::printf("Configured engines:\n");
  bool allLoad = true;
  std::string_view list(engines);
  while (!list.empty()) {
    const auto blank = list.find(' ');
    std::string engine(list.substr(0, blank));
    const KORSTATUS judged = KorJudgeDll(engine.data());
    std::printf("  %-26s %s\n", Terminal(engine).c_str(), judged == 0 ? "backend loads" : "backend library not loadable");
    allLoad = allLoad && judged == 0;
    if (blank == std::string_view::npos) break;
    list.remove_prefix(blank + 1);
  }

  DBQUERYINFO info{};
  const KORSTATUS infoStatus = KorDataBaseInfo(0, &info);
  if (infoStatus == 0) {
    std::printf("First engine: %s, version %s\n", Terminal(info.etype).c_str(), info.ver);
  } else {
    PrintStatus("KorDataBaseInfo", infoStatus);
  }

  KorInitialize(0);
  PHKORLOGIN login = 0;
  const KORSTATUS loginStatus = KorLogin(&login, const_cast<char*>("KOR"), nullptr, nullptr, nullptr);
  PrintStatus("KorLogin", loginStatus);
  if (login != 0) KorLogout(login);
  KorTerminate();
  // A backend that does not load is a configuration to mend: say so to scripts too.
  return allLoad && loginStatus == 0 ? 0 : 1;
}
