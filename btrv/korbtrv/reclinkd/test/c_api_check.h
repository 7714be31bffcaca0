/* The exports of RECLINKD called from a C file. */
#ifndef KOR_RECLINKD_C_API_CHECK_H
#define KOR_RECLINKD_C_API_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Creates, fills, reads and closes a file in `directory`; 0 when every
 * call answered as expected, else the line that did not. */
int ReclinkdCApiCheck(const char* directory);

#ifdef __cplusplus
}
#endif

#endif
