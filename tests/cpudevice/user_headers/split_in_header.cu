// A launch split between macros in a header: refused, with the header's line.
#include "split_launch.cuh"

int main() {
  launchEmpty();
  return 0;
}
