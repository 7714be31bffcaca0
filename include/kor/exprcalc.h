/* The expression library EXPRCALC: compiles filter and calculation
 * expressions into P-code or into a converted token stream, runs P-code
 * against the caller's record, and pre-compiles expression texts. */
#ifndef KOR_EXPRCALC_H
#define KOR_EXPRCALC_H

#include "kor/kortypes.h"

/* Statuses of every export. */
#define EXPR_OK 0
#define EXPR_ERR_SYNTAX 1001      /* syntax error; invalid text for a conversion */
#define EXPR_ERR_FUNCTION 1002    /* unknown function name or number */
#define EXPR_ERR_TYPE 1003        /* wrong value type, or no row for the argument count */
#define EXPR_ERR_TOO_LONG 1004    /* string result or pre-compiler output too long */
#define EXPR_ERR_FIELD 1005       /* the callback refused a field or a qualifier */
#define EXPR_ERR_STACK_FULL 1006  /* a stack, the nesting or a work buffer is full */
#define EXPR_ERR_CODE 1007        /* P-code that cannot be built or run */
#define EXPR_ERR_MEMORY 1008      /* out of memory while compiling */

/* Value types: byte 0 of P-code and of a result, and the type word of the
 * field callback. */
#define EXPR_TYPE_STRING 0x01
#define EXPR_TYPE_NUMBER 0x02
#define EXPR_TYPE_LOGICAL 0x04
#define EXPR_TYPE_TIME 0x08
#define EXPR_TYPE_DATE 0x10
/* Set by the callback beside EXPR_TYPE_NUMBER: the value is an 8-byte IEEE
 * double in the buffer, not a text. */
#define EXPR_TYPE_BINARY 0x8000

/* Kind word on entry to the field callback, and the item codes of field
 * references in P-code and in the converted stream. */
#define EXPR_KIND_WINDOW_FIELD 0x20
#define EXPR_KIND_FILE_FIELD 0x40
/* Callback return at run time: no value is available for the field. */
#define EXPR_NO_VALUE 0xFFFF

/* Item codes beyond the value types. */
#define EXPR_ITEM_FUNCTION 0x80 /* P-code: function number; stream: prefix name */
#define EXPR_ITEM_BINARY_OP 0x81
#define EXPR_ITEM_COMMA 0x82
#define EXPR_ITEM_OPEN 0x83
#define EXPR_ITEM_CLOSE 0x84

/* Flag byte (byte 1 of P-code and of the converted stream). */
#define EXPR_FLAG_AND 0x01
#define EXPR_FLAG_OR 0x02
#define EXPR_FLAG_COMPARISON 0x04
#define EXPR_FLAG_ARITHMETIC 0x08
#define EXPR_FLAG_FUNCTION 0x10
#define EXPR_FLAG_FILE_FIELD 0x20
#define EXPR_FLAG_NOT_FIELD_FIRST 0x40
#define EXPR_FLAG_SIMPLE_COMPARISON 0x80

/* Buffer sizes that always suffice. */
#define EXPR_RESULT_SIZE 1040            /* pResult of PEXECUTE */
#define EXPR_CALLBACK_VALUE_SIZE 1030    /* pData at run time: 1029 bytes and NUL */
#define EXPR_PRECOMPILE_RESULT_SIZE 1047 /* pResult of PREPCOMPILE and PREPCOMPILE2 */

/* Field callback. While compiling, pData is null and *pwType holds the kind
 * (EXPR_KIND_FILE_FIELD or EXPR_KIND_WINDOW_FIELD); return 0 with *pwType set
 * to the field's value type, anything else rejects the name. While running,
 * pData receives the value (text, or a binary double with EXPR_TYPE_BINARY),
 * and pszName points into the P-code: the two bytes after its NUL belong to
 * the caller, which may cache a field number there. Must not throw. */
typedef USHORT (*APPSUB)(PVOID pVoid, PSZ pszName, PVOID pData, PUSHORT pwType);

/* Qualifier check of PREPCOMPILE: returns 1 to reject the qualifier. */
typedef USHORT (*APPSUB2)(PSZ pszQualifier);

/* Runs P-code against the caller's record; pResult receives the value item. */
KOR_API USHORT PEXECUTE(APPSUB pProc, PVOID pVoid, PBYTE pCode, PBYTE pResult) KOR_NOEXCEPT;

/* Checks and removes table qualifiers, then replaces value references. */
KOR_API USHORT PREPCOMPILE(APPSUB2 pProc, const char* pExpres, PSZ pResult,
                           PUSHORT pwSize) KOR_NOEXCEPT;

/* Replaces value references only; pProc is never called. */
KOR_API USHORT PREPCOMPILE2(APPSUB2 pProc, const char* pExpres, PSZ pResult,
                            PUSHORT pwSize) KOR_NOEXCEPT;

/* Compiles to P-code. With pResult null only *pwSize is set: call that way
 * first to learn the size of the buffer to pass. */
KOR_API USHORT PCOMPILE(APPSUB pProc, PVOID pVoid, const char* pExpres, PBYTE pResult,
                        PUSHORT pwSize) KOR_NOEXCEPT;

/* Compiles to the converted token stream; arguments as PCOMPILE. */
KOR_API USHORT PCONVERT(APPSUB pProc, PVOID pVoid, const char* pExpres, PBYTE pResult,
                        PUSHORT pwSize) KOR_NOEXCEPT;

#endif
