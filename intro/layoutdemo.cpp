// layoutdemo: one storage of nine ints, read as a 3 x 3 matrix with the
// row-major index (row * 3 + column) and with the column-major index
// (column * 3 + row). Host only; uses no GPU.
//
//   layoutdemo
//
// Prints four small matrices.
#include <cstdio>

int main() {
  int A[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // row-major: element (r, c) is 3r + c + 1
  int B[9];

  // Write B through the column-major index: the printed rows count up.
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      B[j * 3 + i] = i * 3 + j;
      printf("%d ", B[j * 3 + i]);
    }
    printf("\n");
  }
  printf("\n");

  // Copy A through the column-major index: A's storage column by column, A transposed.
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      B[j * 3 + i] = A[j * 3 + i];
      printf("%d ", B[j * 3 + i]);
    }
    printf("\n");
  }
  printf("\n");

  // A itself, read column-major: the same transposed view.
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) printf("%d ", A[j * 3 + i]);
    printf("\n");
  }

  // A read row-major: the storage order.
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) printf("%d ", A[i * 3 + j]);
    printf("\n");
  }
  return 0;
}
