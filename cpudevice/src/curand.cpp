// cuRAND on the CPU device.
