// A launch whose >>> comes from a macro and whose <<< does not: refused.
// clang-format off
#define CONFIG 1, 1>>>

__global__ void empty() {}

int main() { empty<<<CONFIG(); }
// clang-format on
