// The cheapest paths of minpath.cu, one row a parallel loop over columns.
#include <algorithm>
#include <utility>

#include "twins.h"

int main(int argc, char** argv) {
  const twins::MinPathSize size = twins::kMinPath[twins::sizeIndex(argc, argv)];
  const int cols = size.cols;
  const std::size_t cells = static_cast<std::size_t>(cols) * size.rows;
  std::vector<int> cost(cells);
  for (std::size_t i = 0; i < cells; ++i)
    cost[i] = static_cast<int>(twins::uniform(static_cast<std::uint32_t>(i), 2) * 10);
  // The first row's costs are already its cheapest path sums, so the loop starts at row 1.
  std::vector<int> a(cost.begin(), cost.begin() + cols), b(cols);

  const twins::Clock clock;
  int* prev = a.data();
  int* next = b.data();
  for (int r = 1; r < size.rows; ++r) {
    const int* row = cost.data() + static_cast<std::size_t>(r) * cols;
    // The end columns have two predecessors instead of three and are done outside the loop; this
    // needs at least two columns.
    next[0] = row[0] + std::min(prev[0], prev[1]);
#pragma omp parallel for schedule(static)
    // Columns read only prev and write only next, so their order is free.
    for (int c = 1; c < cols - 1; ++c)
      next[c] = row[c] + std::min(prev[c], std::min(prev[c - 1], prev[c + 1]));
    next[cols - 1] = row[cols - 1] + std::min(prev[cols - 1], prev[cols - 2]);
    // Leaves the newest row in prev, which is what gets written after the loop.
    std::swap(prev, next);
  }
  clock.report();
  twins::writeOutput(argv[1], prev, cols);
  return 0;
}
