// What the SGEMM drivers share: the failure messages of each cuBLAS step,
// and printMat for their column-major matrices.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cublas.h>

// Writes the message to standard error in one piece and ends the program.
static void fail(const char* message) {
  fwrite(message, 1, strlen(message), stderr);
  exit(1);
}

// Fails with the message unless the cuBLAS call succeeded.
static void check(cublasStatus status, const char* message) {
  if (status != CUBLAS_STATUS_SUCCESS) fail(message);
}

// Prints a column-major matrix of the given width (columns) and height
// (rows), one row per line, each row after a line feed.
inline void printMat(float* P, int uWP, int uHP) {
  for (int i = 0; i < uHP; ++i) {
    putchar('\n');
    for (int j = 0; j < uWP; ++j) printf("%f ", P[i + j * uHP]);
  }
}
