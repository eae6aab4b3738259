// libprod2: a 2 x 2 matrix product through SGEMM of cuBLAS's legacy interface.
//
//   libprod2 [word]
//
// Copies two 2 x 2 tables, written row by row, into column-major matrices A
// and B (element (i, j) at i + j * N), multiplies them on the GPU with
// cublasSgemm and prints A, B and the product C. cuBLAS owns the device, the
// device memory and the copies; this file has no kernel. Without an argument
// the program waits for ENTER before it ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cublas.h>

#include "exit_prompt.h"
#include "report.h"

constexpr int N = 2;  // A, B and C are N x N

constexpr float TABLE_A[N][N] = {{1, 2}, {3, 4}};  // row by row
constexpr float TABLE_B[N][N] = {{2, 3}, {5, 6}};

int main(int argc, char**) {
  // A failed start shows at the first allocation, which then fails.
  cublasInit();

  float* A = (float*)malloc(N * N * sizeof(float));
  float* B = (float*)malloc(N * N * sizeof(float));
  float* C = (float*)malloc(N * N * sizeof(float));
  if (A == NULL || B == NULL || C == NULL) fail("!!!! host memory allocation error (A)\n");

  // Row i, column j of each table goes to offset i + j * N.
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      A[i + j * N] = TABLE_A[i][j];
      B[i + j * N] = TABLE_B[i][j];
    }

  float *dA, *dB, *dC;
  check(cublasAlloc(N * N, sizeof(float), (void**)&dA), "!!!! device memory allocation error (A)\n");
  check(cublasAlloc(N * N, sizeof(float), (void**)&dB), "!!!! device memory allocation error (A)\n");
  check(cublasAlloc(N * N, sizeof(float), (void**)&dC), "!!!! device memory allocation error (A)\n");

  check(cublasSetMatrix(N, N, sizeof(float), A, N, dA, N), "!!!! device memory allocation error (A)\n");
  check(cublasSetMatrix(N, N, sizeof(float), B, N, dB, N), "!!!! device memory allocation error (A)\n");

  // C = 1 * A * B + 0 * C: beta is 0, so C needs no value beforehand.
  cublasSgemm('n', 'n', N, N, N, 1.0f, dA, N, dB, N, 0.0f, dC, N);
  check(cublasGetError(), "!!!! kernel execution error.\n");

  // Returns once the product is in C.
  check(cublasGetMatrix(N, N, sizeof(float), dC, N, C, N), "!!!! device read error (A)\n");

  puts("\nMatrix A:");
  printMat(A, N, N);
  puts("\nMatrix B:");
  printMat(B, N, N);
  puts("\nMatrix C:");
  printMat(C, N, N);

  free(A);
  free(B);
  free(C);
  check(cublasFree(dA), "!!!! memory free error (A)\n");
  check(cublasFree(dB), "!!!! memory free error (B)\n");
  check(cublasFree(dC), "!!!! memory free error (C)\n");
  check(cublasShutdown(), "!!!! shutdown error (A)\n");

  // Any argument ("-noprompt", "-qatest" or another word) skips the prompt.
  if (argc <= 1) exitPrompt();
  return 0;
}
