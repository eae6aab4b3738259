// A launch that a macro writes at namespace scope: refused at its line, in
// one message.
__global__ void touch() {}

#define TOUCH touch<<<1, 1>>>()

int launched = (TOUCH, 1);

int main() { return launched - 1; }
