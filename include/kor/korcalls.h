/* The one list of Kor API entry names and of the calls the dispatcher forwards.
 * Everything tabular about the entries (slot numbers, declarations, the
 * backend's function types, the dispatcher's forwarding code) is generated
 * from these two lists. */
#ifndef KOR_KORCALLS_H
#define KOR_KORCALLS_H

/* Removes one level of parentheses from a list, so KOR_UNPAREN (, wHTbl, wMode) expands to ",
   wHTbl, wMode" and KOR_UNPAREN () to nothing. That is why every parameter list in
   KOR_FORWARDED_CALLS starts with a comma: writing the login handle and then the unparenthesized
   list gives "hLogin, wHTbl, wMode" or just "hLogin" with no stray comma. In that table, the value
   used when the backend lacks the call is either 1 or 0xFFFFFFFFu. The cache flag is 1 only for
   KorCreateTable, KorCreateTable2, KorDrop, KorRename and KorCopy. */
#define KOR_UNPAREN(...) __VA_ARGS__

/* The 72 entry-name slots a backend may fill, in slot order. Slot 0 is the
 * empty name and is never bound. Slot order is part of the interface: do not
 * reorder. */
#define KOR_ENTRY_NAMES(X)                                                                       \
  X(KorInitialize) X(KorTerminate) X(KorGetDataBaseList) X(KorLogin) X(KorLogin2) X(KorLogout)   \
  X(KorGetTableList) X(KorOpen) X(KorClose) X(KorBeginWork) X(KorCommitWork) X(KorRollbackWork)  \
  X(KorSelectIndex) X(KorClearFilter) X(KorSetFilter) X(KorFetch) X(KorUpdateCurrent)            \
  X(KorDeleteCurrent) X(KorInsert) X(KorSearch) X(KorGetCurrentPos) X(KorSetCurrentPos)          \
  X(KorQueryRecordCount) X(KorLockCurrent) X(KorUnlock) X(KorTableLock) X(KorInitField)          \
  X(KorGetValue) X(KorSetValue) X(KorCreateTable) X(KorCreateIndex) X(KorAddField)               \
  X(KorModifyField) X(KorQueryField) X(KorDropField) X(KorAddIndex) X(KorModifyIndex)            \
  X(KorQueryIndex) X(KorDropIndex) X(KorAddKey) X(KorModifyKey) X(KorQueryKey) X(KorDropKey)     \
  X(KorModifyInfo) X(KorQueryInfo) X(KorDrop) X(KorRename) X(KorMakePath) X(KorCopy) X(KorSort)  \
  X(KorPack) X(KorDataBaseInfo) X(KorGetTempTable) X(KorDynamicSql) X(KorDynamicSqlOpen)         \
  X(KorSqlCheck) X(KorGetSqlSelect) X(KorGetErrorMessage) X(KorClose2) X(KorSetFilter2)          \
  X(KorInsert2) X(KorChangeOwner) X(KorCreateTable2) X(KorChangeName) X(KorAttachTrace)          \
  X(KorSetOpenMode) X(KorCsvOpen) X(KorSelectOrder) X(KorReOpen) X(KorFetchInitCursor)           \
  X(KorMakeCasDetail)

/* The calls forwarded by the uniform rule: X(name, value when the backend
 * lacks the call, 1 when the call clears the table-list cache, (parameters after
 * the login handle), (their names)). Parameter lists start with a comma. */
