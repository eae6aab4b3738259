// The 3-D memory calls on linear memory: boxes of pitched blocks copied
// and filled in each direction, plainly and on a stream, against a copy made
// on the host; and the errors of bad operands.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A pitched block: depth slices of ysize rows of `pitch` bytes.
struct Layout {
  size_t pitch, ysize, depth;
  size_t bytes() const { return pitch * ysize * depth; }
};

// One end of a copy, in host or device memory as the copy's kind says.
class Block {
 public:
  Block(Layout layout, bool on_device) : layout_(layout), on_device_(on_device) {
    if (on_device_)
      EXPECT_EQ(cudaMalloc(&data_, layout.bytes()), cudaSuccess);
    else
      host_.resize(layout.bytes());
  }
  ~Block() {
    if (on_device_) cudaFree(data_);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  unsigned char* data() { return on_device_ ? static_cast<unsigned char*>(data_) : host_.data(); }
  cudaPitchedPtr pitched() {
    return make_cudaPitchedPtr(data(), layout_.pitch, layout_.pitch, layout_.ysize);
  }
  void write(const std::vector<unsigned char>& bytes) {
    EXPECT_EQ(cudaMemcpy(data(), bytes.data(), bytes.size(), cudaMemcpyDefault), cudaSuccess);
  }
  std::vector<unsigned char> read() {
    std::vector<unsigned char> bytes(layout_.bytes());
    EXPECT_EQ(cudaMemcpy(bytes.data(), data(), bytes.size(), cudaMemcpyDefault), cudaSuccess);
    return bytes;
  }

 private:
  Layout layout_;
  bool on_device_;
  void* data_ = nullptr;
  std::vector<unsigned char> host_;
};

// What the copy of the box `extent` from src at `from` to dst at `to` makes of dst.
void copy_on_host(std::vector<unsigned char>& dst, Layout d, cudaPos to,
                  const std::vector<unsigned char>& src, Layout s, cudaPos from, cudaExtent extent) {
  for (size_t z = 0; z < extent.depth; ++z)
    for (size_t y = 0; y < extent.height; ++y)
      std::memcpy(&dst[((to.z + z) * d.ysize + to.y + y) * d.pitch + to.x],
                  &src[((from.z + z) * s.ysize + from.y + y) * s.pitch + from.x], extent.width);
}

std::vector<unsigned char> pattern(size_t bytes, unsigned seed) {
  std::vector<unsigned char> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<unsigned char>(i * 13 + seed);
  return v;
}

bool device_side(cudaMemcpyKind kind, bool destination) {
  switch (kind) {
    case cudaMemcpyHostToDevice: return destination;
    case cudaMemcpyDeviceToHost: return !destination;
    case cudaMemcpyDeviceToDevice:
    case cudaMemcpyDefault: return true;
    default: return false;
  }
}

TEST(Copies3D, BoxesOfPitchedBlocksMoveAsTheHostCopyMovesThem) {
  struct Case {
    const char* what;
    Layout src, dst;
    cudaPos from, to;
    cudaExtent extent;
  };
  const Case cases[] = {
      {"tight whole blocks", {16, 4, 3}, {16, 4, 3}, {0, 0, 0}, {0, 0, 0}, {16, 4, 3}},
      {"pitched to tight", {64, 5, 3}, {12, 4, 3}, {0, 0, 0}, {0, 0, 0}, {12, 4, 3}},
      {"tight to pitched", {12, 4, 3}, {64, 6, 4}, {0, 0, 0}, {0, 0, 0}, {12, 4, 3}},
      {"a sub-box at offsets", {32, 6, 5}, {48, 7, 4}, {3, 1, 2}, {5, 2, 1}, {9, 4, 3}},
      {"one row of one slice", {32, 6, 5}, {32, 6, 5}, {7, 5, 4}, {1, 0, 0}, {25, 1, 1}},
      {"one column", {20, 8, 2}, {8, 8, 2}, {19, 0, 0}, {0, 0, 1}, {1, 8, 1}},
      {"a single slice of a deep block", {24, 3, 9}, {24, 3, 9}, {0, 0, 8}, {0, 0, 0}, {24, 3, 1}},
  };
  const cudaMemcpyKind kinds[] = {cudaMemcpyHostToHost, cudaMemcpyHostToDevice, cudaMemcpyDeviceToHost,
                                  cudaMemcpyDeviceToDevice, cudaMemcpyDefault};
  cudaStream_t stream;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  for (const bool on_stream : {false, true}) {
    for (const cudaMemcpyKind kind : kinds) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", kind " + std::to_string(kind) +
                     (on_stream ? ", on a stream" : ""));
        Block src(c.src, device_side(kind, false)), dst(c.dst, device_side(kind, true));
        const auto src_bytes = pattern(c.src.bytes(), 1);
        auto expected = pattern(c.dst.bytes(), 101);
        src.write(src_bytes);
        dst.write(expected);
        copy_on_host(expected, c.dst, c.to, src_bytes, c.src, c.from, c.extent);

        cudaMemcpy3DParms p = {};
        p.srcPtr = src.pitched();
        p.srcPos = c.from;
        p.dstPtr = dst.pitched();
        p.dstPos = c.to;
        p.extent = c.extent;
        p.kind = kind;
        if (on_stream) {
          ASSERT_EQ(cudaMemcpy3DAsync(&p, stream), cudaSuccess);
          ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
        } else {
          ASSERT_EQ(cudaMemcpy3D(&p), cudaSuccess);
        }
        const auto got = dst.read();
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
          ASSERT_EQ(got[i], expected[i])
              << "byte " << i << " (x " << i % c.dst.pitch << ", y " << i / c.dst.pitch % c.dst.ysize
              << ", z " << i / (c.dst.pitch * c.dst.ysize) << ")";
      }
    }
  }
  cudaStreamDestroy(stream);
}

