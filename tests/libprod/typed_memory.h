// Elements of cuBLAS's data types in host memory (as doubles in and out)
// and in device memory, for the cuBLAS and cuBLASLt tests' tables: real
// 64F, 32F, 32I, 8I, 16F and 16BF.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <cuda_bf16.h>
#include <cuda_fp16.h>
#include <cuda_runtime.h>
#include <library_types.h>

namespace typed_memory {

// Bytes of one element. The two 16-bit floats share the default, so a further type needs a case of
// its own here and in Typed::set and Typed::get.
std::size_t type_size(cudaDataType t) {
  switch (t) {
    case CUDA_R_64F: return 8;
    case CUDA_R_32F:
    case CUDA_R_32I: return 4;
    case CUDA_R_8I: return 1;
    default: return 2;
  }
}

const char* type_name(cudaDataType t) {
  switch (t) {
    case CUDA_R_64F: return "f64";
    case CUDA_R_32F: return "f32";
    case CUDA_R_32I: return "i32";
    case CUDA_R_8I: return "i8";
    case CUDA_R_16F: return "f16";
    default: return "bf16";
  }
}

// The relative precision a stored value keeps.
double type_epsilon(cudaDataType t) {
  // The 16-bit values are powers of two that follow from the stored fraction bits: 2^-11 for 16F
  // with its 10 bits, 2^-8 for 16BF with its 7.
  switch (t) {
    case CUDA_R_64F: return 1e-15;
    case CUDA_R_32F: return 1e-7;
    case CUDA_R_16F: return 1.0 / 2048;
    case CUDA_R_16BF: return 1.0 / 256;
    default: return 0;  // integers: exact
  }
}

// Host memory of elements of one type.
struct Typed {
  cudaDataType type;
  // Raw storage, so the element count is derived from it: three 16F elements take 6 bytes, and
  // size() gives 6 / 2 = 3.
  std::vector<unsigned char> bytes;
  Typed(cudaDataType t, std::size_t n) : type(t), bytes(n * type_size(t)) {}
  std::size_t size() const { return bytes.size() / type_size(type); }
  void set(std::size_t i, double v) {
    // Elements are copied in and out with memcpy, because a byte vector may not be read through a
    // pointer to another type. The index is not checked and must be below size().
    unsigned char* p = bytes.data() + i * type_size(type);
    switch (type) {
      case CUDA_R_64F: std::memcpy(p, &v, 8); break;
      case CUDA_R_32F: {
        const float f = float(v);
        std::memcpy(p, &f, 4);
        break;
      }
      case CUDA_R_32I: {
        // Converting a NaN to an integer is undefined in C++, so it is stored as -7. Other values
        // lose their fraction and must fit in 32 bits.
        const std::int32_t x = std::isnan(v) ? -7 : std::int32_t(v);
        std::memcpy(p, &x, 4);
        break;
      }
      case CUDA_R_8I: {
        // The value must lie within -128 to 127 once its fraction is dropped: 3.9 is stored as 3.
        const std::int8_t x = std::int8_t(v);
        std::memcpy(p, &x, 1);
        break;
      }
      case CUDA_R_16F: {
        // Rounded twice, from double to float and then to the nearest half.
        const __half h = __float2half_rn(float(v));
        std::memcpy(p, &h, 2);
        break;
      }
      default: {
        const __nv_bfloat16 h = __float2bfloat16_rn(float(v));
        std::memcpy(p, &h, 2);
        break;
      }
    }
  }
  double get(std::size_t i) const {
    const unsigned char* p = bytes.data() + i * type_size(type);
    switch (type) {
      case CUDA_R_64F: {
        double v;
        std::memcpy(&v, p, 8);
        return v;
      }
      case CUDA_R_32F: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
      }
      case CUDA_R_32I: {
        std::int32_t x;
        std::memcpy(&x, p, 4);
        return x;
      }
      case CUDA_R_8I: {
        std::int8_t x;
        std::memcpy(&x, p, 1);
        return x;
      }
      case CUDA_R_16F: {
        __half h;
        std::memcpy(&h, p, 2);
        return __half2float(h);
      }
      default: {
        __nv_bfloat16 h;
        std::memcpy(&h, p, 2);
        return __bfloat162float(h);
      }
    }
  }
};

// Device memory with a host copy.
struct DeviceBuffer {
  void* p = nullptr;
  std::size_t bytes;
  // EXPECT rather than ASSERT, since gtest's fatal assertions return from the function and cannot
  // be used in a constructor.
  explicit DeviceBuffer(const Typed& t) : bytes(t.bytes.size()) {
    EXPECT_EQ(cudaMalloc(&p, bytes), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(p, t.bytes.data(), bytes, cudaMemcpyHostToDevice), cudaSuccess);
  }
  // The buffer owns its device pointer; a copy would free it a second time.
  DeviceBuffer(const DeviceBuffer&) = delete;
  ~DeviceBuffer() { cudaFree(p); }
  // t must already hold at least as many bytes as the buffer.
  void read(Typed& t) const {
    EXPECT_EQ(cudaMemcpy(t.bytes.data(), p, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
  }
  Typed read(cudaDataType type) const {
    // The count comes from the byte size, so 24 bytes read as 64F give 3 elements.
    Typed t(type, bytes / type_size(type));
    EXPECT_EQ(cudaMemcpy(t.bytes.data(), p, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
    return t;
  }
};

}  // namespace typed_memory
