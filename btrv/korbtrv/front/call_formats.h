// The trace line of every Kor call a backend front reports: the call with
// its arguments, filled by kor::front::Finish. One list for every backend,
// so that a trace viewer reads the same line whichever backend served the
// call.
#pragma once

// The fronts bring them in with `using namespace kor::front::traces;`.
namespace kor::front::traces {

// Finish fills each format with the arguments it gets after the status, in order: 0x%04X takes a
// handle and pads it to at least four hex digits (handle 0x12 prints as 0x0012), %d takes a
// number, %ld a long, and %.20s prints no more than the first 20 characters of a text. This kind
// of formatting checks neither the count nor the type of arguments at run time, so a front that
// passes a different argument list must change its format at the same time.
inline constexpr const char kTraceKorAddField[] = "KorAddField( 0x%04X, 0x%04X, %d, \"%.20s\" )";
inline constexpr const char kTraceKorAddIndex[] = "KorAddIndex( 0x%04X, 0x%04X, %d, \"%.20s\" )";
inline constexpr const char kTraceKorAddKey[] = "KorAddKey( 0x%04X, 0x%04X, %d, %d, %d )";
// KorBeginWork, KorCommitWork and KorRollbackWork take a login, yet their lines carry no argument,
// and the fronts pass none after the format.
inline constexpr const char kTraceKorBeginWork[] = "KorBeginWork()";
inline constexpr const char kTraceKorChangeName[] = "KorChangeName( 0x%04X, 0x%04X, \"%.20s\" )";
inline constexpr const char kTraceKorChangeOwner[] = "KorChangeOwner( 0x%04X, 0x%04X, %d )";
inline constexpr const char kTraceKorClearFilter[] = "KorClearFilter( 0x%04X, 0x%04X )";
inline constexpr const char kTraceKorClose[] = "KorClose( 0x%04X, 0x%04X )";
inline constexpr const char kTraceKorClose2[] = "KorClose2( 0x%04X, 0x%04X )";
inline constexpr const char kTraceKorCommitWork[] = "KorCommitWork()";
// The table-file calls KorCopy and KorSort put the login first, then the mode and the two names.
inline constexpr const char kTraceKorCopy[] = "KorCopy( 0x%04X, %d, \"%.20s\", \"%.20s\" )";
inline constexpr const char kTraceKorCreateIndex[] = "KorCreateIndex( 0x%04X, 0x%04X )";
inline constexpr const char kTraceKorCreateTable[] = "KorCreateTable( 0x%04X, 0x%04X )";
inline constexpr const char kTraceKorCreateTable2[] = "KorCreateTable2( 0x%04X, 0x%04X, %d )";
inline constexpr const char kTraceKorDataBaseInfo[] = "KorDataBaseInfo( 0x%04X )";
inline constexpr const char kTraceKorDeleteCurrent[] = "KorDeleteCurrent( 0x%04X, 0x%04X )";
// KorDrop, KorRename and KorMakePath name no handle: their lines begin with a text, because the
// fronts pass no login to them.
inline constexpr const char kTraceKorDrop[] = "KorDrop( \"%.20s\" )";
inline constexpr const char kTraceKorDropField[] = "KorDropField( 0x%04X, 0x%04X, %d )";
inline constexpr const char kTraceKorDropIndex[] = "KorDropIndex( 0x%04X, 0x%04X, %d )";
inline constexpr const char kTraceKorDropKey[] = "KorDropKey( 0x%04X, 0x%04X, %d, %d )";
inline constexpr const char kTraceKorDynamicSql[] = "KorDynamicSql( 0x%04X )";
inline constexpr const char kTraceKorDynamicSqlOpen[] = "KorDynamicSqlOpen( 0x%04X, 0x%04X, %d )";
// The fronts cast the position to long before it reaches %ld, as a LONG argument need not have the
// width that %ld reads.
inline constexpr const char kTraceKorFetch[] = "KorFetch( 0x%04X, 0x%04X, %d, %ld )";
inline constexpr const char kTraceKorGetCurrentPos[] = "KorGetCurrentPos( 0x%04X, 0x%04X, %ld )";
inline constexpr const char kTraceKorGetTableList[] = "KorGetTableList( 0x%04X, %d, \"%.20s\" )";
// The value text comes before the type number, which is the order KorGetValue passes them.
inline constexpr const char kTraceKorGetValue[] = "KorGetValue( 0x%04X, 0x%04X, %d, \"%.20s\", %d )";
inline constexpr const char kTraceKorInitField[] = "KorInitField( 0x%04X, 0x%04X, %d )";
inline constexpr const char kTraceKorInitialize[] = "KorInitialize()";
inline constexpr const char kTraceKorInsert[] = "KorInsert( 0x%04X, 0x%04X )";
inline constexpr const char kTraceKorInsert2[] = "KorInsert2( 0x%04X, 0x%04X )";
inline constexpr const char kTraceKorLockCurrent[] = "KorLockCurrent( 0x%04X, 0x%04X )";
inline constexpr const char kTraceKorLogin[] = "KorLogin( 0x%04X, \"%.20s\" )";
inline constexpr const char kTraceKorLogout[] = "KorLogout( 0x%04X )";
inline constexpr const char kTraceKorMakePath[] = "KorMakePath( \"%.20s\", \"%.20s\", %d )";
// The Modify and Query lines carry the handles, the item number and the mode but never the value
// pointer, so the value read or written does not appear in the trace.
inline constexpr const char kTraceKorModifyField[] = "KorModifyField( 0x%04X, 0x%04X, %d, %d, )";
inline constexpr const char kTraceKorModifyIndex[] = "KorModifyIndex( 0x%04X, 0x%04X, %d, %d, )";
inline constexpr const char kTraceKorModifyInfo[] = "KorModifyInfo( 0x%04X, 0x%04X, %d, )";
inline constexpr const char kTraceKorModifyKey[] = "KorModifyKey( 0x%04X, 0x%04X, %d, %d, %d, )";
inline constexpr const char kTraceKorOpen[] = "KorOpen( 0x%04X, 0x%04X, \"%.20s\", %d )";
inline constexpr const char kTraceKorPack[] = "KorPack( 0x%04X, \"%.20s\" )";
inline constexpr const char kTraceKorQueryField[] = "KorQueryField( 0x%04X, 0x%04X, %d, %d, )";
inline constexpr const char kTraceKorQueryIndex[] = "KorQueryIndex( 0x%04X, 0x%04X, %d, %d, )";
inline constexpr const char kTraceKorQueryInfo[] = "KorQueryInfo( 0x%04X, 0x%04X, %d, )";
inline constexpr const char kTraceKorQueryKey[] = "KorQueryKey( 0x%04X, 0x%04X, %d, %d, %d, )";
inline constexpr const char kTraceKorQueryRecordCount[] = "KorQueryRecordCount( 0x%04X, 0x%04X, %ld )";
inline constexpr const char kTraceKorRename[] = "KorRename( \"%.20s\", \"%.20s\" )";
inline constexpr const char kTraceKorRollbackWork[] = "KorRollbackWork()";
// Unlike the other texts, the expression is formatted with %s, so it reaches the line whole
// instead of being cut to 20 characters.
inline constexpr const char kTraceKorSearch[] = "KorSearch( 0x%04X, 0x%04X %d %s )";
inline constexpr const char kTraceKorSelectIndex[] = "KorSelectIndex( 0x%04X, 0x%04X, %d )";
inline constexpr const char kTraceKorSetCurrentPos[] = "KorSetCurrentPos( 0x%04X, 0x%04X, %ld )";
inline constexpr const char kTraceKorSetFilter[] = "KorSetFilter( 0x%04X, 0x%04X, \"%.20s\" )";
inline constexpr const char kTraceKorSetValue[] = "KorSetValue( 0x%04X, 0x%04X, %d, \"%.20s\" )";
// Only the count of sort fields is traced; the field list itself stays out of the line.
inline constexpr const char kTraceKorSort[] = "KorSort( 0x%04X, %d, \"%.20s\", \"%.20s\", %d )";
inline constexpr const char kTraceKorSqlCheck[] = "KorSqlCheck( 0x%04X )";
// KORBTRVD answers KorTableLock, KorDynamicSql, KorDynamicSqlOpen and KorGetTableList at once
// without Finish, so that backend never fills these four formats.
inline constexpr const char kTraceKorTableLock[] = "KorTableLock( 0x%04X, \"%.20s\", %d )";
inline constexpr const char kTraceKorTerminate[] = "KorTerminate()";
inline constexpr const char kTraceKorUnlock[] = "KorUnlock( 0x%04X, 0x%04X )";
inline constexpr const char kTraceKorUpdateCurrent[] = "KorUpdateCurrent( 0x%04X, 0x%04X )";

}  // namespace kor::front::traces
