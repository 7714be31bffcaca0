/* Basic types of the Kor libraries: every width is fixed (16-bit USHORT,
 * 32-bit ULONG and status) so that callers on 64-bit Linux see the same
 * sizes as the record layouts and statuses promise. */
#ifndef KOR_KORTYPES_H
#define KOR_KORTYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KOR_EXTERN_C extern "C"
#define KOR_NOEXCEPT noexcept
#else
#define KOR_EXTERN_C
#define KOR_NOEXCEPT
#endif

/* Marks a function that a shared library exports by name. */
#define KOR_EXPORT __attribute__((visibility("default")))
#define KOR_API KOR_EXTERN_C KOR_EXPORT

typedef uint8_t BYTE;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef char* PSZ;
typedef BYTE* PBYTE;
typedef USHORT* PUSHORT;
typedef ULONG* PULONG;
typedef LONG* PLONG;
typedef void* PVOID;

/* Handles that cross the API are 32-bit values, checked on every use. */
typedef uint32_t LHANDLE;
typedef LHANDLE HAB;  /* anchor block: stored and passed on, never used */
typedef LHANDLE HWND; /* a trace window registered with the trace transport */

#endif
