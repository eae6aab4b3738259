// libprod: a matrix product through SGEMM of cuBLAS's legacy interface.
//
//   libprod [word]
//
// Multiplies a 2 x 9 matrix A by a 9 x 2 matrix B on the GPU with
// cublasSgemm and prints A, B and the 2 x 2 product C. Every matrix is
// column-major: element (i, j) of an r-row matrix is at i + j * r. cuBLAS
// owns the device, the device memory and the copies; this file has no
// kernel. Without an argument the program waits for ENTER before it ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cublas.h>

#include "exit_prompt.h"
#include "report.h"

constexpr int ROWS_A = 2;  // A is ROWS_A x COLS_A
constexpr int COLS_A = 9;
constexpr int ROWS_B = 9;  // B is ROWS_B x COLS_B, ROWS_B == COLS_A
constexpr int COLS_B = 2;  // C is ROWS_A x COLS_B

int main(int argc, char**) {
  // A failed start shows at the first allocation, which then fails.
  cublasInit();

  float* A = (float*)malloc(ROWS_A * COLS_A * sizeof(float));
  float* B = (float*)malloc(ROWS_B * COLS_B * sizeof(float));
  float* C = (float*)malloc(ROWS_A * COLS_B * sizeof(float));
  if (A == NULL || B == NULL || C == NULL) fail("!!!! host memory allocation error (A)\n");

  // Both operands store 0, 1, 2, ...: element (i, j) holds its own offset.
  for (int i = 0; i < ROWS_A; ++i)
    for (int j = 0; j < COLS_A; ++j) A[i + j * ROWS_A] = (float)(i + j * ROWS_A);
  for (int i = 0; i < ROWS_B; ++i)
    for (int j = 0; j < COLS_B; ++j) B[i + j * ROWS_B] = (float)(i + j * ROWS_B);

  float *dA, *dB, *dC;
  check(cublasAlloc(ROWS_A * COLS_A, sizeof(float), (void**)&dA),
        "!!!! device memory allocation error (A)\n");
  check(cublasAlloc(ROWS_B * COLS_B, sizeof(float), (void**)&dB),
        "!!!! device memory allocation error (A)\n");
  check(cublasAlloc(ROWS_A * COLS_B, sizeof(float), (void**)&dC),
        "!!!! device memory allocation error (A)\n");

  check(cublasSetMatrix(ROWS_A, COLS_A, sizeof(float), A, ROWS_A, dA, ROWS_A),
        "!!!! device memory allocation error (A)\n");
  check(cublasSetMatrix(ROWS_B, COLS_B, sizeof(float), B, ROWS_B, dB, ROWS_B),
        "!!!! device memory allocation error (A)\n");

  // C = 1 * A * B + 0 * C: beta is 0, so C needs no value beforehand.
  cublasSgemm('n', 'n', ROWS_A, COLS_B, COLS_A, 1.0f, dA, ROWS_A, dB, ROWS_B, 0.0f, dC, ROWS_A);
  check(cublasGetError(), "!!!! kernel execution error.\n");

  // Returns once the product is in C.
  check(cublasGetMatrix(ROWS_A, COLS_B, sizeof(float), dC, ROWS_A, C, ROWS_A),
        "!!!! device read error (A)\n");

  puts("\nMatrix A:");
  printMat(A, COLS_A, ROWS_A);
  puts("\nMatrix B:");
  printMat(B, COLS_B, ROWS_B);
  puts("\nMatrix C:");
  printMat(C, COLS_B, ROWS_A);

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
