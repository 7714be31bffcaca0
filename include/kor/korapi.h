/* The Kor table-access API: the records that cross it and every call that the
 * dispatcher library KORSQL exports. A backend library exports the same names
 * with the same types; its first argument is then the backend's own login
 * handle (also a 32-bit value). */
#ifndef KOR_KORAPI_H
#define KOR_KORAPI_H

#include "kor/kortypes.h"

/* Login and table handles: opaque 32-bit values. */
typedef uint32_t PHKORLOGIN;
typedef uint32_t PHKORTABLE;

/* Every call returns an unsigned 32-bit status: 0 is success; a backend puts
 * the detail number in the high 16 bits and the class (1-15) in the low 16. */
typedef ULONG KORSTATUS;

#define KOR_STATUS_NO_LOGIN ((KORSTATUS)1)
#define KOR_STATUS_FAILED ((KORSTATUS)0xFFFFFFFFu)
#define KOR_STATUS_NOT_SUPPORTED ((KORSTATUS)(901u * 65536u + 15u))
#define KOR_STATUS_CLASS(status) ((USHORT)((status)&0xFFFFu))
#define KOR_STATUS_DETAIL(status) ((USHORT)((status) >> 16))

#pragma pack(push, 1)

/* Database list entry. Offset/size: dbName 0/31, subName 31/31, comment 62/257. */
typedef struct DBNAME {
  char dbName[31];
  char subName[31];
  char comment[257];
} DBNAME, *PDBNAME;

/* Table list entry, 353 bytes. Offset/size: tbName 0/62, record 62/13,
 * label 75/21, comment 96/257. */
typedef struct TBNAME {
  char tbName[62];
  char record[13];
  char label[21];
  char comment[257];
} TBNAME, *PTBNAME;

/* One sort key of an ORDER: mode, then a field name. 23 bytes. */
typedef struct ORDERATOM {
  USHORT oMode;
  char item[21];
} ORDERATOM, *PORDERATOM;

typedef struct ORDER {
  ORDERATOM atom[16];
} ORDER, *PORDER;

/* Capability record of an engine. Offset/size: disfilename 0/256,
 * disfilelen 256/2, disitemname 258/256, disitemlen 514/2, maxItem 516/2,
 * maxTfield 518/14, maxField 532/2, maxIndex 534/2, maxKey 536/2,
 * maxLevel 538/2, maxIndexLen 540/2, ver 542/6, etype 548/21. */
typedef struct DBQUERYINFO {
  BYTE disfilename[256];
  USHORT disfilelen;
  BYTE disitemname[256];
  USHORT disitemlen;
  USHORT maxItem;
  USHORT maxTfield[7];
  USHORT maxField;
  USHORT maxIndex;
  USHORT maxKey;
  USHORT maxLevel;
  USHORT maxIndexLen;
  char ver[6];
  char etype[21];
} DBQUERYINFO, *PDBQUERYINFO;

/* Field descriptor, the layout of a schema field record; 34 bytes.
 * Offset/size: name 0/22, offs 22/2, leng 24/2, ldsp 26/2, lsyo 28/2,
 * type 30/1, attr 31/1, init 32/1, kref 33/1. */
typedef struct SCMPARAMS {
  char name[22];
  USHORT offs;
  USHORT leng;
  USHORT ldsp;
  USHORT lsyo;
  BYTE type;
  BYTE attr;
  BYTE init;
  BYTE kref;
} SCMPARAMS, *PSCMPARAMS;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(DBNAME) == 319, "DBNAME layout");
static_assert(sizeof(TBNAME) == 353, "TBNAME layout");
static_assert(sizeof(ORDERATOM) == 23 && sizeof(ORDER) == 368, "ORDER layout");
static_assert(sizeof(DBQUERYINFO) == 569, "DBQUERYINFO layout");
static_assert(sizeof(SCMPARAMS) == 34, "SCMPARAMS layout");
#else
_Static_assert(sizeof(DBNAME) == 319, "DBNAME layout");
_Static_assert(sizeof(TBNAME) == 353, "TBNAME layout");
_Static_assert(sizeof(ORDER) == 368, "ORDER layout");
_Static_assert(sizeof(DBQUERYINFO) == 569, "DBQUERYINFO layout");
_Static_assert(sizeof(SCMPARAMS) == 34, "SCMPARAMS layout");
#endif

/* Sessions, engines and databases (answered by the dispatcher). */
KOR_API KORSTATUS KorInitialize(HAB hInstance) KOR_NOEXCEPT;
KOR_API KORSTATUS KorTerminate(void) KOR_NOEXCEPT;
KOR_API KORSTATUS KorLogin(PHKORLOGIN* pwHLog, PSZ pszUser, PSZ pszPass, PSZ pszDb, PSZ pszSub) KOR_NOEXCEPT;
KOR_API KORSTATUS KorLogin2(PHKORLOGIN* pwHLog, PSZ pszUser, PSZ pszPass, PSZ pszDb, PSZ pszSub,
                            PSZ pszDataBase) KOR_NOEXCEPT;
KOR_API KORSTATUS KorLogout(PHKORLOGIN wHLog) KOR_NOEXCEPT;
KOR_API KORSTATUS KorGetDataBaseList(PSZ pszUser, PSZ pszPass, USHORT wMode, PDBNAME pszDbName,
                                     PSZ pszDataBase) KOR_NOEXCEPT;
KOR_API KORSTATUS KorJudgeDll(PSZ pszDataBase) KOR_NOEXCEPT;
KOR_API KORSTATUS KorQueryDll(PHKORLOGIN* pwHLog, PSZ pszActiveDll, PSZ pszUsefulDll) KOR_NOEXCEPT;
KOR_API KORSTATUS KorQueryDllExt(PSZ pszUsefulDll) KOR_NOEXCEPT;
KOR_API KORSTATUS KorAttachTrace(PSZ pszPW, HWND hWnd, USHORT wMode) KOR_NOEXCEPT;
KOR_API KORSTATUS KorDataBaseInfo(PHKORLOGIN wHLog, PDBQUERYINFO dbinfo) KOR_NOEXCEPT;
KOR_API KORSTATUS KorGetTableList(PHKORLOGIN wHLog, USHORT wMode, PTBNAME pszTbName) KOR_NOEXCEPT;

/* The forwarded calls: the C declarations of the list in kor/korcalls.h. */
#include "kor/korcalls.h"
#define KOR_DECLARE_CALL(name, missing, clears_cache, params, args) \
  KOR_API KORSTATUS name(PHKORLOGIN wHLog KOR_UNPAREN params) KOR_NOEXCEPT;
KOR_FORWARDED_CALLS(KOR_DECLARE_CALL)
#undef KOR_DECLARE_CALL

#endif
