// cuBLASLt on the CPU device: descriptors kept in the memory cuBLASLt's
// opaque types give them, and cublasLtMatmul as one product by OpenBLAS
// (sgemm or dgemm; 16-bit operands converted to single precision first)
// followed by the epilogue, shared among the device's workers in tiles of
// columns of the result. Every call checks its descriptors first, then
// where its pointers lead, then waits for the work issued before it on its
// stream, reads its scalars and computes.
#include "cublas/cublas_common.h"
#include "executor/executor.h"
#include "executor/per_thread.h"
#include "gate/library.h"
#include "gate/library_names.h"
#include "runtime/runtime_state.h"

#include <cublasLt.h>

// cublas_v2.cpp's texts, the same for both libraries.
extern "C" const char* cublasGetStatusName(cublasStatus_t status);
// Both are declared here rather than taken from a header; cublasLtGetStatusName and
// cublasLtGetStatusString only forward to them, so a status reads the same through either library.
extern "C" const char* cublasGetStatusString(cublasStatus_t status);

#include <cblas.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

struct cublasLtContext {
  int device;  // current when the handle was made
};

namespace cpudevice::detail {
namespace {

constexpr cublasStatus_t success = CUBLAS_STATUS_SUCCESS;
// The split kept throughout: `invalid` is for arguments that break cuBLASLt's own rules,
// `unsupported` for well-formed requests this library does not compute, `fault` for pointers that
// do not lead to memory the device reaches.
constexpr cublasStatus_t invalid = CUBLAS_STATUS_INVALID_VALUE;
constexpr cublasStatus_t unsupported = CUBLAS_STATUS_NOT_SUPPORTED;
constexpr cublasStatus_t fault = CUBLAS_STATUS_EXECUTION_FAILED;

// The handles made by cublasLtCreate and not yet destroyed. Membership is tested by address, so a
// stale or foreign pointer can be refused without being read.
struct LtHandleTable {
  std::set<const cublasLtContext*> live;
};
using LtHandles = Library<LtHandleTable>;

// Gives the device the handle was made on, or nothing for a null or unknown handle, which callers
// turn into CUBLAS_STATUS_NOT_INITIALIZED. The handle is dereferenced only after it is found, and
// within the same locked call, because cublasLtDestroy erases and deletes inside one too.
std::optional<int> device_of(cublasLtHandle_t handle) {
  return LtHandles::locked([&](LtHandleTable& t) -> std::optional<int> {
    if (handle == nullptr || !t.live.contains(handle)) return std::nullopt;
    return handle->device;
  });
}

// The descriptors alive: one destroyed or never made is refused with
// CUBLAS_STATUS_INVALID_VALUE, never read.
struct DescriptorTable {
  // Layouts, matmul descriptors and preferences share this one set, hence the untyped pointers.
  std::set<const void*> live;
};
using Descriptors = Library<DescriptorTable>;

bool alive(const void* descriptor) {
  return Descriptors::locked(
      [&](DescriptorTable& t) { return descriptor != nullptr && t.live.contains(descriptor); });
}

// Allocates zeroed opaque memory and registers it as alive. Zeros are not the defaults of every
// field (a batch count starts at 1), so each create function stores a filled-in value straight
// after. On failure `*out` is left untouched.
template <class Opaque>
cublasStatus_t make_descriptor(Opaque** out, Opaque*& made) {
  if (out == nullptr) return invalid;
  made = new (std::nothrow) Opaque{};
  if (made == nullptr) return CUBLAS_STATUS_ALLOC_FAILED;
  Descriptors::locked([&](DescriptorTable& t) { t.live.insert(made); });
  *out = made;
  return success;
}

// The address leaves the table before the memory is freed, so a second destroy finds nothing to
// erase and returns CUBLAS_STATUS_INVALID_VALUE instead of deleting twice.
template <class Opaque>
cublasStatus_t destroy_descriptor(Opaque* descriptor) {
  if (descriptor == nullptr) return success;  // as free()
  const bool erased = Descriptors::locked([&](DescriptorTable& t) { return t.live.erase(descriptor) == 1; });
  if (!erased) return invalid;
  delete descriptor;
  return success;
}

// What the descriptors hold, copied in and out of their opaque memory.
struct Layout {
  // The type, the sizes and the leading dimension have no default because
  // cublasLtMatrixLayoutCreate supplies them; the other fields start as a single, dense,
  // column-major matrix. `ld` and `stride` count elements, not bytes.
  std::uint32_t type;
  std::int32_t order = CUBLASLT_ORDER_COL;
  std::uint64_t rows, cols;
  std::int64_t ld;
  std::int32_t batchCount = 1;
  std::int64_t stride = 0;
  std::int64_t planeOffset = 0;
  std::uint32_t batchMode = 0;
};
// store_descriptor copies the whole struct over the caller-visible opaque type, so a field added
// to Layout must still fit; otherwise the copy would run past the allocation.
static_assert(sizeof(Layout) <= sizeof(cublasLtMatrixLayoutOpaque_t));

// The attributes of the 8-bit types' scaling, kept only to be refused.
constexpr int scale_pointer_count = 8;
constexpr int scale_mode_count = 7;

// The matmul descriptor's value. Setters store whatever they are given, known or not, and
// make_plan judges the values when an operation is asked for.
struct Desc {
  std::int32_t computeType, scaleType;
  std::int32_t pointerMode = CUBLASLT_POINTER_MODE_HOST;
  std::int32_t transa = CUBLAS_OP_N, transb = CUBLAS_OP_N, transc = CUBLAS_OP_N;
  std::int32_t fillMode = CUBLAS_FILL_MODE_FULL;
  std::uint32_t epilogue = CUBLASLT_EPILOGUE_DEFAULT;
  void* bias = nullptr;
  std::int64_t biasStride = 0;
  void* aux = nullptr;
  std::int64_t auxLd = 0, auxStride = 0, alphaStride = 0;
  std::int32_t smCount = 0;
  // -1 means not set: make_plan then uses the type of C and D for the bias or the auxiliary
  // matrix.
  std::int32_t auxType = -1, biasType = -1;
  std::int8_t fastAccum = 0;
  // Any pointer that is not null, or any mode that is not 0, makes make_plan answer
  // CUBLAS_STATUS_NOT_SUPPORTED, so these defaults are what lets an ordinary product through.
  void* scalePointers[scale_pointer_count] = {};
  std::int32_t scaleModes[scale_mode_count] = {};
};
static_assert(sizeof(Desc) <= sizeof(cublasLtMatmulDescOpaque_t));

// Preferences can be set and read back, but nothing here lets them steer a product:
// cublasLtMatmulAlgoGetHeuristic only asks that the descriptor is alive.
struct Preference {
  std::uint32_t searchMode = CUBLASLT_SEARCH_BEST_FIT;
  std::uint64_t maxWorkspace = 0;
  std::uint32_t reductionMask = CUBLASLT_REDUCTION_SCHEME_MASK;
  std::uint32_t alignment[4] = {256, 256, 256, 256};
  float maxWaves = 0;
  std::uint64_t implMask = ~std::uint64_t(0);
};
static_assert(sizeof(Preference) <= sizeof(cublasLtMatmulPreferenceOpaque_t));

// Copies the value out by bytes, so the opaque integers are never read through a pointer to
// another type. Callers work on this copy, and changes reach the descriptor only through
// store_descriptor. The descriptor must have been found alive first.
template <class Value, class Opaque>
Value load_descriptor(const Opaque* o) {
  Value v;
  // The members' default initialisers give these structs a non-trivial constructor, and the cast
  // keeps compilers from warning about memcpy onto such a type. They must stay trivially copyable
  // for this to be valid.
  std::memcpy(static_cast<void*>(&v), o, sizeof v);
  return v;
}
template <class Value, class Opaque>
void store_descriptor(Opaque* o, const Value& v) {
  std::memcpy(static_cast<void*>(o), &v, sizeof v);
}

// An attribute's place in a descriptor's value.
struct Field {
  void* at;
  std::size_t size;
};
template <class T>
Field field(T& member) {
  return {&member, sizeof member};
}

// Maps an attribute to its member, and the member's own size becomes the size a caller must pass:
// 8 bytes for ROWS, 4 for BATCH_COUNT. Changing a member's type therefore changes what callers may
// pass. An unknown attribute gives nothing, which both protocols report as invalid.
std::optional<Field> layout_field(Layout& l, int attr) {
  switch (attr) {
    case CUBLASLT_MATRIX_LAYOUT_TYPE: return field(l.type);
    case CUBLASLT_MATRIX_LAYOUT_ORDER: return field(l.order);
    case CUBLASLT_MATRIX_LAYOUT_ROWS: return field(l.rows);
    case CUBLASLT_MATRIX_LAYOUT_COLS: return field(l.cols);
    case CUBLASLT_MATRIX_LAYOUT_LD: return field(l.ld);
    case CUBLASLT_MATRIX_LAYOUT_BATCH_COUNT: return field(l.batchCount);
    case CUBLASLT_MATRIX_LAYOUT_STRIDED_BATCH_OFFSET: return field(l.stride);
    case CUBLASLT_MATRIX_LAYOUT_PLANE_OFFSET: return field(l.planeOffset);
    case CUBLASLT_MATRIX_LAYOUT_BATCH_MODE: return field(l.batchMode);
    default: return std::nullopt;
  }
}

// Same mapping for the matmul descriptor. The pointer and mode arrays are numbered separately,
// since the AMAX pointers have no mode: EPILOGUE_AUX_SCALE is pointer 5 but mode 4, and
// D_OUT_SCALE is pointer 7 but mode 5.
std::optional<Field> desc_field(Desc& d, int attr) {
  switch (attr) {
    case CUBLASLT_MATMUL_DESC_COMPUTE_TYPE: return field(d.computeType);
    case CUBLASLT_MATMUL_DESC_SCALE_TYPE: return field(d.scaleType);
    case CUBLASLT_MATMUL_DESC_POINTER_MODE: return field(d.pointerMode);
    case CUBLASLT_MATMUL_DESC_TRANSA: return field(d.transa);
    case CUBLASLT_MATMUL_DESC_TRANSB: return field(d.transb);
    case CUBLASLT_MATMUL_DESC_TRANSC: return field(d.transc);
    case CUBLASLT_MATMUL_DESC_FILL_MODE: return field(d.fillMode);
    case CUBLASLT_MATMUL_DESC_EPILOGUE: return field(d.epilogue);
    case CUBLASLT_MATMUL_DESC_BIAS_POINTER: return field(d.bias);
    case CUBLASLT_MATMUL_DESC_BIAS_BATCH_STRIDE: return field(d.biasStride);
    case CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_POINTER: return field(d.aux);
    case CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_LD: return field(d.auxLd);
    case CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_BATCH_STRIDE: return field(d.auxStride);
    case CUBLASLT_MATMUL_DESC_ALPHA_VECTOR_BATCH_STRIDE: return field(d.alphaStride);
    case CUBLASLT_MATMUL_DESC_SM_COUNT_TARGET: return field(d.smCount);
    case CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_DATA_TYPE: return field(d.auxType);
    case CUBLASLT_MATMUL_DESC_FAST_ACCUM: return field(d.fastAccum);
    case CUBLASLT_MATMUL_DESC_BIAS_DATA_TYPE: return field(d.biasType);
    case CUBLASLT_MATMUL_DESC_A_SCALE_POINTER: return field(d.scalePointers[0]);
    case CUBLASLT_MATMUL_DESC_B_SCALE_POINTER: return field(d.scalePointers[1]);
    case CUBLASLT_MATMUL_DESC_C_SCALE_POINTER: return field(d.scalePointers[2]);
    case CUBLASLT_MATMUL_DESC_D_SCALE_POINTER: return field(d.scalePointers[3]);
    case CUBLASLT_MATMUL_DESC_AMAX_D_POINTER: return field(d.scalePointers[4]);
    case CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_SCALE_POINTER: return field(d.scalePointers[5]);
    case CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_AMAX_POINTER: return field(d.scalePointers[6]);
    case CUBLASLT_MATMUL_DESC_D_OUT_SCALE_POINTER: return field(d.scalePointers[7]);
    case CUBLASLT_MATMUL_DESC_A_SCALE_MODE: return field(d.scaleModes[0]);
    case CUBLASLT_MATMUL_DESC_B_SCALE_MODE: return field(d.scaleModes[1]);
    case CUBLASLT_MATMUL_DESC_C_SCALE_MODE: return field(d.scaleModes[2]);
    case CUBLASLT_MATMUL_DESC_D_SCALE_MODE: return field(d.scaleModes[3]);
    case CUBLASLT_MATMUL_DESC_EPILOGUE_AUX_SCALE_MODE: return field(d.scaleModes[4]);
    case CUBLASLT_MATMUL_DESC_D_OUT_SCALE_MODE: return field(d.scaleModes[5]);
    default: return std::nullopt;
  }
}

// The four alignments are kept in the order A, B, C, D.
std::optional<Field> preference_field(Preference& p, int attr) {
  switch (attr) {
    case CUBLASLT_MATMUL_PREF_SEARCH_MODE: return field(p.searchMode);
    case CUBLASLT_MATMUL_PREF_MAX_WORKSPACE_BYTES: return field(p.maxWorkspace);
    case CUBLASLT_MATMUL_PREF_REDUCTION_SCHEME_MASK: return field(p.reductionMask);
    case CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_A_BYTES: return field(p.alignment[0]);
    case CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_B_BYTES: return field(p.alignment[1]);
    case CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_C_BYTES: return field(p.alignment[2]);
    case CUBLASLT_MATMUL_PREF_MIN_ALIGNMENT_D_BYTES: return field(p.alignment[3]);
    case CUBLASLT_MATMUL_PREF_MAX_WAVES_COUNT: return field(p.maxWaves);
    case CUBLASLT_MATMUL_PREF_IMPL_MASK: return field(p.implMask);
    default: return std::nullopt;
  }
}

// The set and get protocols, one for every descriptor.
template <class Value, class Opaque, class FieldOf>
cublasStatus_t set_attribute(Opaque* o, int attr, const void* buf, std::size_t size, FieldOf field_of) {
  if (!alive(o) || buf == nullptr) return invalid;
  Value v = load_descriptor<Value>(o);
  const auto f = field_of(v, attr);
  if (!f || f->size != size) return invalid;
  std::memcpy(f->at, buf, size);
  store_descriptor(o, v);
  return success;
}

// A size of 0 asks only how large the attribute is: `buf` may then be null, but `written` must not
// be. For BATCH_COUNT that answers 4. In a real read the size must be exact and `written` is
// optional.
template <class Value, class Opaque, class FieldOf>
cublasStatus_t get_attribute(Opaque* o, int attr, void* buf, std::size_t size, std::size_t* written,
                             FieldOf field_of) {
  if (!alive(o)) return invalid;
  Value v = load_descriptor<Value>(o);
  const auto f = field_of(v, attr);
  if (!f) return invalid;
  if (size == 0) {
    if (written == nullptr) return invalid;
    *written = f->size;  // what a full read needs
    return success;
  }
  if (buf == nullptr || size != f->size) return invalid;
  std::memcpy(buf, f->at, size);
  if (written != nullptr) *written = size;
  return success;
}

// Element types.

std::size_t element_size(std::uint32_t type) {
  switch (type) {
    case CUDA_R_64F: return 8;
    case CUDA_R_32F: return 4;
    case CUDA_R_16F:
    case CUDA_R_16BF: return 2;
    default: return 0;
  }
}

bool sixteen_bit(std::uint32_t type) { return type == CUDA_R_16F || type == CUDA_R_16BF; }

// Reads element i of a matrix or vector in any of the four types and converts it to the compute
// type. The default case is bfloat16, so `type` must already have passed make_plan.
template <class T>
T load(const void* p, std::uint32_t type, std::size_t i) {
  switch (type) {
    case CUDA_R_64F: return T(static_cast<const double*>(p)[i]);
    case CUDA_R_32F: return T(static_cast<const float*>(p)[i]);
    case CUDA_R_16F: return T(__half2float(static_cast<const __half*>(p)[i]));
    default: return T(__bfloat162float(static_cast<const __nv_bfloat16*>(p)[i]));
  }
}

// The counterpart of load, rounding to nearest even for the 16-bit types. It too takes anything
// unnamed as bfloat16.
template <class T>
void store(void* p, std::uint32_t type, std::size_t i, T v) {
  switch (type) {
    case CUDA_R_64F: static_cast<double*>(p)[i] = double(v); break;
    case CUDA_R_32F: static_cast<float*>(p)[i] = float(v); break;
    case CUDA_R_16F: static_cast<__half*>(p)[i] = __float2half_rn(float(v)); break;
    default: static_cast<__nv_bfloat16*>(p)[i] = __float2bfloat16_rn(float(v)); break;
  }
}

// The FAST variants are accepted as plain single precision: they take the same sgemm path, and
// 32-bit operands are not reduced to a narrower type.
bool single_precision_compute(int c) {
  return c == CUBLAS_COMPUTE_32F || c == CUBLAS_COMPUTE_32F_PEDANTIC || c == CUBLAS_COMPUTE_32F_FAST_16F ||
         c == CUBLAS_COMPUTE_32F_FAST_16BF || c == CUBLAS_COMPUTE_32F_FAST_TF32;
}
bool double_precision_compute(int c) { return c == CUBLAS_COMPUTE_64F || c == CUBLAS_COMPUTE_64F_PEDANTIC; }

// The epilogue's parts.
constexpr std::uint32_t epilogue_relu = CUBLASLT_EPILOGUE_RELU;
// These bits are tested singly in compute_member, which works only because known_epilogue has
// already limited the value to whole, named combinations.
constexpr std::uint32_t epilogue_bias = CUBLASLT_EPILOGUE_BIAS;
constexpr std::uint32_t epilogue_gelu = CUBLASLT_EPILOGUE_GELU;

// An exact match rather than a mask test, so an unnamed mix such as RELU together with GELU is
// refused as invalid.
bool known_epilogue(std::uint32_t e) {
  switch (e) {
    case CUBLASLT_EPILOGUE_DEFAULT:
    case CUBLASLT_EPILOGUE_RELU:
    case CUBLASLT_EPILOGUE_RELU_AUX:
    case CUBLASLT_EPILOGUE_BIAS:
    case CUBLASLT_EPILOGUE_RELU_BIAS:
    case CUBLASLT_EPILOGUE_RELU_AUX_BIAS:
    case CUBLASLT_EPILOGUE_DRELU:
    case CUBLASLT_EPILOGUE_DRELU_BGRAD:
    case CUBLASLT_EPILOGUE_GELU:
    case CUBLASLT_EPILOGUE_GELU_AUX:
    case CUBLASLT_EPILOGUE_GELU_BIAS:
    case CUBLASLT_EPILOGUE_GELU_AUX_BIAS:
    case CUBLASLT_EPILOGUE_DGELU:
    case CUBLASLT_EPILOGUE_DGELU_BGRAD:
    case CUBLASLT_EPILOGUE_BGRADA:
    case CUBLASLT_EPILOGUE_BGRADB: return true;
    default: return false;
  }
}
// The epilogues that make or use a ReLU mask. They are known to cuBLASLt, so make_plan answers
// unsupported for them rather than invalid.
bool relu_mask_epilogue(std::uint32_t e) {
  return e == CUBLASLT_EPILOGUE_RELU_AUX || e == CUBLASLT_EPILOGUE_RELU_AUX_BIAS ||
         e == CUBLASLT_EPILOGUE_DRELU || e == CUBLASLT_EPILOGUE_DRELU_BGRAD;
}
// Epilogues that add a bias vector to the result and so read it; those in bias_gradient write it
// instead. No epilogue is in both groups, which lets `desc.bias` serve as input or output.
bool forward_bias(std::uint32_t e) { return e != CUBLASLT_EPILOGUE_DGELU_BGRAD && (e & epilogue_bias) != 0; }
bool bias_gradient(std::uint32_t e) {
  return e == CUBLASLT_EPILOGUE_DGELU_BGRAD || e == CUBLASLT_EPILOGUE_BGRADA || e == CUBLASLT_EPILOGUE_BGRADB;
}
// GELU_AUX keeps the values from before the activation, and the DGELU epilogues read such a matrix
// back, so the auxiliary matrix is written here and read under gelu_gradient.
bool writes_aux(std::uint32_t e) {
  return e == CUBLASLT_EPILOGUE_GELU_AUX || e == CUBLASLT_EPILOGUE_GELU_AUX_BIAS;
}
bool gelu_gradient(std::uint32_t e) {
  return e == CUBLASLT_EPILOGUE_DGELU || e == CUBLASLT_EPILOGUE_DGELU_BGRAD;
}

// A matrix as the product sees it: element (i, j) at i * rs + j * cs.
struct View {
  std::int64_t rs, cs;
};
View stored_view(const Layout& l) { return l.order == CUBLASLT_ORDER_COL ? View{1, l.ld} : View{l.ld, 1}; }
// Swapping the strides transposes without moving an element.
View transposed(View v) { return {v.cs, v.rs}; }

// Elements from the first to the last of one member of the batch, and of all.
std::optional<std::uint64_t> batch_bytes(std::uint64_t rows, std::uint64_t cols, std::int64_t ld,
                                         bool colOrder, int batch, std::int64_t stride,
                                         std::size_t elemSize) {
  if (rows == 0 || cols == 0) return 0;
  const std::uint64_t inner = colOrder ? rows : cols, outer = colOrder ? cols : rows;
  std::uint64_t span = (outer - 1) * std::uint64_t(ld) + inner;
  span += std::uint64_t(batch - 1) * std::uint64_t(stride);
  std::uint64_t bytes;
  if (__builtin_mul_overflow(span, std::uint64_t(elemSize), &bytes)) return std::nullopt;
  return bytes;
}

// A checked operation: everything cublasLtMatmul needs of its descriptors.
struct Plan {
  Desc desc;
  Layout a, b, c, d;
  int m, n, k, batch;
  bool doubles;  // computed in double precision
  // A and B share one type, as do C and D. The bias and auxiliary types are resolved here, with -1
  // already replaced.
  std::uint32_t abType, cdType, biasType, auxType;
  View opA, opB;  // op(A) m x k, op(B) k x n
};

// The sizes and leading dimensions go to CBLAS as int, so larger values must be refused before
// they are narrowed.
bool fits_int(std::uint64_t v) { return v <= std::uint64_t(INT_MAX); }

// The leading dimension must cover the dimension that is contiguous in memory: a 3 x 4 matrix
// needs ld of at least 3 in column order and 4 in row order. An empty matrix may have any ld that
// is not negative, 0 included.
bool layout_sane(const Layout& l) {
  if (l.batchCount < 1 || l.ld < 0) return false;
  if (l.rows == 0 || l.cols == 0) return true;
  const std::uint64_t inner = l.order == CUBLASLT_ORDER_COL ? l.rows : l.cols;
  return std::uint64_t(l.ld) >= inner;
}

// A bias or auxiliary matrix may have the type of D, or be float when the product is computed in
// single precision. So a half-precision D can take a float bias, while a double product takes
// doubles only.
bool side_type_allowed(const Plan& p, std::uint32_t t) {
  return t == p.cdType || (t == CUDA_R_32F && !p.doubles);
}

// The checks of cublasLtMatmul and cublasLtMatmulAlgoGetHeuristic: sizes,
// enumerators and types, not where pointers lead. `pointers` adds the
// attributes' pointers the operation needs (the heuristic takes none).
cublasStatus_t make_plan(cublasLtMatmulDesc_t desc, cublasLtMatrixLayout_t Adesc,
                         cublasLtMatrixLayout_t Bdesc, cublasLtMatrixLayout_t Cdesc,
                         cublasLtMatrixLayout_t Ddesc, bool pointers, Plan& p) {
  if (!alive(desc) || !alive(Adesc) || !alive(Bdesc) || !alive(Cdesc) || !alive(Ddesc)) return invalid;
  p.desc = load_descriptor<Desc>(desc);
  p.a = load_descriptor<Layout>(Adesc);
  p.b = load_descriptor<Layout>(Bdesc);
  p.c = load_descriptor<Layout>(Cdesc);
  p.d = load_descriptor<Layout>(Ddesc);
  const Desc& d = p.desc;
  const auto op_known = [](int op) { return op == CUBLAS_OP_N || op == CUBLAS_OP_T || op == CUBLAS_OP_C; };
  if (!op_known(d.transa) || !op_known(d.transb) || !op_known(d.transc)) return invalid;
  if (!known_epilogue(d.epilogue)) return invalid;
  // The range test relies on the pointer modes being consecutive enumerators. The vector modes
  // pass here and are turned down further on as unsupported.
  if (d.pointerMode < CUBLASLT_POINTER_MODE_HOST ||
      d.pointerMode > CUBLASLT_POINTER_MODE_ALPHA_DEVICE_VECTOR_BETA_HOST)
    return invalid;
  for (const Layout* l : {&p.a, &p.b, &p.c, &p.d}) {
    if (l->order < CUBLASLT_ORDER_COL || l->order > CUBLASLT_ORDER_COL32_2R_4R4) return invalid;
    if (!layout_sane(*l)) return invalid;
  }
  // Sizes: op(A) m x k, op(B) k x n, C and D m x n, one batch count.
  const bool ta = d.transa != CUBLAS_OP_N, tb = d.transb != CUBLAS_OP_N;
  // D gives m and n, op(A) gives k, and everything else must agree with them. For A of 4 x 3
  // transposed, m must be 4's counterpart 3 and k is 4, so op(B) must have 4 rows.
  const std::uint64_t m = p.d.rows, n = p.d.cols;
  const std::uint64_t k = ta ? p.a.rows : p.a.cols;
  if ((ta ? p.a.cols : p.a.rows) != m || (tb ? p.b.cols : p.b.rows) != k || (tb ? p.b.rows : p.b.cols) != n ||
      p.c.rows != m || p.c.cols != n)
    return invalid;
  // Each operand must state the same batch count; one matrix can still serve every member, by a
  // stride of 0.
  if (p.a.batchCount != p.d.batchCount || p.b.batchCount != p.d.batchCount ||
      p.c.batchCount != p.d.batchCount)
    return invalid;
  // What this library computes.
  if (!fits_int(m) || !fits_int(n) || !fits_int(k)) return unsupported;
  // The tiled orders, plane offsets and batch modes end here, so the later code can treat an order
  // as either column or row.
  for (const Layout* l : {&p.a, &p.b, &p.c, &p.d})
    if (l->order > CUBLASLT_ORDER_ROW || !fits_int(std::uint64_t(l->ld)) || l->planeOffset != 0 ||
        l->batchMode != 0 || l->stride < 0)
      return unsupported;
  // compute_member walks C and D with the same loop indices, so they must be stored in the same
  // order. Their leading dimensions may differ.
  if (p.c.order != p.d.order) return unsupported;
  if (d.transc != CUBLAS_OP_N || d.fillMode != CUBLAS_FILL_MODE_FULL) return unsupported;
  if (d.pointerMode != CUBLASLT_POINTER_MODE_HOST && d.pointerMode != CUBLASLT_POINTER_MODE_DEVICE)
    return unsupported;
  if (relu_mask_epilogue(d.epilogue)) return unsupported;
  for (void* s : d.scalePointers)
    if (s != nullptr) return unsupported;
  for (std::int32_t s : d.scaleModes)
    if (s != 0) return unsupported;
  p.abType = p.a.type;
  p.cdType = p.d.type;
  if (p.b.type != p.abType || p.c.type != p.cdType) return unsupported;
  // Single precision takes float throughout, or 16-bit A and B of one type with a result of that
  // same type or float. Half and bfloat16 are never mixed. The scale type must be the compute type
  // because alpha and beta are read as that type.
  if (single_precision_compute(d.computeType)) {
    p.doubles = false;
    if (d.scaleType != CUDA_R_32F) return unsupported;
    const bool ok = (p.abType == CUDA_R_32F && p.cdType == CUDA_R_32F) ||
                    (sixteen_bit(p.abType) && (p.cdType == p.abType || p.cdType == CUDA_R_32F));
    if (!ok) return unsupported;
  } else if (double_precision_compute(d.computeType)) {
    p.doubles = true;
    if (d.scaleType != CUDA_R_64F || p.abType != CUDA_R_64F || p.cdType != CUDA_R_64F) return unsupported;
  } else {
    return unsupported;
  }
  p.biasType = d.biasType < 0 ? p.cdType : std::uint32_t(d.biasType);
  p.auxType = d.auxType < 0 ? p.cdType : std::uint32_t(d.auxType);
  const std::uint32_t e = d.epilogue;
  if ((forward_bias(e) || bias_gradient(e)) && !side_type_allowed(p, p.biasType)) return unsupported;
  if ((writes_aux(e) || gelu_gradient(e)) && !side_type_allowed(p, p.auxType)) return unsupported;
  // The auxiliary matrix has D's order and shape, so its ld must cover D's contiguous dimension
  // and be a multiple of 8. With an extent of 10, an ld of 10 is refused and 16 is the smallest
  // accepted.
  if (writes_aux(e) || gelu_gradient(e)) {
    const std::uint64_t extent = p.d.order == CUBLASLT_ORDER_COL ? m : n;
    if (d.auxLd < 0 || std::uint64_t(d.auxLd) < extent || d.auxLd % 8 != 0) return invalid;
    if (pointers && d.aux == nullptr) return invalid;
  }
  // Only a real product needs these pointers. cublasLtMatmulAlgoGetHeuristic passes false, so it
  // can be asked before the bias and auxiliary pointers are set.
  if (pointers && (forward_bias(e) || bias_gradient(e)) && d.bias == nullptr) return invalid;
  p.m = int(m);
  p.n = int(n);
  p.k = int(k);
  p.batch = p.d.batchCount;
  // Transposition is folded into the strides here, so compute_member no longer looks at transa or
  // transb.
  p.opA = ta ? transposed(stored_view(p.a)) : stored_view(p.a);
  p.opB = tb ? transposed(stored_view(p.b)) : stored_view(p.b);
  return success;
}

// GELU in its tanh form, and its derivative.
constexpr double gelu_scale = 0.7978845608028654;  // sqrt(2 / pi)
constexpr double gelu_cubic = 0.044715;

// 0.5 * x * (1 + tanh(u)) with u = sqrt(2 / pi) * (x + 0.044715 * x^3). It gives 0 at 0,
// approaches x for large positive x and 0 for large negative x.
template <class T>
T gelu(T x) {
  const T u = T(gelu_scale) * (x + T(gelu_cubic) * x * x * x);
  return T(0.5) * x * (T(1) + std::tanh(u));
}
// The product rule applied to gelu: the first term is the derivative of 0.5 * x, the second
// carries 1 - tanh^2(u) times du/dx, where du/dx = sqrt(2 / pi) * (1 + 3 * 0.044715 * x^2). At 0
// it gives 0.5. It must be changed together with gelu.
template <class T>
T gelu_derivative(T x) {
  const T u = T(gelu_scale) * (x + T(gelu_cubic) * x * x * x);
  const T t = std::tanh(u);
  return T(0.5) * (T(1) + t) +
         T(0.5) * x * (T(1) - t * t) * T(gelu_scale) * (T(1) + T(3 * gelu_cubic) * x * x);
}

// An operand for OpenBLAS: a column-major matrix (rows x cols as the product
// reads it), transposed or not.
struct Operand {
  CBLAS_TRANSPOSE trans;
  int ld;
};
// A stride of 1 along the rows means the view is already column-major; otherwise the memory holds
// the transpose in column order and BLAS is told so. One of the two strides must be 1, as
// stored_view ensures.
Operand blas_operand(View v, int rows, int cols) {
  // With a single row or column the other stride is never stepped over and may be too small for
  // BLAS, which insists on ld covering the stored rows. A 1 x 5 column-major matrix with ld 1,
  // transposed, is a 5 x 1 view with strides 1 and 1: it is passed untransposed with ld 5, not 1.
  if (v.rs == 1 && (cols <= 1 || v.cs >= rows))
    return {CblasNoTrans, int(cols <= 1 ? std::max(rows, 1) : v.cs)};
  return {CblasTrans, int(rows <= 1 ? std::max(cols, 1) : v.rs)};
}

// One name for sgemm and dgemm, so that compute_member can be written once for both types.
template <class T>
void blas_gemm(CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k, T alpha, const T* A, int lda,
               const T* B, int ldb, T beta, T* C, int ldc) {
  if constexpr (std::is_same_v<T, double>)
    cblas_dgemm(CblasColMajor, ta, tb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
  else
    cblas_sgemm(CblasColMajor, ta, tb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
}

// A stored matrix of a 16-bit type in single precision, packed in its order.
// n elements from element `first` of p, converted to float, the type
// chosen once for the run.
void widen_run(const void* p, std::uint32_t type, std::size_t first, std::size_t n, float* out) {
  // Testing the type outside the loop keeps the loops free of branches. Anything but half is taken
  // as bfloat16, so callers must ask sixteen_bit first.
  if (type == CUDA_R_16F) {
    const __half* in = static_cast<const __half*>(p) + first;
    for (std::size_t i = 0; i < n; ++i) out[i] = __half2float(in[i]);
  } else {
    const __nv_bfloat16* in = static_cast<const __nv_bfloat16*>(p) + first;
    for (std::size_t i = 0; i < n; ++i) out[i] = __bfloat162float(in[i]);
  }
}

// A run of floats stored as a 16-bit type, rounded to nearest even.
void narrow_run(const float* in, std::size_t n, std::uint32_t type, void* p, std::size_t first) {
  if (type == CUDA_R_16F) {
    __half* out = static_cast<__half*>(p) + first;
    for (std::size_t i = 0; i < n; ++i) out[i] = __float2half_rn(in[i]);
  } else {
    __nv_bfloat16* out = static_cast<__nv_bfloat16*>(p) + first;
    for (std::size_t i = 0; i < n; ++i) out[i] = __float2bfloat16_rn(in[i]);
  }
}

// Working memory kept by each host thread from one product to the next, so
// that a program's repeated products touch no fresh pages; never zeroed.
template <class T>
T* scratch(std::unique_ptr<T[]>& buffer, std::size_t& capacity, std::size_t elements) {
  if (elements > capacity) {
    buffer.reset(new T[elements]);
    capacity = elements;
  }
  return buffer.get();
}

// `slot` is not used inside; it only makes each slot a distinct type, and so a distinct buffer.
// compute_member uses 0 and 1 for the widened operands, 2 for the product and 3 for the bias. Two
// uses alive at once must not share a slot of the same type.
template <class T, int slot>
struct Scratch {
  std::unique_ptr<T[]> buffer;
  std::size_t capacity = 0;
};

// Each host thread's own, kept between calls.
template <class T, int slot>
T* scratch(std::size_t elements) {
  static PerThread<Scratch<T, slot>> own;
  Scratch<T, slot>& s = own.get();
  return scratch(s.buffer, s.capacity, elements);
}

// Its elements converted on the workers, a row or column each.
template <int slot>
float* widened(const void* p, const Layout& l) {
  const bool col = l.order == CUBLASLT_ORDER_COL;
  const std::size_t inner = col ? l.rows : l.cols, outer = col ? l.cols : l.rows;
  float* out = scratch<float, slot>(inner * outer);
  for_each_piece(outer, [&](std::uint64_t o) {
    widen_run(p, l.type, std::size_t(o) * std::size_t(l.ld), inner, out + o * inner);
  });
  return out;
}

// Columns of the result each worker takes at once: about 64K elements.
std::size_t tile_columns(int rows) {
  return std::max<std::size_t>(1, (std::size_t(1) << 16) / std::max(rows, 1));
}

// One member of the batch: the product into `acc` (column-major, rows x
// cols, after the transposition that makes D column-major), then the
// epilogue from `acc` into D, the auxiliary matrix and the bias gradient.
template <class T>
void compute_member(const Plan& p, T alpha, T beta, const void* A, const void* B, const void* C, void* D,
                    void* bias, void* aux) {
  // BLAS is always asked for a column-major result, so a row-major D is computed as its transpose.
  // For m = 2 and n = 3 in row order, rows is 3 and cols is 2, and column j of the work is row j
  // of D. The operands change places and are transposed, and their layouts must change places with
  // them.
  const bool swap = p.d.order != CUBLASLT_ORDER_COL;  // D^T = op(B)^T op(A)^T
  const int rows = swap ? p.n : p.m, cols = swap ? p.m : p.n, k = p.k;
  View va = swap ? transposed(p.opB) : p.opA, vb = swap ? transposed(p.opA) : p.opB;
  const void* pa = swap ? B : A;
  const void* pb = swap ? A : B;
  const Layout& la = swap ? p.b : p.a;
  const Layout& lb = swap ? p.a : p.b;
  const std::int64_t ldd = p.d.ld, ldc = p.c.ld;
  const std::uint32_t e = p.desc.epilogue;
  // Without this product A and B are not touched by it, so a NaN in them does not reach D when
  // alpha is 0.
  const bool reads = k > 0 && alpha != T(0);

  // 16-bit operands in single precision, packed (their leading dimension
  // becomes their inner extent).

  if (reads && sixteen_bit(p.abType)) {
    // Slots 0 and 1 differ because both copies must be alive during the product.
    const float* wa = widened<0>(pa, la);
    const float* wb = widened<1>(pb, lb);
    // A packed view keeps which stride was 1; the other is the inner extent.
    const auto packed = [&](View v, const Layout& l) {
      const std::int64_t inner = std::int64_t(l.order == CUBLASLT_ORDER_COL ? l.rows : l.cols);
      const View s = stored_view(l);
      const bool same = v.rs == s.rs && v.cs == s.cs;  // not transposed
      const View ps = l.order == CUBLASLT_ORDER_COL ? View{1, inner} : View{inner, 1};
      return same ? ps : transposed(ps);
    };
    va = packed(va, la);
    vb = packed(vb, lb);
    pa = wa;
    pb = wb;
  }

  // Where the product goes: D itself when it holds T, else a buffer.
  const bool direct = element_size(p.cdType) == sizeof(T);
  T* acc = static_cast<T*>(D);
  std::int64_t ldacc = ldd;
  // The buffer is packed, with its column height as leading dimension, whatever ld D has.
  if (!direct) {
    acc = scratch<T, 2>(std::size_t(rows) * std::size_t(cols));
    ldacc = rows;
  }
  // acc = beta * C; nothing of C is read when beta is 0.
  const bool inPlace = direct && C == D;
  // C is copied unscaled. Beta is applied once afterwards, by gemm or by the loop that replaces
  // it, so scaling here too would apply it twice.
  if (beta != T(0) && !inPlace) {
    for_each_piece(cols, [&](std::uint64_t j) {
      for (int i = 0; i < rows; ++i)
        acc[std::size_t(j) * ldacc + i] = load<T>(C, p.cdType, std::size_t(j) * std::size_t(ldc) + i);
    });
  }
  if (reads) {
    const Operand oa = blas_operand(va, rows, k), ob = blas_operand(vb, k, cols);
    blas_gemm<T>(oa.trans, ob.trans, rows, cols, k, alpha, static_cast<const T*>(pa), oa.ld,
                 static_cast<const T*>(pb), ob.ld, beta, acc, int(ldacc));
  } else {
    // With no product left, the result is beta * C. Beta of 0 writes zeros outright instead of
    // multiplying, because acc may hold uninitialised memory, a NaN or an infinity.
    for_each_piece(cols, [&](std::uint64_t j) {
      T* column = acc + std::size_t(j) * ldacc;
      for (int i = 0; i < rows; ++i) column[i] = beta == T(0) ? T(0) : column[i] * beta;
    });
  }

  // The epilogue over tiles of columns; i is D's row whatever the order.
  const std::size_t width = tile_columns(rows);
  const std::size_t tiles = (std::size_t(cols) + width - 1) / width;
  // BGRADA and BGRADB leave D as the product made it, so they need no pass over the result of
  // their own.
  const bool anyEpilogue =
      e != CUBLASLT_EPILOGUE_DEFAULT && e != CUBLASLT_EPILOGUE_BGRADA && e != CUBLASLT_EPILOGUE_BGRADB;
  // A 16-bit D needs the pass even without an epilogue, since this is where the buffer is narrowed
  // into it.
  if (anyEpilogue || !direct) {
    const std::int64_t ldaux = p.desc.auxLd;
    // The bias in the compute type, read once.
    T* biasValues = nullptr;
    // Read on the calling thread before the tiles start, so the workers share one converted copy.
    // There is one value for each row of D, whatever D's order.
    if (forward_bias(e)) {
      biasValues = scratch<T, 3>(std::size_t(p.m));
      for (int i = 0; i < p.m; ++i) biasValues[i] = load<T>(bias, p.biasType, std::size_t(i));
    }
    for_each_piece(tiles, [&](std::uint64_t t) {
      const int j0 = int(t * width), j1 = int(std::min<std::size_t>(cols, (t + 1) * width));
      // The order of the steps matters: the bias goes in first, GELU_AUX then records the value
      // before the activation, and the activation comes last. Each element is finished before the
      // next, so a column is passed over once.
      for (int j = j0; j < j1; ++j) {
        T* column = acc + std::size_t(j) * ldacc;
        for (int r = 0; r < rows; ++r) {
          // In a swapped computation the columns of acc are D's rows, so the bias is picked by j,
          // not by r.
          const std::size_t row = swap ? std::size_t(j) : std::size_t(r);
          T x = column[r];
          if (forward_bias(e)) x += biasValues[row];
          if (writes_aux(e)) store<T>(aux, p.auxType, std::size_t(j) * ldaux + r, x);
          // The gradient arriving in the product is multiplied by the derivative at the value the
          // auxiliary matrix holds. That matrix has D's order, so it is indexed like acc, with its
          // own ld.
          if (gelu_gradient(e)) x *= gelu_derivative(load<T>(aux, p.auxType, std::size_t(j) * ldaux + r));
          if ((e & epilogue_gelu) != 0 && !gelu_gradient(e)) x = gelu(x);
          // Written as a comparison, so a NaN gives 0.
          if ((e & epilogue_relu) != 0) x = x > T(0) ? x : T(0);
          // Written back even when D is 16-bit, because narrow_run and the DGELU_BGRAD sums below
          // both read from acc.
          column[r] = x;
        }
        // Only float products can have a 16-bit D. Narrowing whole columns here keeps the type
        // test out of the element loop.
        if constexpr (std::is_same_v<T, float>)
          if (!direct) narrow_run(column, std::size_t(rows), p.cdType, D, std::size_t(j) * std::size_t(ldd));
      }
    });
  }

  // Bias gradients, each element summed on one worker in a fixed order.
  if (e == CUBLASLT_EPILOGUE_DGELU_BGRAD) {
    for_each_piece(p.m, [&](std::uint64_t i) {
      T sum = 0;
      if (swap)
        for (int r = 0; r < rows; ++r) sum += acc[std::size_t(i) * ldacc + r];
      else
        for (int j = 0; j < cols; ++j) sum += acc[std::size_t(j) * ldacc + i];
      store<T>(bias, p.biasType, i, sum);
    });
  } else if (e == CUBLASLT_EPILOGUE_BGRADA || e == CUBLASLT_EPILOGUE_BGRADB) {
    // BGRADA sums each of the m rows of op(A), BGRADB each of the n columns of op(B), both over k.
    // Alpha plays no part, which is why matmul wants A and B reachable even when alpha is 0. With
    // k = 0 the gradient is written as zeros.
    const bool onA = e == CUBLASLT_EPILOGUE_BGRADA;
    // The original views go with the original pointers A and B; va and vb may be swapped or
    // describe the packed copies.
    const View v = onA ? p.opA : p.opB;
    const void* src = onA ? A : B;
    const std::uint32_t type = p.abType;
    for_each_piece(onA ? p.m : p.n, [&](std::uint64_t x) {
      T sum = 0;
      for (int q = 0; q < k; ++q) {
        // Row x of op(A) is read at x * rs + q * cs, and column x of op(B) at q * rs + x * cs.
        const std::int64_t at = onA ? std::int64_t(x) * v.rs + q * v.cs : q * v.rs + std::int64_t(x) * v.cs;
        sum += load<T>(src, type, std::size_t(at));
      }
      store<T>(bias, p.biasType, x, sum);
    });
  }
}

// Moves by whole elements using integer arithmetic, since `base` may be null: C when beta is 0, or
// A and B when k is 0. The result is then passed on but not read.
const void* offset(const void* base, std::int64_t elements, std::size_t size) {
  return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(base) +
                                       std::uintptr_t(elements) * std::uintptr_t(size));
}
void* offset(void* base, std::int64_t elements, std::size_t size) {
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(base) +
                                 std::uintptr_t(elements) * std::uintptr_t(size));
}

// Whether [p, p + bytes) is memory the device reaches.
bool on_device(int device, const void* p, std::optional<std::uint64_t> bytes) {
  if (!bytes) return false;
  if (*bytes == 0) return true;
  if (p == nullptr) return false;
  const auto owner = owner_of(p, static_cast<std::size_t>(*bytes));
  return owner && (*owner < 0 || reaches(device, *owner));
}

// Checks the whole batch as one range, so the gaps between its members must belong to the device
// too.
bool layout_on_device(int device, const void* p, const Layout& l) {
  return on_device(device, p,
                   batch_bytes(l.rows, l.cols, l.ld, l.order == CUBLASLT_ORDER_COL, l.batchCount, l.stride,
                               element_size(l.type)));
}

// Follows the pointers of a checked plan and runs the batch. T must match the plan: double when
// `p.doubles` is set, float otherwise.
template <class T>
cublasStatus_t matmul(int device, const Plan& p, const void* alpha, const void* beta, const void* A,
                      const void* B, const void* C, void* D, cudaStream_t stream) {
  const Desc& d = p.desc;
  // Only device scalars are looked up as device memory. Host scalars can be any readable address,
  // so they are checked for null alone.
  const bool devicePointers = d.pointerMode == CUBLASLT_POINTER_MODE_DEVICE;
  if (alpha == nullptr || beta == nullptr) return invalid;
  if (devicePointers && (!on_device(device, alpha, sizeof(T)) || !on_device(device, beta, sizeof(T))))
    return fault;
  const std::uint32_t e = d.epilogue;
  const std::size_t dSize = element_size(p.cdType);
  // In place: C and D the same memory need the same layout.
  if (C == D && (p.c.ld != p.d.ld || p.c.stride != p.d.stride)) return invalid;
  // An empty result is a success before the stream is waited for or any matrix pointer is judged.
  if (p.m == 0 || p.n == 0) return success;
  // Must come before the scalars are read: in device pointer mode, earlier work on this stream may
  // be what writes alpha and beta, as it may be what writes A, B and C.
  wait_for_stream(device, stream);
  const T a = *static_cast<const T*>(alpha), b = *static_cast<const T*>(beta);
  if (!layout_on_device(device, D, p.d)) return fault;
  // C is judged only once beta is known, because with beta 0 it is not read and may point nowhere.
  if (b != T(0) && !layout_on_device(device, C, p.c)) return fault;
  // With k = 0 the result is just beta * C, so A and B may be null.
  if (p.k > 0 && (!layout_on_device(device, A, p.a) || !layout_on_device(device, B, p.b))) return fault;
  const bool usesBias = forward_bias(e) || bias_gradient(e);
  const bool usesAux = writes_aux(e) || gelu_gradient(e);
  if (usesBias) {
    // The bias vector runs along D's rows, except for BGRADB, whose gradient has one element for
    // each of D's columns.
    const std::uint64_t length = e == CUBLASLT_EPILOGUE_BGRADB ? p.n : p.m;
    // The vector is measured as a matrix of one column. A length of 4 in a batch of 3 with stride
    // 10 spans 4 + 2 * 10 = 24 elements, 96 bytes of float.
    if (!on_device(device, d.bias,
                   batch_bytes(length, 1, std::int64_t(length), true, p.batch, d.biasStride,
                               element_size(p.biasType))))
      return fault;
  }
  if (usesAux && !on_device(device, d.aux,
                            batch_bytes(p.m, p.n, d.auxLd, p.d.order == CUBLASLT_ORDER_COL, p.batch,
                                        d.auxStride, element_size(p.auxType))))
    return fault;
  const std::size_t abSize = element_size(p.abType);
  // Members run one after another on the calling thread, and the workers share the work inside
  // each. That lets every member reuse the same scratch buffers.
  for (int q = 0; q < p.batch; ++q)
    compute_member<T>(p, a, b, offset(A, q * p.a.stride, abSize), offset(B, q * p.b.stride, abSize),
                      offset(C, q * p.c.stride, dSize), offset(D, q * p.d.stride, dSize),
                      usesBias ? offset(d.bias, q * d.biasStride, element_size(p.biasType)) : nullptr,
                      usesAux ? offset(d.aux, q * d.auxStride, element_size(p.auxType)) : nullptr);
  return success;
}

}  // namespace
}  // namespace cpudevice::detail

