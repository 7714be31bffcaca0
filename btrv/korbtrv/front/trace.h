// The backend's trace facility: one attached trace window per process, and
// the report of a finished call to it.
#pragma once

#include <cstdio>

#include "btrv/korbtrv/status/korerror.h"
#include "kor/korapi.h"
#include "platform/trace/trace.h"

namespace kor::front {

// True when a call that ended with status must be reported.
bool TraceWanted(KORSTATUS status) noexcept;

// Reports a call: the text is the call with its arguments; the class and
// the detail of status are added as the trace message wants them.
void TraceReport(KORSTATUS status, const char* callText) noexcept;

// Reports a notice of the engine's own, not a call (what the engine did
// to a table by itself), with the status it came to: sent whenever a window
// is attached, in either mode.
void TraceNotice(KORSTATUS status, const char* text) noexcept;

// The notice of a rebuild that left `count` values empty (status 227): the
// line names the call, and says the table before it stays under its backup
// name.
void TraceValuesNotCopied(ULONG count, ULONG wHLog, ULONG wHTbl, const char* call) noexcept;

// Attaches (hWnd not 0) or detaches (hWnd 0) the trace window of the
// process. The access word is the setting KORSQL.INI [trace] accessword.
KORSTATUS AttachTrace(PSZ pszPW, HWND hWnd, USHORT wMode) noexcept;

// Detaches a window attached by this process, as the end of the engine does.
void DetachTrace() noexcept;

// Reports a finished call to an attached trace window: the status, and the
// call's trace format filled with its arguments.
template <class... Args>
void TraceCall(KORSTATUS status, const char* format, Args... args) noexcept {
  if (!TraceWanted(status)) return;
  char text[platform::kMaxTraceText + 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  std::snprintf(text, sizeof text, format, args...);
#pragma GCC diagnostic pop
  TraceReport(status, text);
}

// Widens an error number and reports the call; every export ends here.
template <class... Args>
KORSTATUS Finish(USHORT wErrNo, const char* format, Args... args) noexcept {
  const KORSTATUS status = KorError(wErrNo);
  TraceCall(status, format, args...);
  return status;
}

// A caller's text for a trace: the empty one for a null pointer.
inline const char* TraceText(const char* text) noexcept { return text != nullptr ? text : ""; }

}  // namespace kor::front
