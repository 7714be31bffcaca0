// The backend's trace facility: one attached trace window per process, and
// the report of a finished call to it.
#pragma once

#include "kor/korapi.h"

namespace kor::front {

// True when a call that ended with status must be reported.
bool TraceWanted(KORSTATUS status) noexcept;

// Reports a call: the text is the call with its arguments; the class and
// the detail of status are added as the trace message wants them.
void TraceReport(KORSTATUS status, const char* callText) noexcept;

// Attaches (hWnd not 0) or detaches (hWnd 0) the trace window of the
// process. The access word is the setting KORSQL.INI [trace] accessword.
KORSTATUS AttachTrace(PSZ pszPW, HWND hWnd, USHORT wMode) noexcept;

// Detaches a window attached by this process, as the end of the engine does.
void DetachTrace() noexcept;

}  // namespace kor::front
