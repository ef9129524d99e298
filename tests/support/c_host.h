/* A host written in C, called from the C++ tests. */
#ifndef BRUSHKIT_TEST_C_HOST_H
#define BRUSHKIT_TEST_C_HOST_H

#include "plugin/brushkit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Calls BK_GetDllVersion from C; stores the version it got and returns the result (the host's
 * error code, 5). */
int32_t cHostGetDllVersion(BK_Export getDllVersion, int32_t* version);

#ifdef __cplusplus
}
#endif

#endif
