/* A plugin under a wrong name: the encoder must find no entry point. */
int adapt_matrix(int* intra) { return intra[0]; }