using namespace cpudevice::detail;

cublasStatus_t cublasLtCreate(cublasLtHandle_t* lightHandle) {
  return gate::call<Op::cublasLtCreate>({{"lightHandle", lightHandle}}, [&]() -> cublasStatus_t {
    if (lightHandle == nullptr) return invalid;
    // Done before anything is allocated, so a failure leaves nothing to undo.
    if (!use_the_devices_threads()) return CUBLAS_STATUS_ALLOC_FAILED;
    // The device is fixed here: products made through this handle run on it even if the current
    // device changes later.
    auto* made = new (std::nothrow) cublasLtContext{current_device()};
    if (made == nullptr) return CUBLAS_STATUS_ALLOC_FAILED;
    LtHandles::locked([&](LtHandleTable& t) { t.live.insert(made); });
    *lightHandle = made;
    return success;
  });
}

cublasStatus_t cublasLtDestroy(cublasLtHandle_t lightHandle) {
  return gate::call<Op::cublasLtDestroy>({{"lightHandle", lightHandle}}, [&] {
    return LtHandles::locked([&](LtHandleTable& t) -> cublasStatus_t {
      // A null handle is an error here, unlike in the descriptors' destroy functions, which take
      // null as free() does. Erasing first makes a second destroy fail instead of deleting again.
      if (lightHandle == nullptr || t.live.erase(lightHandle) == 0) return CUBLAS_STATUS_NOT_INITIALIZED;
      delete lightHandle;  // its work is done: every call returns complete
      return success;
    });
  });
}

