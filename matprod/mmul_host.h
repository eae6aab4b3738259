// The host reference product of denseprod_cm.
#pragma once

// c = a x b for n x n column-major matrices, on the host.
void mmul_host(float* a, float* b, float* c, int& n);
