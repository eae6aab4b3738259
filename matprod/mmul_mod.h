// The device half of denseprod_cm: the product on the GPU, timed and reported.
#pragma once

// c = a x b for n x n column-major host matrices, computed on the device.
// Prints the grid line, the kernel error lines if the kernel failed, the
// elapsed time line and the Mflops line. Ends the program with a diagnostic
// when a device allocation, a copy or the launch itself fails.
void mmul_device(float* a, float* b, float* c, int& n);
