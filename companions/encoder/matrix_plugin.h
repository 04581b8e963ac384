/* The adaptive matrix plugin of QVenc_019.exe: plain C, for a shared object the encoder loads as
 * "matrix.dll" from its own program directory when QV.ini has *ADAPTIVEMATRIX.
 *
 * Before each GOP after the first, the encoder calls qv_adapt_matrix() with the statistics of
 * the GOP it has just coded and the matrices in force. The plugin may write new matrices into
 * `intra` and `non_intra` (64 values each, raster order, already holding the matrices in force)
 * and return 1: they are used from the next GOP on. Returning 0 keeps the matrices in force.
 * The encoder clamps every value to 1..255 and sets intra[0] to 8 whatever the plugin wrote.
 *
 * The call runs on the encoder's main thread; the pointers are valid during the call only.
 * Build: cc -shared -fPIC -o matrix.dll my_plugin.c
 */
#ifndef QV_MATRIX_PLUGIN_H
#define QV_MATRIX_PLUGIN_H

#ifdef __cplusplus
extern "C" {
#endif

#define QV_MATRIX_PLUGIN_INTERFACE 1

/* One coded picture of the previous GOP, in coded order. */
typedef struct qv_picture_stats {
    char type;        /* 'I', 'P' or 'B' */
    long long bits;   /* its size in the stream, headers included */
    double quantizer; /* its average quantizer scale (1..31 in the usual range) */
} qv_picture_stats;

typedef struct qv_gop_stats {
    int interface_version;      /* QV_MATRIX_PLUGIN_INTERFACE */
    int gop_number;             /* the GOP about to be coded, 2 for the second GOP */
    long long target_bitrate;   /* bits per second the encode aims at; 0 for none (a constant
                                   quantizer without a peak) */
    int rate_num, rate_den;     /* frames per second as a fraction */
    int picture_count;          /* entries in `pictures` */
    const qv_picture_stats* pictures;
} qv_gop_stats;

/* The one entry point the encoder looks up. */
typedef int (*qv_adapt_matrix_fn)(const qv_gop_stats* stats, int intra[64], int non_intra[64]);
#define QV_ADAPT_MATRIX_SYMBOL "qv_adapt_matrix"

int qv_adapt_matrix(const qv_gop_stats* stats, int intra[64], int non_intra[64]);

#ifdef __cplusplus
}
#endif

#endif /* QV_MATRIX_PLUGIN_H */
