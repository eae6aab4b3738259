// A launch in the initializer of a variable at namespace scope: refused
// at its line, in one message.
#include <cstdio>

__global__ void touch() {}

int launched = (touch<<<1, 1>>>(), 1);

int main() { std::printf("%d\n", launched); }