// Texts and versions pass no gate, as cudaGetErrorString.
const char* cublasLtGetStatusName(cublasStatus_t status) { return cublasGetStatusName(status); }
const char* cublasLtGetStatusString(cublasStatus_t status) { return cublasGetStatusString(status); }
size_t cublasLtGetVersion(void) { return CUBLAS_VERSION; }
size_t cublasLtGetCudartVersion(void) {
  int version = 0;
  cudaRuntimeGetVersion(&version);
  return static_cast<size_t>(version);
}

// The sizes and type are stored unchecked; a layout that makes no sense is refused by make_plan
// when it is used, which also leaves room to set the order afterwards.
cublasStatus_t cublasLtMatrixLayoutCreate(cublasLtMatrixLayout_t* matLayout, cudaDataType type, uint64_t rows,
                                          uint64_t cols, int64_t ld) {
  const gate::Args args = {
      {"matLayout", matLayout}, {"type", type}, {"rows", rows}, {"cols", cols}, {"ld", ld}};
  return gate::call<Op::cublasLtMatrixLayoutCreate>(args, [&]() -> cublasStatus_t {
    cublasLtMatrixLayoutOpaque_t* made = nullptr;
    // Works as a test for failure because CUBLAS_STATUS_SUCCESS is 0.
    if (const auto st = make_descriptor(matLayout, made)) return st;
    Layout l{};
    l.type = std::uint32_t(type);
    l.rows = rows;
    l.cols = cols;
    l.ld = ld;
    store_descriptor(made, l);
    return success;
  });
}