TEST(Copies3D, AllocationsArePitchedAndFillsReachTheirBoxOnly) {
  const cudaExtent whole = make_cudaExtent(100, 5, 3);
  cudaPitchedPtr block;
  ASSERT_EQ(cudaMalloc3D(&block, whole), cudaSuccess);
  EXPECT_GE(block.pitch, whole.width);
  EXPECT_EQ(block.pitch % 256, 0u);  // rows start aligned for any element
  EXPECT_EQ(block.xsize, whole.width);
  EXPECT_EQ(block.ysize, whole.height);
  const Layout layout{block.pitch, whole.height, whole.depth};
  struct Case {
    cudaExtent extent;
    int value;
  };
  const Case cases[] = {{{100, 5, 3}, 0x11}, {{7, 2, 2}, 0x22}, {{100, 1, 1}, 0x33}, {{1, 5, 3}, 0x44}};
  cudaStream_t stream;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  std::vector<unsigned char> expected(layout.bytes(), 0);
  ASSERT_EQ(cudaMemset(block.ptr, 0, layout.bytes()), cudaSuccess);
  for (const bool on_stream : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.extent.width) + "x" + std::to_string(c.extent.height) + "x" +
                   std::to_string(c.extent.depth) + (on_stream ? " on a stream" : ""));
      for (size_t z = 0; z < c.extent.depth; ++z)
        for (size_t y = 0; y < c.extent.height; ++y)
          std::memset(&expected[(z * layout.ysize + y) * layout.pitch], c.value, c.extent.width);
      if (on_stream) {
        ASSERT_EQ(cudaMemset3DAsync(block, c.value, c.extent, stream), cudaSuccess);
        ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
      } else {
        ASSERT_EQ(cudaMemset3D(block, c.value, c.extent), cudaSuccess);
      }
      std::vector<unsigned char> got(layout.bytes());
      ASSERT_EQ(cudaMemcpy(got.data(), block.ptr, got.size(), cudaMemcpyDeviceToHost), cudaSuccess);
      ASSERT_EQ(got, expected);
    }
  }
  cudaStreamDestroy(stream);
  EXPECT_EQ(cudaFree(block.ptr), cudaSuccess);
}

