// A test build of transpose: the program's own source with its main renamed
// to transpose_main, and malloc wrapped at link time.
//
//   transpose_probe WIDTH HEIGHT [ARG...]
//       the program's size check on a WIDTH x HEIGHT matrix, with ARG... as
//       the program's command line; prints "size accepted" if it returns
//   transpose_probe
//       the whole program; with TRANSPOSE_PROBE_FAIL_MALLOC=N set, the Nth
//       allocation of one matrix's bytes fails
#undef main  // this file holds the real one

#include <cstdio>
#include <cstdlib>

void checkSize(int width, int height, int argc, char** argv);
int transpose_main(int argc, char** argv);

extern "C" void* __real_malloc(size_t size);

extern "C" void* __wrap_malloc(size_t size) {
  static int matrices = 0;
  if (size == 448 * 448 * sizeof(float)) {
    const char* fail = getenv("TRANSPOSE_PROBE_FAIL_MALLOC");
    if (fail != nullptr && ++matrices == atoi(fail)) return nullptr;
  }
  return __real_malloc(size);
}

int main(int argc, char** argv) {
  if (argc < 3) return transpose_main(argc, argv);
  const int width = atoi(argv[1]), height = atoi(argv[2]);
  argv[2] = argv[0];  // the program's command line starts at its name
  checkSize(width, height, argc - 2, argv + 2);
  printf("size accepted\n");
  return 0;
}