cublasStatus_t cublasLtMatrixLayoutDestroy(cublasLtMatrixLayout_t matLayout) {
  return gate::call<Op::cublasLtMatrixLayoutDestroy>({{"matLayout", matLayout}},
                                                     [&] { return destroy_descriptor(matLayout); });
}

cublasStatus_t cublasLtMatrixLayoutSetAttribute(cublasLtMatrixLayout_t matLayout,
                                                cublasLtMatrixLayoutAttribute_t attr, const void* buf,
                                                size_t sizeInBytes) {
  const gate::Args args = {{"matLayout", matLayout}, {"attr", attr}, {"sizeInBytes", sizeInBytes}};
  return gate::call<Op::cublasLtMatrixLayoutSetAttribute>(
      args, [&] { return set_attribute<Layout>(matLayout, attr, buf, sizeInBytes, layout_field); });
}

cublasStatus_t cublasLtMatrixLayoutGetAttribute(cublasLtMatrixLayout_t matLayout,
                                                cublasLtMatrixLayoutAttribute_t attr, void* buf,
                                                size_t sizeInBytes, size_t* sizeWritten) {
  const gate::Args args = {{"matLayout", matLayout}, {"attr", attr}, {"sizeInBytes", sizeInBytes}};
  return gate::call<Op::cublasLtMatrixLayoutGetAttribute>(args, [&] {
    return get_attribute<Layout>(matLayout, attr, buf, sizeInBytes, sizeWritten, layout_field);
  });
}

