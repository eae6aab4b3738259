// denseprod_cm: the product of two 1024 x 1024 column-major matrices on the
// GPU (mmul_device) and on the host (mmul_host), compared element by element.
//
//   denseprod_cm
//
// Prints the grid, the kernel time and Mflops, then every element where the
// two products differ by more than 1.0e-5, waiting after each for the user to
// press Enter, and ends with "Test passed" or the number of such elements.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "matrix_cm.h"
#include "mmul_host.h"
#include "mmul_mod.h"
#include "report_line.h"

constexpr int N = 1024;               // the matrices are N x N
constexpr float TOLERANCE = 1.0e-5f;  // absolute difference allowed between the products
constexpr int EXIT_NO_MEMORY = 1;
constexpr int EXIT_END_OF_INPUT = 3;

static float* allocate(const char* name) {
  float* m = (float*)malloc((size_t)N * N * sizeof(float));
  if (m == NULL) {
    fprintf(stderr, "denseprod_cm: cannot allocate %zu bytes of host memory for %s\n",
            (size_t)N * N * sizeof(float), name);
    exit(EXIT_NO_MEMORY);
  }
  return m;
}

// True when the two elements differ by more than the tolerance; a NaN on
// either side counts as a difference.
static bool differs(float device, float host) {
  return device != host && !(fabsf(device - host) <= TOLERANCE);
}

// Waits for the user to enter a line; a last line without a line feed counts.
static void waitForEnter(int i, int j) {
  fflush(stdout);
  int ch = getchar();
  if (ch == EOF) {
    fprintf(stderr, "denseprod_cm: end of input while waiting for Enter after element (%d, %d)\n", i, j);
    exit(EXIT_END_OF_INPUT);
  }
  while (ch != '\n' && ch != EOF) ch = getchar();
}

int main() {
  int n = N;
  float* a = allocate("a");
  float* b = allocate("b");
  float* hostProduct = allocate("the host product");
  float* deviceProduct = allocate("the device product");

  // a(i, j) = i, except in the last column, which holds i + 1; b is the same.
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= N; ++j) {
      float v = (float)((i * N + j) / N);
      elem(a, i, j, N) = v;
      elem(b, i, j, N) = v;
    }

  mmul_device(a, b, deviceProduct, n);
  mmul_host(a, b, hostProduct, n);

  int errors = 0;
  for (int j = 1; j <= N; ++j)
    for (int i = 1; i <= N; ++i) {
      float d = elem(deviceProduct, i, j, N);
      float h = elem(hostProduct, i, j, N);
      if (differs(d, h)) {
        errors++;
        reportLine({i, j, d, h});
        waitForEnter(i, j);
      }
    }

  if (errors == 0)
    reportLine({"Test passed"});
  else
    reportLine({"Errori cnt_err :  ", errors});
  return 0;
}
