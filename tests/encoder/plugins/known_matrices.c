/* Answers with known matrices per GOP: GOP 2 in range, GOP 3 out of range (the encoder must
 * clamp), later GOPs keep what is in force. Statistics that do not look like the GOP just coded
 * give non-intra 99s, so that a test sees them. */
#include "companions/encoder/matrix_plugin.h"

static int plausible(const qv_gop_stats* s) {
    if (s->interface_version != QV_MATRIX_PLUGIN_INTERFACE || s->picture_count <= 0) return 0;
    if (s->pictures[0].type != 'I' || s->rate_num != 25 || s->rate_den != 1) return 0;
    if (s->target_bitrate <= 0) return 0;
    for (int i = 0; i < s->picture_count; ++i)
        if (s->pictures[i].bits <= 0 || s->pictures[i].quantizer <= 0) return 0;
    return 1;
}

int qv_adapt_matrix(const qv_gop_stats* stats, int intra[64], int non_intra[64]) {
    if (!plausible(stats)) {
        for (int i = 0; i < 64; ++i) non_intra[i] = 99;
        return 1;
    }
    if (stats->gop_number == 2) {
        for (int i = 0; i < 64; ++i) {
            intra[i] = 16 + i / 8;
            non_intra[i] = 20 + i % 8;
        }
        return 1;
    }
    if (stats->gop_number == 3) {
        for (int i = 0; i < 64; ++i) {
            intra[i] = 300;
            non_intra[i] = -3;
        }
        return 1;
    }
    return 0;
}