// Any compute and scale type can be stored. Whether they fit each other and the matrices is
// settled in make_plan, once the layouts are known.
cublasStatus_t cublasLtMatmulDescCreate(cublasLtMatmulDesc_t* matmulDesc, cublasComputeType_t computeType,
                                        cudaDataType_t scaleType) {
  const gate::Args args = {
      {"matmulDesc", matmulDesc}, {"computeType", computeType}, {"scaleType", scaleType}};
  return gate::call<Op::cublasLtMatmulDescCreate>(args, [&]() -> cublasStatus_t {
    cublasLtMatmulDescOpaque_t* made = nullptr;
    if (const auto st = make_descriptor(matmulDesc, made)) return st;
    Desc d{};
    d.computeType = computeType;
    d.scaleType = scaleType;
    store_descriptor(made, d);
    return success;
  });
}

cublasStatus_t cublasLtMatmulDescDestroy(cublasLtMatmulDesc_t matmulDesc) {
  return gate::call<Op::cublasLtMatmulDescDestroy>({{"matmulDesc", matmulDesc}},
                                                   [&] { return destroy_descriptor(matmulDesc); });
}

cublasStatus_t cublasLtMatmulDescSetAttribute(cublasLtMatmulDesc_t matmulDesc,
                                              cublasLtMatmulDescAttributes_t attr, const void* buf,
                                              size_t sizeInBytes) {
  const gate::Args args = {{"matmulDesc", matmulDesc}, {"attr", attr}, {"sizeInBytes", sizeInBytes}};
  return gate::call<Op::cublasLtMatmulDescSetAttribute>(
      args, [&] { return set_attribute<Desc>(matmulDesc, attr, buf, sizeInBytes, desc_field); });
}

