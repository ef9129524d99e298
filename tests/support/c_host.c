/* A host written in C: the public header compiles as C, and a context built from its constants
 * reaches the library. */
#include "support/c_host.h"

static int32_t cHostError = 5;
static int32_t cHostVersion = -1;

static void* BK_HOST_CALL cHostNextVariable(void) {
    return &cHostVersion;
}

int32_t cHostGetDllVersion(BK_Export getDllVersion, int32_t* version) {
    uintptr_t context[BK_HOST_CONTEXT_WORDS] = {0};
    context[BK_HOST_ERROR_CODE] = (uintptr_t)&cHostError;
    context[BK_HOST_NEXT_VARIABLE_BUFFER] = (uintptr_t)&cHostNextVariable;
    const int32_t result = getDllVersion(context, 0, 0, 0);
    *version = cHostVersion;
    return result;
}
