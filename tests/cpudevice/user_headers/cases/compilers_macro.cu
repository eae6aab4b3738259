// A conditional on one of the compiler's own macros in a kernel compiled
// into thread loops: the parse (clang's) resolves it, and says so.
__global__ void scaleBySide(int* out) {
  __shared__ int s[32];
  const int t = threadIdx.x;
#if defined(__OPTIMIZE__)
  s[t] = 2 * t;
#else
  s[t] = t;
#endif
  __syncthreads();
  out[t] = s[31 - t];
}
