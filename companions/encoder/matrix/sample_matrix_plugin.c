/* A sample adaptive matrix plugin: when the previous GOP came out larger than the target
 * bitrate allows, it moves the matrices a quarter of the way toward flat 16s (fewer bits for
 * fine detail lost); otherwise a quarter of the way back toward the matrices it first saw
 * (the ones chosen in QV.ini). Copy it to "matrix.dll" beside QVenc_019.exe to use it. */
#include "matrix_plugin.h"

static int chosen_intra[64], chosen_non_intra[64];
static int have_chosen = 0;

static void lean(int m[64], const int toward[64]) {
    for (int i = 0; i < 64; ++i) m[i] += (toward[i] - m[i]) / 4;
}

int qv_adapt_matrix(const qv_gop_stats* stats, int intra[64], int non_intra[64]) {
    static int flat[64];
    long long bits = 0;
    if (!have_chosen) {
        for (int i = 0; i < 64; ++i) {
            chosen_intra[i] = intra[i];
            chosen_non_intra[i] = non_intra[i];
            flat[i] = 16;
        }
        have_chosen = 1;
    }
    if (stats->picture_count <= 0 || stats->rate_num <= 0 || stats->rate_den <= 0 ||
        stats->target_bitrate <= 0)
        return 0;
    for (int i = 0; i < stats->picture_count; ++i) bits += stats->pictures[i].bits;
    /* What the GOP may take at the target: its length in seconds times the bitrate. */
    double allowed = (double)stats->target_bitrate * stats->picture_count * stats->rate_den /
                     stats->rate_num;
    if ((double)bits > allowed * 1.05) {
        lean(intra, flat);
        lean(non_intra, flat);
    } else {
        lean(intra, chosen_intra);
        lean(non_intra, chosen_non_intra);
    }
    return 1;
}
