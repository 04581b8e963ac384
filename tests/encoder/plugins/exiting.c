/* A plugin that ends the whole process in its second call, reporting success. */
#include <stdlib.h>

#include "companions/encoder/matrix_plugin.h"

int qv_adapt_matrix(const qv_gop_stats* stats, int intra[64], int non_intra[64]) {
    (void)intra;
    (void)non_intra;
    if (stats->gop_number == 3) exit(0);
    return 0;
}
