// Trace state and delivery: texts go to the window through the platform's
// trace transport; nothing here is ever logged, the access word least of all.
#include "btrv/korbtrv/front/trace.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "btrv/korbtrv/dbcs/dbcs.h"
#include "btrv/korbtrv/prf/prf.h"
#include "platform/process/process.h"
#include "platform/trace/trace.h"

namespace kor::front {
namespace {

// The access word that KorAttachTrace requires when KORSQL.INI sets none.
constexpr char kDefaultAccessWord[] = "MUNGOLDY-FAWKE";
constexpr std::size_t kAccessWordSize = 15;

HWND hWndTrace = 0;
std::uint32_t hTskTrace = 0;
USHORT wModTrace = 0;

bool AccessWordMatches(const char* given) {
  char szPassWord[kAccessWordSize + 1];
  GetPrivateProfileString("trace", "accessword", kDefaultAccessWord, szPassWord, sizeof szPassWord, "KORSQL.INI");
  return given != nullptr && std::strcmp(given, szPassWord) == 0;
}

// The length of text cut to at most limit bytes, never inside a double-byte character.
std::size_t CutLength(const char* text, std::size_t limit) {
  std::size_t length = 0;
  while (text[length] != '\0') {
    const std::size_t width = (iskanji(static_cast<std::uint8_t>(text[length])) && text[length + 1] != '\0') ? 2 : 1;
    if (length + width > limit) break;
    length += width;
  }
  return length;
}

// Sends one line: the class of status, then the text, cut to fit.
void Send(KORSTATUS status, const char* callText) {
  char text[platform::kMaxTraceText + 1];
  const int prefix = std::snprintf(text, sizeof text, "%02u:", static_cast<unsigned>(KOR_STATUS_CLASS(status)));
  const std::size_t room = platform::kMaxTraceText - static_cast<std::size_t>(prefix);
  const std::size_t length = CutLength(callText, room);
  std::memcpy(text + prefix, callText, length);
  const std::uint32_t mp1 = (1u << 16) | (platform::CurrentProcessId() & 0xFFFFu);
  // An undeliverable message is dropped: the caller's status does not change.
  platform::PostTraceMessage(hWndTrace, mp1, std::string_view(text, static_cast<std::size_t>(prefix) + length),
                             KOR_STATUS_DETAIL(status));
}

}  // namespace

bool TraceWanted(KORSTATUS status) noexcept { return hWndTrace != 0 && (status != 0 || wModTrace != 0); }

void TraceReport(KORSTATUS status, const char* callText) noexcept {
  if (!TraceWanted(status) || callText == nullptr) return;
  Send(status, callText);
}

void TraceNotice(KORSTATUS status, const char* text) noexcept {
  if (hWndTrace != 0 && text != nullptr) Send(status, text);
}

KORSTATUS AttachTrace(PSZ pszPW, HWND hWnd, USHORT wMode) noexcept {
  if (!AccessWordMatches(pszPW)) return 0;
  const std::uint32_t self = platform::CurrentProcessId();
  if (hWndTrace != 0 && hTskTrace != self) return 0;
  if (hWnd != 0) {
    hTskTrace = self;
    hWndTrace = hWnd;
    wModTrace = wMode;
    return (platform::kTraceMessage << 16) | 1u;
  }
  DetachTrace();
  return 1;
}

void DetachTrace() noexcept {
  hWndTrace = 0;
  hTskTrace = 0;
  wModTrace = 0;
}

void TraceValuesNotCopied(ULONG count, ULONG wHLog, ULONG wHTbl, const char* call) noexcept {
  char text[200];
  std::snprintf(text, sizeof text,
                "%s( 0x%04lX, 0x%04lX ): %lu values the new fields cannot hold were left empty; the table before "
                "the rebuild stays under its backup name",
                call, static_cast<unsigned long>(wHLog), static_cast<unsigned long>(wHTbl),
                static_cast<unsigned long>(count));
  TraceNotice(KorError(kErrValuesNotCopied), text);
}

}  // namespace kor::front