cublasStatus_t cublasLtMatmulDescGetAttribute(cublasLtMatmulDesc_t matmulDesc,
                                              cublasLtMatmulDescAttributes_t attr, void* buf,
                                              size_t sizeInBytes, size_t* sizeWritten) {
  const gate::Args args = {{"matmulDesc", matmulDesc}, {"attr", attr}, {"sizeInBytes", sizeInBytes}};
  return gate::call<Op::cublasLtMatmulDescGetAttribute>(
      args, [&] { return get_attribute<Desc>(matmulDesc, attr, buf, sizeInBytes, sizeWritten, desc_field); });
}

cublasStatus_t cublasLtMatmulPreferenceCreate(cublasLtMatmulPreference_t* pref) {
  return gate::call<Op::cublasLtMatmulPreferenceCreate>({{"pref", pref}}, [&]() -> cublasStatus_t {
    cublasLtMatmulPreferenceOpaque_t* made = nullptr;
    if (const auto st = make_descriptor(pref, made)) return st;
    store_descriptor(made, Preference{});
    return success;
  });
}

cublasStatus_t cublasLtMatmulPreferenceDestroy(cublasLtMatmulPreference_t pref) {
  return gate::call<Op::cublasLtMatmulPreferenceDestroy>({{"pref", pref}},
                                                         [&] { return destroy_descriptor(pref); });
}

