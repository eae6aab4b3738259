// The host reference product of denseprod_cm: each element of c receives its
// terms a(i, k) x b(k, j) in ascending k, the order the device kernel uses, so
// the two products of whole numbers agree bit for bit.
#include "mmul_host.h"

#include "matrix_cm.h"

void mmul_host(float* a, float* b, float* c, int& n) {
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) elem(c, i, j, n) = 0.0f;

  // Column by column; the inner loop walks down a column of c and of a.
  for (int j = 1; j <= n; ++j)
    for (int k = 1; k <= n; ++k) {
      const float bkj = elem(b, k, j, n);
      for (int i = 1; i <= n; ++i) elem(c, i, j, n) = elem(c, i, j, n) + elem(a, i, k, n) * bkj;
    }
}
