/* A check of the public header and exports from a C translation unit. */
#ifndef KOR_EXPRCALC_C_API_CHECK_H
#define KOR_EXPRCALC_C_API_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when every call behaved, else the line of the first that did not. */
int ExprcalcCApiCheck(void);

#ifdef __cplusplus
}
#endif

#endif