TEST(Copies3D, BadOperandsAreRefusedAndNothingIsWritten) {
  unsigned char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 256), cudaSuccess);  // 4 slices of 4 rows of 16 bytes
  ASSERT_EQ(cudaMemset(d, 0, 256), cudaSuccess);
  unsigned char host[256];
  std::memset(host, 7, sizeof host);
  cudaMemcpy3DParms good = {};
  good.srcPtr = make_cudaPitchedPtr(host, 16, 16, 4);
  good.dstPtr = make_cudaPitchedPtr(d, 16, 16, 4);
  good.extent = make_cudaExtent(16, 4, 4);
  good.kind = cudaMemcpyHostToDevice;
  cudaArray_t some_array = reinterpret_cast<cudaArray_t>(host);
  struct Case {
    const char* what;
    void (*change)(cudaMemcpy3DParms&, cudaArray_t);
    cudaError_t expected;
  };
  const Case cases[] = {
      {"a source array", [](cudaMemcpy3DParms& p, cudaArray_t a) { p.srcArray = a; }, cudaErrorInvalidValue},
      {"a destination array beside its pointer", [](cudaMemcpy3DParms& p, cudaArray_t a) { p.dstArray = a; },
       cudaErrorInvalidValue},
      {"an unknown kind", [](cudaMemcpy3DParms& p, cudaArray_t) { p.kind = static_cast<cudaMemcpyKind>(77); },
       cudaErrorInvalidMemcpyDirection},
      {"the direction swapped", [](cudaMemcpy3DParms& p, cudaArray_t) { p.kind = cudaMemcpyDeviceToHost; },
       cudaErrorInvalidValue},
      {"a row wider than the pitch", [](cudaMemcpy3DParms& p, cudaArray_t) { p.srcPos.x = 1; },
       cudaErrorInvalidPitchValue},
      {"a pitch beyond memPitch", [](cudaMemcpy3DParms& p, cudaArray_t) { p.dstPtr.pitch = size_t{1} << 40; },
       cudaErrorInvalidPitchValue},
      {"rows beyond the slice", [](cudaMemcpy3DParms& p, cudaArray_t) { p.dstPos.y = 1; },
       cudaErrorInvalidValue},
      {"slices past the allocation", [](cudaMemcpy3DParms& p, cudaArray_t) { p.dstPos.z = 1; },
       cudaErrorInvalidValue},
      {"slices far past the allocation, the direction from the pointers",
       [](cudaMemcpy3DParms& p, cudaArray_t) {
         p.dstPos.z = 1000;
         p.kind = cudaMemcpyDefault;
       },
       cudaErrorInvalidValue},
      {"no destination", [](cudaMemcpy3DParms& p, cudaArray_t) { p.dstPtr.ptr = nullptr; },
       cudaErrorInvalidValue},
      {"no source", [](cudaMemcpy3DParms& p, cudaArray_t) { p.srcPtr.ptr = nullptr; }, cudaErrorInvalidValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cudaMemcpy3DParms p = good;
    c.change(p, some_array);
    EXPECT_EQ(cudaMemcpy3D(&p), c.expected);
    EXPECT_EQ(cudaMemcpy3DAsync(&p, 0), c.expected);
  }
  EXPECT_EQ(cudaMemcpy3D(nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  unsigned char back[256];
  ASSERT_EQ(cudaMemcpy(back, d, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  for (unsigned char b : back) ASSERT_EQ(b, 0);
  cudaMemcpy3DParms empty = good;
  empty.extent.depth = 0;
  EXPECT_EQ(cudaMemcpy3D(&empty), cudaSuccess);  // nothing to copy
  EXPECT_EQ(cudaMemcpy3D(&good), cudaSuccess);   // the whole allocation

  struct FillCase {
    const char* what;
    cudaPitchedPtr target;
    cudaExtent extent;
    cudaError_t expected;
  };
  const FillCase fills[] = {
      {"host memory", make_cudaPitchedPtr(host, 16, 16, 4), make_cudaExtent(16, 4, 4), cudaErrorInvalidValue},
      {"rows beyond the slice", make_cudaPitchedPtr(d, 16, 16, 4), make_cudaExtent(16, 5, 1),
       cudaErrorInvalidValue},
      {"a row wider than the pitch", make_cudaPitchedPtr(d, 16, 16, 4), make_cudaExtent(17, 1, 1),
       cudaErrorInvalidPitchValue},
      {"slices past the allocation", make_cudaPitchedPtr(d, 16, 16, 4), make_cudaExtent(16, 4, 5),
       cudaErrorInvalidValue},
      {"no pointer", make_cudaPitchedPtr(nullptr, 16, 16, 4), make_cudaExtent(16, 4, 4),
       cudaErrorInvalidValue},
      {"nothing to fill", make_cudaPitchedPtr(d, 16, 16, 4), make_cudaExtent(0, 4, 4), cudaSuccess},
  };
  for (const FillCase& c : fills) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cudaMemset3D(c.target, 1, c.extent), c.expected);
    EXPECT_EQ(cudaMemset3DAsync(c.target, 1, c.extent, 0), c.expected);
  }
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  for (unsigned char b : host) ASSERT_EQ(b, 7);

  cudaPitchedPtr unused = make_cudaPitchedPtr(host, 1, 1, 1);
  EXPECT_EQ(cudaMalloc3D(nullptr, make_cudaExtent(16, 4, 4)), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMalloc3D(&unused, make_cudaExtent(size_t{1} << 40, size_t{1} << 20, size_t{1} << 20)),
            cudaErrorMemoryAllocation);
  EXPECT_EQ(unused.ptr, static_cast<void*>(host));
  cudaGetLastError();
  cudaFree(d);
}

}  // namespace