cublasStatus_t cublasLtMatmulPreferenceSetAttribute(cublasLtMatmulPreference_t pref,
                                                    cublasLtMatmulPreferenceAttributes_t attr,
                                                    const void* buf, size_t sizeInBytes) {
  const gate::Args args = {{"pref", pref}, {"attr", attr}, {"sizeInBytes", sizeInBytes}};
  return gate::call<Op::cublasLtMatmulPreferenceSetAttribute>(
      args, [&] { return set_attribute<Preference>(pref, attr, buf, sizeInBytes, preference_field); });
}

cublasStatus_t cublasLtMatmulPreferenceGetAttribute(cublasLtMatmulPreference_t pref,
                                                    cublasLtMatmulPreferenceAttributes_t attr, void* buf,
                                                    size_t sizeInBytes, size_t* sizeWritten) {
  const gate::Args args = {{"pref", pref}, {"attr", attr}, {"sizeInBytes", sizeInBytes}};
  return gate::call<Op::cublasLtMatmulPreferenceGetAttribute>(args, [&] {
    return get_attribute<Preference>(pref, attr, buf, sizeInBytes, sizeWritten, preference_field);
  });
}

// Offers a single candidate needing no workspace, whatever number was requested, and only after
// make_plan accepts the operation. A caller thus learns here that a product is unsupported, though
// not that its pointers lead nowhere.
cublasStatus_t cublasLtMatmulAlgoGetHeuristic(cublasLtHandle_t lightHandle,
                                              cublasLtMatmulDesc_t operationDesc,
                                              cublasLtMatrixLayout_t Adesc, cublasLtMatrixLayout_t Bdesc,
                                              cublasLtMatrixLayout_t Cdesc, cublasLtMatrixLayout_t Ddesc,
                                              cublasLtMatmulPreference_t preference, int requestedAlgoCount,
                                              cublasLtMatmulHeuristicResult_t heuristicResultsArray[],
                                              int* returnAlgoCount) {
  const gate::Args args = {{"lightHandle", lightHandle}, {"requestedAlgoCount", requestedAlgoCount}};
  return gate::call<Op::cublasLtMatmulAlgoGetHeuristic>(args, [&]() -> cublasStatus_t {
    if (!device_of(lightHandle)) return CUBLAS_STATUS_NOT_INITIALIZED;
    if (!alive(preference) || requestedAlgoCount <= 0 || heuristicResultsArray == nullptr ||
        returnAlgoCount == nullptr)
      return invalid;
    Plan p;
    if (const auto st = make_plan(operationDesc, Adesc, Bdesc, Cdesc, Ddesc, false, p)) return st;
    // Value-initialised, so the algorithm inside is all zeros; cublasLtMatmul does not look at it.
    cublasLtMatmulHeuristicResult_t result{};
    result.workspaceSize = 0;
    result.state = success;
    result.wavesCount = 1.0f;
    heuristicResultsArray[0] = result;
    *returnAlgoCount = 1;
    return success;
  });
}