#define KOR_FORWARDED_CALLS(X)                                                                   \
  X(KorOpen, 1, 0, (, PHKORTABLE* pwHTbl, PSZ pszName, USHORT wMode), (, pwHTbl, pszName, wMode)) \
  X(KorClose, 1, 0, (, PHKORTABLE wHTbl), (, wHTbl))                                             \
  X(KorBeginWork, 1, 0, (), ())                                                                  \
  X(KorCommitWork, 1, 0, (), ())                                                                 \
  X(KorRollbackWork, 1, 0, (), ())                                                               \
  X(KorSelectIndex, 0xFFFFFFFFu, 0, (, PHKORTABLE wHTbl, LONG wIdxNo), (, wHTbl, wIdxNo))        \
  X(KorClearFilter, 1, 0, (, PHKORTABLE wHTbl), (, wHTbl))                                       \
  X(KorSetFilter, 1, 0, (, PHKORTABLE wHTbl, PSZ pszExp), (, wHTbl, pszExp))                     \
  X(KorFetch, 1, 0, (, PHKORTABLE wHTbl, USHORT wMode, LONG lMpos), (, wHTbl, wMode, lMpos))     \
  X(KorUpdateCurrent, 1, 0, (, PHKORTABLE wHTbl), (, wHTbl))                                     \
  X(KorDeleteCurrent, 1, 0, (, PHKORTABLE wHTbl), (, wHTbl))                                     \
  X(KorInsert, 1, 0, (, PHKORTABLE wHTbl), (, wHTbl))                                            \
  X(KorSearch, 1, 0, (, PHKORTABLE wHTbl, USHORT wMode, PSZ pszExp), (, wHTbl, wMode, pszExp))   \
  X(KorGetCurrentPos, 1, 0, (, PHKORTABLE wHTbl, PULONG plRpos), (, wHTbl, plRpos))              \
  X(KorSetCurrentPos, 1, 0, (, PHKORTABLE wHTbl, ULONG lRpos), (, wHTbl, lRpos))                 \
  X(KorQueryRecordCount, 1, 0, (, PHKORTABLE wHTbl, PULONG plRcnt), (, wHTbl, plRcnt))           \
  X(KorLockCurrent, 1, 0, (, PHKORTABLE wHTbl), (, wHTbl))                                       \
  X(KorUnlock, 1, 0, (, PHKORTABLE wHTbl), (, wHTbl))                                            \
  X(KorTableLock, 1, 0, (, PSZ pszName, USHORT wMode), (, pszName, wMode))                       \
  X(KorInitField, 1, 0, (, PHKORTABLE wHTbl, USHORT wfChg), (, wHTbl, wfChg))                    \
  X(KorGetValue, 1, 0, (, PHKORTABLE wHTbl, USHORT wFldNo, PBYTE pszBuf, PUSHORT pwType),        \
    (, wHTbl, wFldNo, pszBuf, pwType))                                                           \
  X(KorSetValue, 1, 0, (, PHKORTABLE wHTbl, USHORT wFldNo, PBYTE pszBuf), (, wHTbl, wFldNo, pszBuf)) \
  X(KorCreateTable, 1, 1, (, PHKORTABLE wHTbl), (, wHTbl))                                       \
  X(KorCreateIndex, 1, 0, (, PHKORTABLE wHTbl), (, wHTbl))                                       \
  X(KorAddField, 1, 0, (, PHKORTABLE wHTbl, PUSHORT pwFldNo, PSZ pszName), (, wHTbl, pwFldNo, pszName)) \
  X(KorModifyField, 1, 0, (, PHKORTABLE wHTbl, USHORT wFldNo, USHORT wMode, PVOID pVal),         \
    (, wHTbl, wFldNo, wMode, pVal))                                                              \
  X(KorQueryField, 1, 0, (, PHKORTABLE wHTbl, PUSHORT pwFldNo, USHORT wMode, PVOID pVal),        \
    (, wHTbl, pwFldNo, wMode, pVal))                                                             \
  X(KorDropField, 1, 0, (, PHKORTABLE wHTbl, USHORT wFldNo), (, wHTbl, wFldNo))                  \
  X(KorAddIndex, 1, 0, (, PHKORTABLE wHTbl, PUSHORT pwIdxNo, PSZ pszName), (, wHTbl, pwIdxNo, pszName)) \
  X(KorModifyIndex, 1, 0, (, PHKORTABLE wHTbl, USHORT wIdxNo, USHORT wMode, PVOID pVal),         \
    (, wHTbl, wIdxNo, wMode, pVal))                                                              \
  X(KorQueryIndex, 1, 0, (, PHKORTABLE wHTbl, PUSHORT pwIdxNo, USHORT wMode, PVOID pVal),        \
    (, wHTbl, pwIdxNo, wMode, pVal))                                                             \
  X(KorDropIndex, 1, 0, (, PHKORTABLE wHTbl, USHORT wIdxNo), (, wHTbl, wIdxNo))                  \
  X(KorAddKey, 1, 0, (, PHKORTABLE wHTbl, USHORT wIdxNo, PUSHORT pwKeyNo, USHORT wFldNo),        \
    (, wHTbl, wIdxNo, pwKeyNo, wFldNo))                                                          \
  X(KorModifyKey, 1, 0, (, PHKORTABLE wHTbl, USHORT wIdxNo, USHORT wKeyNo, USHORT wMode, PVOID pVal), \
    (, wHTbl, wIdxNo, wKeyNo, wMode, pVal))                                                      \
  X(KorQueryKey, 1, 0, (, PHKORTABLE wHTbl, USHORT wIdxNo, PUSHORT pwKeyNo, USHORT wMode, PVOID pVal), \
    (, wHTbl, wIdxNo, pwKeyNo, wMode, pVal))                                                     \
  X(KorDropKey, 1, 0, (, PHKORTABLE wHTbl, USHORT wIdxNo, USHORT wKeyNo), (, wHTbl, wIdxNo, wKeyNo)) \
  X(KorModifyInfo, 1, 0, (, PHKORTABLE wHTbl, USHORT wMode, PVOID pVal), (, wHTbl, wMode, pVal)) \
  X(KorQueryInfo, 1, 0, (, PHKORTABLE wHTbl, USHORT wMode, PVOID pVal), (, wHTbl, wMode, pVal))  \
  X(KorDrop, 1, 1, (, PSZ pszName), (, pszName))                                                 \
  X(KorRename, 1, 1, (, PSZ pszOldName, PSZ pszNewName), (, pszOldName, pszNewName))             \
  X(KorMakePath, 1, 0, (, PSZ pszPath, PSZ pszName, USHORT wMode), (, pszPath, pszName, wMode))  \
  X(KorCopy, 1, 1, (, USHORT wMode, PSZ pszName1, PSZ pszName2), (, wMode, pszName1, pszName2))  \
  X(KorSort, 0xFFFFFFFFu, 0,                                                                     \
    (, USHORT wMode, PSZ pszOldName, PSZ pszNewName, USHORT wFields, PSZ* pszFLst),              \
    (, wMode, pszOldName, pszNewName, wFields, pszFLst))                                         \
  X(KorPack, 0xFFFFFFFFu, 0, (, PSZ pszNewName), (, pszNewName))                                 \
  X(KorGetTempTable, 1, 0, (, PSZ pszTable), (, pszTable))                                       \
  X(KorDynamicSql, 1, 0, (, PSZ pszSql), (, pszSql))                                             \
  X(KorDynamicSqlOpen, 1, 0, (, PHKORTABLE* pwHTbl, PSZ pszSql, USHORT wMode, PSZ pszItemList),  \
    (, pwHTbl, pszSql, wMode, pszItemList))                                                      \
  X(KorSqlCheck, 0xFFFFFFFFu, 0, (, PUSHORT pAns, PSZ pszSql), (, pAns, pszSql))                 \
  X(KorGetSqlSelect, 0xFFFFFFFFu, 0, (, PHKORTABLE wHTbl, PSZ pszWhere, USHORT wMode, PSZ pszSql), \
    (, wHTbl, pszWhere, wMode, pszSql))                                                          \
  X(KorGetErrorMessage, 1, 0, (, PBYTE pszError), (, pszError))                                  \
  X(KorClose2, 1, 0, (, PHKORTABLE wHTbl), (, wHTbl))                                            \
  X(KorSetFilter2, 1, 0, (, PHKORTABLE wHTbl, PSZ pszExp), (, wHTbl, pszExp))                    \
  X(KorInsert2, 1, 0, (, PHKORTABLE wHTbl), (, wHTbl))                                           \
  X(KorChangeOwner, 1, 0, (, PHKORTABLE wHTbl, USHORT wfSet), (, wHTbl, wfSet))                  \
  X(KorCreateTable2, 1, 1, (, PHKORTABLE wHTbl, USHORT wMode), (, wHTbl, wMode))                 \
  X(KorChangeName, 1, 0, (, PHKORTABLE wHTbl, PSZ pszName), (, wHTbl, pszName))                  \
  X(KorSetOpenMode, 1, 0, (, USHORT wBsc, ULONG lMax, PSZ pszCsvName), (, wBsc, lMax, pszCsvName)) \
  X(KorCsvOpen, 1, 0, (, PHKORTABLE* pwHTbl, PSZ pszName, USHORT wMode), (, pwHTbl, pszName, wMode)) \
  X(KorSelectOrder, 1, 0, (, PHKORTABLE wHTbl, PORDER pOrder), (, wHTbl, pOrder))                \
  X(KorReOpen, 1, 0, (, PHKORTABLE wHTbl), (, wHTbl))                                            \
  X(KorFetchInitCursor, 0xFFFFFFFFu, 0, (, PHKORTABLE wHTbl), (, wHTbl))                         \
  X(KorMakeCasDetail, 0xFFFFFFFFu, 0, (, PSZ pszTable, LHANDLE* lphDetail), (, pszTable, lphDetail))

#endif
