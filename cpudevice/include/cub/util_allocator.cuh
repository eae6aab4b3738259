// cub::CachingDeviceAllocator: device memory from cudaMalloc, kept for reuse
// once freed. Requests are rounded up to a power of `bin_growth` between
// bin_growth^min_bin and bin_growth^max_bin; larger ones are neither rounded
// nor kept. A freed block is handed out again on the stream it was used on
// at once, and on another stream once the work issued on its own stream
// before the free is done (an event recorded at the free says so). At most
// max_cached_bytes per device are kept unused.
#pragma once

#include <cuda_runtime.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include <cub/util_debug.cuh>

namespace cub {

struct CachingDeviceAllocator {
  static constexpr unsigned int INVALID_BIN = static_cast<unsigned int>(-1);
  static constexpr size_t INVALID_SIZE = static_cast<size_t>(-1);
  static constexpr int INVALID_DEVICE_ORDINAL = -1;

  struct BlockDescriptor {
    void* d_ptr = nullptr;
    size_t bytes = 0;
    unsigned int bin = INVALID_BIN;
    int device = INVALID_DEVICE_ORDINAL;
    cudaStream_t associated_stream = nullptr;
    cudaEvent_t ready_event = nullptr;
  };

  static size_t IntPow(size_t base, unsigned int exp) {
    size_t r = 1;
    while (exp-- > 0) r *= base;
    return r;
  }

  unsigned int bin_growth;
  unsigned int min_bin;
  unsigned int max_bin;
  size_t min_bin_bytes;
  size_t max_bin_bytes;
  size_t max_cached_bytes;
  const bool skip_cleanup;
  bool debug;

  explicit CachingDeviceAllocator(unsigned int bin_growth_, unsigned int min_bin_ = 1,
                                  unsigned int max_bin_ = INVALID_BIN,
                                  size_t max_cached_bytes_ = INVALID_SIZE, bool skip_cleanup_ = false)
      : bin_growth(bin_growth_),
        min_bin(min_bin_),
        max_bin(max_bin_),
        min_bin_bytes(IntPow(bin_growth_, min_bin_)),
        max_bin_bytes(max_bin_ == INVALID_BIN ? INVALID_SIZE : IntPow(bin_growth_, max_bin_)),
        max_cached_bytes(max_cached_bytes_),
        skip_cleanup(skip_cleanup_),
        debug(false) {}

  explicit CachingDeviceAllocator(bool skip_cleanup_ = false, bool debug_ = false)
      : bin_growth(8),
        min_bin(3),
        max_bin(7),
        min_bin_bytes(IntPow(8, 3)),
        max_bin_bytes(IntPow(8, 7)),
        max_cached_bytes(IntPow(8, 7) * 3 - 1),
        skip_cleanup(skip_cleanup_),
        debug(debug_) {}

  CachingDeviceAllocator(const CachingDeviceAllocator&) = delete;
  CachingDeviceAllocator& operator=(const CachingDeviceAllocator&) = delete;

  cudaError_t SetMaxCachedBytes(size_t max_cached_bytes_) {
    std::lock_guard<std::mutex> lock(mutex_);
    max_cached_bytes = max_cached_bytes_;
    return cudaSuccess;
  }

  cudaError_t DeviceAllocate(int device, void** d_ptr, size_t bytes, cudaStream_t active_stream = 0) {
    if (d_ptr == nullptr) return cudaErrorInvalidValue;
    *d_ptr = nullptr;
    int entry_device = INVALID_DEVICE_ORDINAL;
    cudaError_t e = cudaGetDevice(&entry_device);
    if (e != cudaSuccess) return e;
    if (device == INVALID_DEVICE_ORDINAL) device = entry_device;

    BlockDescriptor wanted;
    wanted.device = device;
    wanted.associated_stream = active_stream;
    bin_for(bytes, wanted.bin, wanted.bytes);

    if (wanted.bin != INVALID_BIN) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto range = cached_.equal_range(Key{device, wanted.bytes});
      for (auto it = range.first; it != range.second; ++it) {
        BlockDescriptor& b = it->second;
        if (b.associated_stream == active_stream || cudaEventQuery(b.ready_event) == cudaSuccess) {
          wanted = b;
          wanted.associated_stream = active_stream;
          cached_bytes_[device] -= b.bytes;
          cached_.erase(it);
          live_[wanted.d_ptr] = wanted;
          *d_ptr = wanted.d_ptr;
          return cudaSuccess;
        }
      }
    }