// `algo` and the workspace go into the gate's arguments only: the product is computed the same way
// whatever they are, and a null algorithm is accepted. The work is finished when the call returns.
cublasStatus_t cublasLtMatmul(cublasLtHandle_t lightHandle, cublasLtMatmulDesc_t computeDesc,
                              const void* alpha, const void* A, cublasLtMatrixLayout_t Adesc, const void* B,
                              cublasLtMatrixLayout_t Bdesc, const void* beta, const void* C,
                              cublasLtMatrixLayout_t Cdesc, void* D, cublasLtMatrixLayout_t Ddesc,
                              const cublasLtMatmulAlgo_t* algo, void* workspace, size_t workspaceSizeInBytes,
                              cudaStream_t stream) {
  const gate::Args args = {{"lightHandle", lightHandle},
                           {"computeDesc", computeDesc},
                           {"A", A},
                           {"B", B},
                           {"C", C},
                           {"D", D},
                           {"algo", algo},
                           {"workspace", workspace},
                           {"workspaceSizeInBytes", workspaceSizeInBytes},
                           {"stream", stream}};
  return gate::call<Op::cublasLtMatmul>(args, [&]() -> cublasStatus_t {
    const auto device = device_of(lightHandle);
    if (!device) return CUBLAS_STATUS_NOT_INITIALIZED;
    Plan p;
    if (const auto st = make_plan(computeDesc, Adesc, Bdesc, Cdesc, Ddesc, true, p)) return st;
    // Alpha and beta are read as the type chosen here, which make_plan has matched with the
    // descriptor's scale type.
    if (p.doubles) return matmul<double>(*device, p, alpha, beta, A, B, C, D, stream);
    return matmul<float>(*device, p, alpha, beta, A, B, C, D, stream);
  });
}
