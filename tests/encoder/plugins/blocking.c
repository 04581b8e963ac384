/* A plugin that never returns from its first call: it says so on standard error, then waits. */
#include <unistd.h>

#include "companions/encoder/matrix_plugin.h"

int qv_adapt_matrix(const qv_gop_stats* stats, int intra[64], int non_intra[64]) {
    static const char said[] = "\ntest plugin: blocking\n";
    (void)stats;
    (void)intra;
    (void)non_intra;
    (void)!write(2, said, sizeof said - 1);
    for (;;) pause();
    return 0;
}
