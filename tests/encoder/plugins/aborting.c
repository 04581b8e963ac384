/* A plugin that aborts in its second call, as a failed assertion inside it would. */
#include <stdlib.h>

#include "companions/encoder/matrix_plugin.h"

int qv_adapt_matrix(const qv_gop_stats* stats, int intra[64], int non_intra[64]) {
    (void)intra;
    (void)non_intra;
    if (stats->gop_number == 3) abort();
    return 0;
}
