// Calling the Kor API from a benchmark.
#include "bench/common/kor_calls.h"

#include "bench/common/timing.h"

namespace kor::bench {

void CheckKor(KORSTATUS status, std::string_view what) {
  // Only a status of 0 counts as success. Any other status is split into its class and detail for
  // the message.
  if (status == 0) return;
  Check(false, std::string(what) + " failed: class " + std::to_string(KOR_STATUS_CLASS(status)) + ", detail " +
                   std::to_string(KOR_STATUS_DETAIL(status)));
}

void SetFieldText(PHKORLOGIN login, PHKORTABLE table, USHORT field, const std::string& value) {
  // Text makes a writable copy. Its temporary lives until the end of the full expression, that is,
  // through KorSetValue.
  CheckKor(KorSetValue(login, table, field, reinterpret_cast<PBYTE>(static_cast<PSZ>(Text(value)))), "KorSetValue");
}

}  // namespace kor::bench
