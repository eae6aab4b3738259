// cuBLAS on the CPU device.
