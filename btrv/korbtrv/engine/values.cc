// Field values of an open table through the engine's task: the login and
// table numbers are checked, then the field layer reads or writes the
// table's record image.
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/field/field.h"

namespace kor {

USHORT DbmGetValue(LHANDLE hLog, LHANDLE Tno, USHORT Fno, char* pStr, PUSHORT pTyp) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) {
    // The caller's buffer holds the field's longest text; nothing beyond
    // that is written.
    return _GetWholeValue(pTbl, Fno, pStr, pTyp);
  });
}

USHORT DbmSetValue(LHANDLE hLog, LHANDLE Tno, USHORT Fno, const char* pStr) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return _DbmSetValue(pTbl, Fno, pStr); });
}

USHORT DbmInitField(LHANDLE hLog, LHANDLE Tno, USHORT fChg) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return _DbmInitRecord(pTbl, fChg); });
}

}  // namespace kor
