// Setting and clearing the filter of an open table, testing a record
// against it, and the field callback through which the expression library
// reads the table's record image.
#include "btrv/korbtrv/filter/filter.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/filter/filter_internal.h"
#include "btrv/korbtrv/likecnv/likecnv.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"

namespace kor {
namespace {

using filter_internal::Block;

APPSUB CallbackOf(const BTBL* pTbl) { return _DbmCallbackOf(pTbl); }

// Installs the key ranges of a filter; without room for the key image the
// table goes without key ranges.
void InstallKeyRanges(PTBL pTbl, const KeyRanges& ranges) {
  if (pTbl->hFilt == 0) {
    Block image(kRecordBufferSize);
    if (image.get() == nullptr) return;
    pTbl->hFilt = image.release();
    pTbl->filtExtent = 0;
  }
  BYTE* image = static_cast<BYTE*>(DlbMlock(pTbl->hFilt));
  if (image == nullptr) return;
  // Only the bytes that can differ are written: the block holds the whole
  // image afterwards all the same.
  std::memcpy(image, ranges.image, ranges.extent);
  if (pTbl->filtExtent > ranges.extent) std::memset(image + ranges.extent, 0, pTbl->filtExtent - ranges.extent);
  pTbl->filtExtent = ranges.extent;
  DlbMunlock(pTbl->hFilt);
  pTbl->sIdxSts01 = ranges.partial;
  pTbl->sIdxNo = ranges.key;
  pTbl->sIdxOp = ranges.comparison;
  pTbl->sIDesc = ranges.descending;
  pTbl->sIdxSeg = ranges.segments;
}

void ClearKeyRanges(PTBL pTbl) {
  pTbl->sIdxSts01 = 0;
  pTbl->sIdxNo = NoKeyRanges();
  pTbl->sIdxOp = {};
  pTbl->sIDesc = {};
  pTbl->sIdxSeg = {};
}

// Whether the table's fields and indexes can no longer change: a schema
// opened read-only, with no index added to it since.
bool DefinitionFixed(const BTBL& t) {
  USHORT count = 0;
  return t.scmd == kScmReadOnly && ScmQueryIndex(t.hScm, nullptr, kScmModeCount, &count) == 0 && count == t.idxcnt2;
}

bool MemoServes(const BTBL& t, const char* pCond) {
  const FilterMemo* memo = t.filterMemo.get();
  return memo != nullptr && memo->useidx == t.useidx && memo->pProc == t.pProc && memo->buflen == t.buflen &&
         memo->condition == pCond && DefinitionFixed(t);
}

// The bytes of a descriptor block (its length word first); empty when the
// block cannot be reached.
std::string DescriptorBytes(LHANDLE descriptor) {
  const auto* d = static_cast<const BYTE*>(DlbMlock(descriptor));
  std::string bytes = d != nullptr ? std::string(reinterpret_cast<const char*>(d), filter_internal::LoadWord(d))
                                   : std::string();
  DlbMunlock(descriptor);
  return bytes;
}

// A block holding a copy of `bytes` (a null block without memory).
Block BlockOf(const std::string& bytes) {
  Block block(static_cast<ULONG>(bytes.size()));
  if (block.get() != nullptr) std::memcpy(block.get(), bytes.data(), bytes.size());
  return block;
}

// Installs a filter: its P-code, its descriptor (0 for none) and the key
// ranges of the key that serves it (none without one).
void Install(PTBL pTbl, Block code, LHANDLE descriptor, const KeyRanges* ranges) {
  _SetFilter(pTbl, code.release(), descriptor);
  if (ranges != nullptr) {
    InstallKeyRanges(pTbl, *ranges);
  } else {
    ClearKeyRanges(pTbl);
  }
}

// Keeps what a condition was built into, for a table whose definition is
// fixed; `ranges` only with a descriptor.
void Remember(PTBL pTbl, const char* pCond, const Block& code, USHORT codeSize, LHANDLE descriptor,
              const KeyRanges* ranges) {
  if (!DefinitionFixed(*pTbl)) return;
  std::unique_ptr<FilterMemo> memo(new (std::nothrow) FilterMemo);
  if (!memo) return;
  memo->condition = pCond;
  memo->useidx = pTbl->useidx;
  memo->pProc = pTbl->pProc;
  memo->buflen = pTbl->buflen;
  memo->code.assign(reinterpret_cast<const char*>(code.get()), codeSize);
  if (descriptor != 0) {
    memo->descriptor = DescriptorBytes(descriptor);
    if (memo->descriptor.empty()) return;
  }
  if (ranges != nullptr) {
    memo->ranges.reset(new (std::nothrow) KeyRanges(*ranges));
    if (!memo->ranges) return;
    std::size_t& extent = memo->ranges->extent;
    while (extent > 0 && memo->ranges->image[extent - 1] == 0) --extent;
  }
  pTbl->filterMemo = std::move(memo);
}

// Sets the remembered filter again, from copies of what it was built into.
USHORT SetRemembered(PTBL pTbl) {
  const FilterMemo& memo = *pTbl->filterMemo;
  Block code = BlockOf(memo.code);
  if (code.get() == nullptr) return kErrNoMemory;
  Block descriptor;
  if (!memo.descriptor.empty()) {
    descriptor = BlockOf(memo.descriptor);
    if (descriptor.get() == nullptr) return kErrNoMemory;
  }
  Install(pTbl, std::move(code), descriptor.release(), memo.ranges.get());
  return 0;
}

// Rewrites the LIKE tests of a condition into comparisons (both bounds of a
// prefix, or the lower or the upper one alone) into dst of dstSize bytes;
// true when a rewritten text is there.
bool RewriteLikeTests(const char* pCond, char* dst, std::size_t dstSize, USHORT mode) {
  USHORT errors = 0;
  return FwdLikeCnv(pCond, dst, dstSize, mode, &errors) == 1;
}

// The P-code of text in a block of its own.
USHORT CompileToBlock(const ExpressionLibrary& library, PTBL pTbl, const char* text, Block* code, USHORT* size) {
  return CompileOnce(library.compile, CallbackOf(pTbl), pTbl, text, code, size);
}

// The key ranges of a LIKE test rewritten for the selected key's direction,
// which fix one bound where the complete rewriting gives two; 221 when there
// are none.
USHORT LikeKeyRanges(const ExpressionLibrary& library, PTBL pTbl, const char* pCond, char* work, std::size_t size,
                     KeyRanges* ranges) {
  if (pTbl->useidx < 0) return kErrUnreachableBlock;
  KeySegment first;
  if (!_DbmKeySegment(pTbl, static_cast<USHORT>(pTbl->useidx), 0, &first)) return kErrUnreachableBlock;
  if (!RewriteLikeTests(pCond, work, size, first.descending ? kLikeUpperBound : kLikeLowerBound)) {
    return kErrUnreachableBlock;
  }
  Block code;
  USHORT codeSize = 0;
  if (CompileToBlock(library, pTbl, work, &code, &codeSize) != 0 || codeSize == 0) return kErrUnreachableBlock;
  if (code.get()[0] != EXPR_TYPE_LOGICAL) return kErrUnreachableBlock;
  const BYTE flags = code.get()[1];
  const LHANDLE h = _MakeBtrvFilter(pTbl, work, flags, nullptr);
  if (h == 0) return kErrUnreachableBlock;
  const BYTE* d = static_cast<const BYTE*>(DlbMlock(h));
  const USHORT rc = d != nullptr ? _ChkKeySearch(pTbl, d, flags, ranges) : USHORT{kErrNoMemory};
  DlbMunlock(h);
  DlbMfree(h);
  return rc;
}

USHORT SetFilter(PTBL pTbl, const char* pCond) {
  pTbl->absNo = -1;
  pTbl->allCount = -1;
  if (pCond == nullptr || pCond[0] == '\0') {
    _SetFilter(pTbl, 0, 0);
    return 0;
  }
  if (MemoServes(*pTbl, pCond)) return SetRemembered(pTbl);
  const ExpressionLibrary* library = _DbmExpressionLibrary();
  if (library == nullptr) return kErrNotSupported;
  // Room for what the rewriting of LIKE tests makes of the condition; a
  // rewriting that would need more is not made, and the condition stays.
  const std::size_t workSize = 2 * std::strlen(pCond) + 64;
  std::unique_ptr<char[]> work(new (std::nothrow) char[workSize]);
  if (!work) return kErrNoMemory;
  // Built aside: the filter in force keeps its ranges until this one is
  // installed as a whole.
  std::unique_ptr<KeyRanges> ranges(new (std::nothrow) KeyRanges);
  if (!ranges) return kErrNoMemory;

  const char* condition = RewriteLikeTests(pCond, work.get(), workSize, kLikeBothBounds) ? work.get() : pCond;
  Block code;
  USHORT size = 0;
  if (const USHORT rc = CompileToBlock(*library, pTbl, condition, &code, &size); rc != 0) return rc;
  if (size == 0) {
    _SetFilter(pTbl, 0, 0);
    return 0;
  }
  if (code.get()[0] != EXPR_TYPE_LOGICAL) return kErrConditionNotLogical;
  const BYTE flags = code.get()[1];
  const LHANDLE descriptor = _MakeBtrvFilter(pTbl, condition, flags, nullptr);
  USHORT rangeStatus = kErrUnreachableBlock;
  if (descriptor != 0) {
    const BYTE* d = static_cast<const BYTE*>(DlbMlock(descriptor));
    rangeStatus = d != nullptr ? _ChkKeySearch(pTbl, d, flags, ranges.get()) : USHORT{kErrNoMemory};
    DlbMunlock(descriptor);
  }
  // Where the condition's own terms give the selected key no range, the LIKE
  // tests rewritten to the one bound that starts the key's order may.
  const bool selectedRanged = rangeStatus == 0 && pTbl->useidx >= 0 && pTbl->useidx < kScmMaxIndexes &&
                              ranges->key[static_cast<std::size_t>(pTbl->useidx)] >= 0;
  if (!selectedRanged) {
    std::unique_ptr<KeyRanges> likeRanges(new (std::nothrow) KeyRanges);
    if (!likeRanges) return kErrNoMemory;
    if (LikeKeyRanges(*library, pTbl, pCond, work.get(), workSize, likeRanges.get()) == 0) {
      ranges = std::move(likeRanges);
      rangeStatus = 0;
    }
  }
  const KeyRanges* served = descriptor != 0 && rangeStatus == 0 ? ranges.get() : nullptr;
  Remember(pTbl, pCond, code, size, descriptor, served);
  Install(pTbl, std::move(code), descriptor, served);
  return 0;
}

}  // namespace

USHORT DbmSetFilter2(LHANDLE hLog, LHANDLE Tno, const char* pCond) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return SetFilter(pTbl, pCond); });
}

USHORT DbmClearFilter(LHANDLE hLog, LHANDLE Tno) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return SetFilter(pTbl, nullptr); });
}

void _SetFilter(PTBL pTbl, LHANDLE hF1, LHANDLE hF2) noexcept {
  if (pTbl->hFilt1 != 0 && pTbl->hFilt1 != hF1) DlbMfree(pTbl->hFilt1);
  if (pTbl->hFilt2 != 0 && pTbl->hFilt2 != hF2) DlbMfree(pTbl->hFilt2);
  pTbl->hFilt1 = hF1;
  pTbl->hFilt2 = hF2;
  pTbl->filt2At = hF2 != 0 ? static_cast<const BYTE*>(DlbMlock(hF2)) : nullptr;
  if (hF2 != 0) DlbMunlock(hF2);
  // The key image's block stays for the next filter; without key ranges
  // nothing reads it.
  if (hF1 == 0 || hF2 == 0) ClearKeyRanges(pTbl);
}

void _ReleaseFilter(PTBL pTbl) noexcept {
  _SetFilter(pTbl, 0, 0);
  if (pTbl->hFilt != 0) DlbMfree(pTbl->hFilt);
  pTbl->hFilt = 0;
  pTbl->filtExtent = 0;
}

}  // namespace kor
