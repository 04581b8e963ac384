/* A plugin that crashes in its second call, writing to an address no program may use. */
#include <stdint.h>

#include "companions/encoder/matrix_plugin.h"

int qv_adapt_matrix(const qv_gop_stats* stats, int intra[64], int non_intra[64]) {
    (void)intra;
    (void)non_intra;
    if (stats->gop_number == 3) {
        volatile int* nowhere = (volatile int*)(uintptr_t)16;
        *nowhere = 1;
    }
    return 0;
}
