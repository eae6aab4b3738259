// libprod_host: libprod built as a plain host program that links cuBLAS and
// nothing else. The program is libprod.cu itself, which has no device code.
#include "libprod.cu"