    const bool switched = device != entry_device;
    if (switched && (e = cudaSetDevice(device)) != cudaSuccess) return e;
    e = cudaMalloc(&wanted.d_ptr, wanted.bytes);
    if (e == cudaErrorMemoryAllocation) {
      // Out of memory: free what this device keeps and try once more.
      (void)cudaGetLastError();
      free_cached_of(device);
      e = cudaMalloc(&wanted.d_ptr, wanted.bytes);
    }
    if (e == cudaSuccess) e = cudaEventCreateWithFlags(&wanted.ready_event, cudaEventDisableTiming);
    if (switched) {
      const cudaError_t back = cudaSetDevice(entry_device);
      if (e == cudaSuccess) e = back;
    }
    if (e != cudaSuccess) {
      if (wanted.d_ptr != nullptr) (void)cudaFree(wanted.d_ptr);
      return e;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      live_[wanted.d_ptr] = wanted;
    }
    *d_ptr = wanted.d_ptr;
    return cudaSuccess;
  }

  cudaError_t DeviceAllocate(void** d_ptr, size_t bytes, cudaStream_t active_stream = 0) {
    return DeviceAllocate(INVALID_DEVICE_ORDINAL, d_ptr, bytes, active_stream);
  }

  cudaError_t DeviceFree(int device, void* d_ptr) {
    BlockDescriptor b;
    bool keep = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = live_.find(d_ptr);
      if (it == live_.end()) return cudaErrorInvalidValue;
      b = it->second;
      live_.erase(it);
      if (device != INVALID_DEVICE_ORDINAL && device != b.device) {
        live_[d_ptr] = b;
        return cudaErrorInvalidValue;
      }
      keep = b.bin != INVALID_BIN && cached_bytes_[b.device] + b.bytes <= max_cached_bytes;
      if (keep) {
        cached_bytes_[b.device] += b.bytes;
        cached_.emplace(Key{b.device, b.bytes}, b);
      }
    }
    int entry_device = INVALID_DEVICE_ORDINAL;
    cudaError_t e = cudaGetDevice(&entry_device);
    if (e != cudaSuccess) return e;
    const bool switched = b.device != entry_device;
    if (switched && (e = cudaSetDevice(b.device)) != cudaSuccess) return e;
    if (keep) {
      e = cudaEventRecord(b.ready_event, b.associated_stream);
    } else {
      e = cudaEventDestroy(b.ready_event);
      const cudaError_t f = cudaFree(b.d_ptr);
      if (e == cudaSuccess) e = f;
    }
    if (switched) {
      const cudaError_t back = cudaSetDevice(entry_device);
      if (e == cudaSuccess) e = back;
    }
    return e;
  }

  cudaError_t DeviceFree(void* d_ptr) { return DeviceFree(INVALID_DEVICE_ORDINAL, d_ptr); }

  cudaError_t FreeAllCached() {
    std::lock_guard<std::mutex> lock(mutex_);
    cudaError_t e = cudaSuccess;
    for (auto& [key, b] : cached_) {
      const cudaError_t f = release(b);
      if (e == cudaSuccess) e = f;
    }
    cached_.clear();
    cached_bytes_.clear();
    return e;
  }

  virtual ~CachingDeviceAllocator() {
    if (!skip_cleanup) (void)FreeAllCached();
  }

 private:
  struct Key {
    int device;
    size_t bytes;
    bool operator<(const Key& o) const { return device != o.device ? device < o.device : bytes < o.bytes; }
  };

  void bin_for(size_t bytes, unsigned int& bin, size_t& rounded) const {
    if (bytes > max_bin_bytes) {
      bin = INVALID_BIN;
      rounded = bytes;
      return;
    }
    bin = min_bin;
    rounded = min_bin_bytes;
    while (rounded < bytes) {
      ++bin;
      rounded *= bin_growth;
    }
  }

  static cudaError_t release(const BlockDescriptor& b) {
    int entry_device = INVALID_DEVICE_ORDINAL;
    cudaError_t e = cudaGetDevice(&entry_device);
    if (e != cudaSuccess) return e;
    if (b.device != entry_device && (e = cudaSetDevice(b.device)) != cudaSuccess) return e;
    e = cudaEventDestroy(b.ready_event);
    const cudaError_t f = cudaFree(b.d_ptr);
    if (e == cudaSuccess) e = f;
    if (b.device != entry_device) (void)cudaSetDevice(entry_device);
    return e;
  }

  void free_cached_of(int device) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = cached_.begin(); it != cached_.end();) {
      if (it->first.device == device) {
        (void)release(it->second);
        cached_bytes_[device] -= it->second.bytes;
        it = cached_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  std::multimap<Key, BlockDescriptor> cached_;
  std::map<void*, BlockDescriptor> live_;
  std::map<int, size_t> cached_bytes_;
};

}  // namespace cub
