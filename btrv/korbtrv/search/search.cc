// Searching an open table. Without a table filter the condition serves as
// the filter for one fetch, so that the record manager's filter and the key
// ranges find the record; with one, the table's filter stays in force and
// the condition is compiled aside and tested on each record it passes.
#include "btrv/korbtrv/search/search.h"

#include "btrv/korbtrv/dlb/dlb.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/fetch/fetch.h"
#include "btrv/korbtrv/filter/filter.h"
#include "btrv/korbtrv/status/korerror.h"
#include "kor/btr.h"
#include "kor/exprcalc.h"

namespace kor {
namespace {

using Move = USHORT (*)(PLOG, PTBL) noexcept;

// The move that starts a search and the one that goes on after a record
// that does not satisfy the condition.
struct Moves {
  Move start;
  Move step;
};

constexpr Moves kFirstMoves{&_DbmFetchFirst, &_DbmFetchNext};
constexpr Moves kLastMoves{&_DbmFetchLast, &_DbmFetchPrev};
constexpr Moves kPreviousMoves{&_DbmFetchPrev, &_DbmFetchPrev};
constexpr Moves kNextMoves{&_DbmFetchNext, &_DbmFetchNext};

// A compiled search condition, freed when the search ends.
class CompiledCondition {
 public:
  CompiledCondition() = default;
  CompiledCondition(const CompiledCondition&) = delete;
  CompiledCondition& operator=(const CompiledCondition&) = delete;
  ~CompiledCondition() {
    if (handle_ != 0) DlbMfree(handle_);
  }
  LHANDLE* out() { return &handle_; }
  LHANDLE get() const { return handle_; }

 private:
  LHANDLE handle_ = 0;
};

// The table has no filter: the condition becomes its filter for one fetch,
// and the table is left without one whatever happened.
USHORT SearchAsFilter(LHANDLE hLog, LHANDLE Tno, PLOG pLog, PTBL pTbl, const char* pExp, Move start) {
  USHORT rc = DbmSetFilter2(hLog, Tno, pExp);
  if (rc == 0) rc = start(pLog, pTbl);
  DbmClearFilter(hLog, Tno);
  return rc;
}

// The table's filter stays in force: every record its fetches deliver is
// tested against the condition until one satisfies it.
USHORT SearchThroughFilter(PLOG pLog, PTBL pTbl, const char* pExp, const Moves& moves) {
  CompiledCondition condition;
  if (const USHORT rc = SqlFltSetFilter(pLog, pTbl, pExp, condition.out()); rc != 0) return rc;
  USHORT rc = moves.start(pLog, pTbl);
  if (condition.get() == 0) return rc;
  while (rc == 0) {
    USHORT satisfied = 0;
    if (const USHORT testRc = SqlExecFilter(pTbl, &satisfied, condition.get()); testRc != 0) return testRc;
    if (satisfied != 0) return 0;
    rc = moves.step(pLog, pTbl);
  }
  return rc;
}

USHORT Search(LHANDLE hLog, LHANDLE Tno, PLOG pLog, PTBL pTbl, const char* pExp, const Moves& moves) {
  if (pTbl->hFilt1 == 0) return SearchAsFilter(hLog, Tno, pLog, pTbl, pExp, moves.start);
  return SearchThroughFilter(pLog, pTbl, pExp, moves);
}

}  // namespace

USHORT DbmSearch(LHANDLE hLog, LHANDLE Tno, USHORT mode, const char* pszExp) noexcept {
  return WithTable(hLog, Tno, [&](PLOG pLog, PTBL pTbl) -> USHORT {
    // Nothing moves for a mode that does not exist, and a change the caller
    // made to the record buffer keeps its flag.
    if (mode < kSearchFirst || mode > kSearchNext) return kErrBadFetchMode;
    const LONG absNo = pTbl->absNo;
    ULONG position = 0;
    const bool positioned = BtrGetPosition(pTbl->hDbm, &position) == 0;
    USHORT rc = 0;
    switch (mode) {
      case kSearchFirst: rc = DbmSearchFirst(hLog, Tno, pLog, pTbl, pszExp); break;
      case kSearchLast: rc = DbmSearchLast(hLog, Tno, pLog, pTbl, pszExp); break;
      case kSearchPrevious: rc = DbmSearchPrev(hLog, Tno, pLog, pTbl, pszExp); break;
      default: rc = DbmSearchNext(hLog, Tno, pLog, pTbl, pszExp); break;
    }
    if (rc != 0) {
      if (positioned) _DbmSetCurrentPos(pLog, pTbl, position);
      pTbl->absNo = absNo;
    }
    pTbl->dBflg = 0;
    return rc;
  });
}

USHORT DbmSearchFirst(LHANDLE hLog, LHANDLE Tno, PLOG pLog, PTBL pTbl, const char* pExp) noexcept {
  return Search(hLog, Tno, pLog, pTbl, pExp, kFirstMoves);
}

USHORT DbmSearchLast(LHANDLE hLog, LHANDLE Tno, PLOG pLog, PTBL pTbl, const char* pExp) noexcept {
  return Search(hLog, Tno, pLog, pTbl, pExp, kLastMoves);
}

USHORT DbmSearchPrev(LHANDLE hLog, LHANDLE Tno, PLOG pLog, PTBL pTbl, const char* pExp) noexcept {
  return Search(hLog, Tno, pLog, pTbl, pExp, kPreviousMoves);
}

USHORT DbmSearchNext(LHANDLE hLog, LHANDLE Tno, PLOG pLog, PTBL pTbl, const char* pExp) noexcept {
  return Search(hLog, Tno, pLog, pTbl, pExp, kNextMoves);
}

USHORT SqlFltSetFilter(PLOG, PTBL pTbl, const char* pCond, LHANDLE* pwHM) noexcept {
  if (pwHM == nullptr) return kErrUnreachableBlock;
  *pwHM = 0;
  // No condition asks for any record, as it does where the condition
  // becomes the table's filter; the compiler would refuse the empty text.
  if (pCond == nullptr || pCond[0] == '\0') return 0;
  LHANDLE block = 0;
  USHORT size = 0;
  if (const USHORT rc = _DbmCompileCondition(pTbl, pCond, &block, &size); rc != 0 || block == 0) return rc;
  USHORT rc = 0;
  if (const auto* code = static_cast<const BYTE*>(DlbMlock(block)); code == nullptr) {
    rc = kErrUnreachableBlock;
  } else {
    if (code[0] != EXPR_TYPE_LOGICAL) rc = kErrConditionNotLogical;
    DlbMunlock(block);
  }
  if (rc != 0) {
    DlbMfree(block);
    return rc;
  }
  *pwHM = block;
  return 0;
}

USHORT SqlExecFilter(PTBL pTbl, PUSHORT pAns, LHANDLE wHM) noexcept {
  if (pAns == nullptr) return kErrUnreachableBlock;
  *pAns = 1;
  const ExpressionLibrary* library = _DbmExpressionLibrary();
  if (library == nullptr) return kErrUnreachableBlock;
  auto* code = static_cast<BYTE*>(DlbMlock(wHM));
  if (code == nullptr) return kErrUnreachableBlock;
  BYTE result[EXPR_RESULT_SIZE];
  // A record the condition cannot be run on does not satisfy it; the
  // search goes on with the next one.
  *pAns = library->execute(_DbmCallbackOf(pTbl), pTbl, code, result) == 0 && result[1] != 0 ? 1 : 0;
  DlbMunlock(wHM);
  return 0;
}

}  // namespace kor
