// cuBLAS (handle interface) on the CPU device: handles and their settings,
// and levels 1 to 3 in single and double precision, computed by OpenBLAS
// through CBLAS. Operands are device memory of the runtime's allocation
// table; one outside it fails with CUBLAS_STATUS_EXECUTION_FAILED, which is
// where cuBLAS's kernel would fault, before anything is computed. Every
// call checks its sizes and enumerators first, then where its pointers
// lead, then waits for the work issued before it, reads its scalars and
// computes.

// The gate's list names the legacy calls too; it comes before cublas_v2.h,
// whose _v2 macros would turn those names into the handle interface's.
#include "cublas/cublas_common.h"
#include "gate/library.h"
#include "gate/library_names.h"
#include "runtime/runtime_state.h"

#include <cublas_v2.h>

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <set>
#include <vector>

// Implements the handle-based entry points in three layers. An exported function passes its sizes
// and enumerators to the gate, and with_handle copies the live handle's device, stream and pointer
// mode into a Settings. A template shared by both precisions then validates, waits for the stream
// and runs OpenBLAS on the calling host thread, so results are in place on return. Typed Ex calls
// either join those templates or go through their own conversion path. The shared state is the
// locked table of live handles. A call must check its operands before its first write, so that a
// refused call leaves them unchanged.
struct cublasContext {
  int device;  // current when the handle was made
  // Null means the default stream. The value is stored as given and looked up again at each
  // computing call, so a stream destroyed after it was set is noticed then, in wait_for_stream.
  cudaStream_t stream = nullptr;
  // Decides how placed() judges alpha, beta and result pointers: in host mode they need only be
  // non-null, in device mode they must lie in memory the device reaches.
  cublasPointerMode_t pointerMode = CUBLAS_POINTER_MODE_HOST;
  // Kept only so that it can be handed back by cublasGetMathMode. Settings does not copy it, and
  // no computation here depends on it.
  cublasMath_t mathMode = CUBLAS_DEFAULT_MATH;
};

namespace cpudevice::detail {

// Orders a handle's work after the work issued before it on its stream:
// that stream's queue and, for the default stream or a blocking stream, what
// the default stream's ordering adds (the default stream's earlier work, and
// the blocking streams' for the default stream itself).
void wait_for_stream(int device_index, cudaStream_t stream) {
  // The lookup is done at the time of the call, because the handle holds only the raw stream
  // value. A stream that no longer exists and one that belongs to another device are treated
  // alike: neither has a queue that could order this device's work.
  const auto ref = find_stream(stream);
  if (!ref || ref->device != device_index) {
    // This waits for more than one stream's work, which is the conservative answer when the right
    // queue cannot be named. Returning without a wait would let the computation read operands that
    // earlier work is still writing.
    wait_for_streams_of(device_index);  // a stream gone since: everything issued before
    return;
  }
  // The default stream's rules come on top of the stream's own queue, so this wait does not
  // replace the one below. A non-blocking stream skips it and waits for its own queue alone.
  if (ref->legacy || ref->blocking) wait_for_default_stream(device_index);
  ref->queue->wait_all();
}
namespace {

// The set is the sole test of whether a handle is valid. A handle's fields are read only after its
// address is found here, so a stray or destroyed pointer is refused without being dereferenced.
struct HandleTable {
  std::set<const cublasContext*> live;
};
using Handles = Library<HandleTable>;

// What a call needs of its handle, copied under the table's lock: the work
// itself runs without it, so handles on several host threads run at once.
struct Settings {
  // A call works from this copy to its end. Another host thread may change the handle's stream or
  // pointer mode, or destroy the handle, while the call computes; such a change reaches only calls
  // that copy their settings later.
  int device;
  cudaStream_t stream;
  cublasPointerMode_t pointerMode;
};

// The handle's settings, or nothing for a handle that is not alive.
std::optional<Settings> settings_of(cublasHandle_t handle) {
  // Lookup and copy happen in one locked step. Were they separate, the handle could be deleted
  // between the test and the reads of its fields.
  return Handles::locked([&](HandleTable& t) -> std::optional<Settings> {
    // The null test and the table lookup both look at the pointer's value alone. Both must come
    // before the next line, the first to read through the handle.
    if (handle == nullptr || !t.live.contains(handle)) return std::nullopt;
    return Settings{handle->device, handle->stream, handle->pointerMode};
  });
}

// A call of the handle interface: the gate, then the handle, then body(settings).
template <Op op, class Body>
cublasStatus_t with_handle(cublasHandle_t handle, gate::Args args, Body&& body) {
  // Op is a template argument, so each entry point names its own operation at compile time. The
  // handle is looked up inside the gated callable, and a dead handle therefore yields
  // CUBLAS_STATUS_NOT_INITIALIZED before body looks at any other argument.
  return gate::call<op>(args, [&]() -> cublasStatus_t {
    const auto settings = settings_of(handle);
    if (!settings) return CUBLAS_STATUS_NOT_INITIALIZED;
    return body(*settings);
  });
}

// The qualification is needed: inside this unnamed namespace the overload for Settings hides the
// outer function of the same name, and an unqualified call would not find the version that takes a
// device and a stream.
void wait_for_stream(const Settings& s) { detail::wait_for_stream(s.device, s.stream); }

// Whether [p, p + bytes) is memory the handle's device reaches: inside one
// allocation of its own, of a peer it reaches, or page-locked host memory.
bool on_device(const Settings& s, const void* p, std::optional<std::uint64_t> bytes) {
  // An extent without a value means the byte count did not fit in 64 bits, and no allocation can
  // hold that, so it is refused like a null pointer. Callers handle empty operands themselves and
  // ask only about extents above zero, which is why a null pointer passed with n = 0 does not end
  // in a fault here.
  if (p == nullptr || !bytes) return false;
  // The whole range is looked up at once, so an operand that starts inside an allocation but runs
  // past its end is refused as well.
  const auto owner = owner_of(p, static_cast<std::size_t>(*bytes));
  // A negative owner marks page-locked host memory, which belongs to no device. Otherwise the
  // owner is a device index, and the handle's own device must be able to reach it.
  return owner && (*owner < 0 || reaches(s.device, *owner));
}

// A scalar or a result as the pointer mode places it: any host pointer but
// null, or device memory (a kernel of cuBLAS would fault on anything else).
cublasStatus_t placed(const Settings& s, const void* p, std::size_t bytes) {
  // The two modes fail differently: a null host pointer is an invalid argument, while a bad device
  // pointer is an execution failure. Callers write `if (const auto st = placed(...)) return st;`,
  // which works because CUBLAS_STATUS_SUCCESS is zero and so counts as false.
  if (s.pointerMode == CUBLAS_POINTER_MODE_HOST)
    return p != nullptr ? CUBLAS_STATUS_SUCCESS : CUBLAS_STATUS_INVALID_VALUE;
  return on_device(s, p, bytes) ? CUBLAS_STATUS_SUCCESS : CUBLAS_STATUS_EXECUTION_FAILED;
}

// Returned when an operand's memory is not reachable. The short names keep the two kinds of
// refusal apart in the routines below: invalid is for the argument values themselves, fault for
// where pointers lead.
constexpr cublasStatus_t fault = CUBLAS_STATUS_EXECUTION_FAILED;
constexpr cublasStatus_t invalid = CUBLAS_STATUS_INVALID_VALUE;
constexpr cublasStatus_t success = CUBLAS_STATUS_SUCCESS;

// BLAS wants a leading dimension of at least 1 even for a matrix without rows. With m = 0, an lda
// of 0 is therefore refused although no element would ever be addressed.
int at_least_one(int rows) { return std::max(rows, 1); }

// Callers turn an empty result into CUBLAS_STATUS_INVALID_VALUE, so an unknown enumerator never
// reaches OpenBLAS.
std::optional<CBLAS_TRANSPOSE> transposition(cublasOperation_t op) {
  switch (op) {
    case CUBLAS_OP_N: return CblasNoTrans;
    case CUBLAS_OP_T: return CblasTrans;
    case CUBLAS_OP_C: return CblasTrans;  // the conjugate of a real matrix is itself
    default: return std::nullopt;         // CUBLAS_OP_CONJG is for complex types
  }
}

// OpenBLAS's routines for each precision.
template <class T>
struct Blas;
// The primary template is only declared, so using Blas with a type other than float or double
// fails to compile. Each member has the same name in both specializations, which lets one template
// body serve both precisions.
template <>
struct Blas<float> {
  static constexpr auto axpy = &cblas_saxpy;
  static constexpr auto dot = &cblas_sdot;
  static constexpr auto nrm2 = &cblas_snrm2;
  static constexpr auto scal = &cblas_sscal;
  static constexpr auto gemv = &cblas_sgemv;
  static constexpr auto ger = &cblas_sger;
  static constexpr auto gemm = &cblas_sgemm;
  static constexpr auto trsm = &cblas_strsm;
};
// The member list must match the one for float: a routine missing here shows up only when a
// template that uses it is instantiated for double.
template <>
struct Blas<double> {
  static constexpr auto axpy = &cblas_daxpy;
  static constexpr auto dot = &cblas_ddot;
  static constexpr auto nrm2 = &cblas_dnrm2;
  static constexpr auto scal = &cblas_dscal;
  static constexpr auto gemv = &cblas_dgemv;
  static constexpr auto ger = &cblas_dger;
  static constexpr auto gemm = &cblas_dgemm;
  static constexpr auto trsm = &cblas_dtrsm;
};

template <class T>
bool vector_on_device(const Settings& s, const T* x, int n, int inc) {
  // The element size comes from T, so the same n and inc cover twice the bytes in double
  // precision. With n = 4 and inc = -2 the span is (4 - 1) * 2 + 1 = 7 elements: 28 bytes of
  // float, 56 of double.
  return on_device(s, x, vector_bytes(n, inc, sizeof(T)));
}

template <class T>
bool matrix_on_device(const Settings& s, const T* a, int rows, int cols, int ld) {
  // Only the last column's stored rows are counted, not its padding. A 3 x 2 matrix with ld = 5
  // spans 1 * 5 + 3 = 8 elements, so an allocation that ends right after the last element is
  // accepted although 2 * 5 would be 10.
  return on_device(s, a, span_bytes(rows, cols, ld, sizeof(T)));
}

// M = beta * M over an m x n column-major matrix; beta 0 writes exact zeros
// and reads nothing, as BLAS defines it.
template <class T>
void scale_matrix(int m, int n, T beta, T* M, int ld) {
  // Rows from m up to ld are padding and may hold the caller's other data, so each column is
  // handled by itself and the gap is left alone.
  for (int j = 0; j < n; ++j) {
    // Both factors are widened before multiplying. With j and ld both 50000 the product is
    // 2,500,000,000, which does not fit in an int.
    T* column = M + std::size_t(j) * std::size_t(ld);
    if (beta == T(0))
      std::fill(column, column + m, T(0));
    else if (beta != T(1))
      for (int i = 0; i < m; ++i) column[i] *= beta;
  }
}

// Level 1.

template <class T>
cublasStatus_t axpy(const Settings& s, int n, const T* alpha, const T* x, int incx, T* y, int incy) {
  // Returning before any pointer is looked at means null pointers are accepted when there is
  // nothing to do.
  if (n <= 0) return success;
  if (const auto st = placed(s, alpha, sizeof(T))) return st;
  if (!vector_on_device(s, x, n, incx) || !vector_on_device(s, y, n, incy)) return fault;
  wait_for_stream(s);
  // The scalar is read here, after the wait, because in device mode earlier work on the stream may
  // be what produces it. Reading it next to the placement check could pick up the old value.
  if (*alpha != T(0)) Blas<T>::axpy(n, *alpha, x, incx, y, incy);  // BLAS: alpha 0 leaves y as it is
  return success;
}

template <class T>
cublasStatus_t dot(const Settings& s, int n, const T* x, int incx, const T* y, int incy, T* result) {
  // The result is checked even for n <= 0, because a 0 is written in that case too.
  if (const auto st = placed(s, result, sizeof(T))) return st;
  // The vectors are examined only when elements will be read, so an empty dot product accepts null
  // for x and y and still delivers 0.
  if (n > 0 && (!vector_on_device(s, x, n, incx) || !vector_on_device(s, y, n, incy))) return fault;
  // The wait also covers the write of the result: without it, earlier work on the stream that uses
  // the same location could still be running when the line below stores to it.
  wait_for_stream(s);
  *result = n > 0 ? Blas<T>::dot(n, x, incx, y, incy) : T(0);
  return success;
}

// nrm2, asum, iamax and iamin: as in BLAS, nothing is read and the result
// is 0 when n <= 0 or incx <= 0.
template <class T, class Result, class Compute>
cublasStatus_t reduction(const Settings& s, int n, const T* x, int incx, Result* result, Compute compute) {
  // Result is separate from T because the index searches return an int for a float or double
  // vector. The size checked has to be that of the value written, not that of an element.
  if (const auto st = placed(s, result, sizeof(Result))) return st;
  const bool reads = n > 0 && incx > 0;
  if (reads && !vector_on_device(s, x, n, incx)) return fault;
  // compute is called only after this wait and only when there is something to read. The callers'
  // lambdas can therefore go straight to OpenBLAS without checks of their own.
  wait_for_stream(s);
  *result = reads ? compute() : Result(0);
  return success;
}

template <class T>
cublasStatus_t scal(const Settings& s, int n, const T* alpha, T* x, int incx) {
  // A negative increment is a no-op here, unlike in axpy or dot, where it walks the vector from
  // its far end.
  if (n <= 0 || incx <= 0) return success;  // as BLAS: nothing to scale
  if (const auto st = placed(s, alpha, sizeof(T))) return st;
  if (!vector_on_device(s, x, n, incx)) return fault;
  wait_for_stream(s);
  // Passing *alpha by value at this point reads it after the wait, so a scalar written by earlier
  // work is seen, and it stays fixed while x is overwritten.
  Blas<T>::scal(n, *alpha, x, incx);
  return success;
}

// copy and swap.
template <class T, class X, class Routine>
cublasStatus_t pair(const Settings& s, int n, X* x, int incx, T* y, int incy, Routine routine) {
  // X is a template parameter of its own so that one body serves both routines: it is const for
  // copy, which only reads x, and non-const for swap, which writes it.
  if (n <= 0) return success;
  // Both vectors are checked before the routine starts. A swap that failed halfway would leave the
  // two vectors partly exchanged.
  if (!vector_on_device(s, x, n, incx) || !vector_on_device(s, y, n, incy)) return fault;
  wait_for_stream(s);
  routine(n, x, incx, y, incy);
  return success;
}

// Level 2.

template <class T>
cublasStatus_t gemv(const Settings& s, cublasOperation_t trans, int m, int n, const T* alpha, const T* A,
                    int lda, const T* x, int incx, const T* beta, T* y, int incy) {
  const auto t = transposition(trans);
  // The leading dimension is held against m whatever trans says, since A is always stored as m x
  // n. Zero increments are refused here, though the level 1 calls let them through.
  if (!t || m < 0 || n < 0 || lda < at_least_one(m) || incx == 0 || incy == 0) return invalid;
  if (m == 0 || n == 0) return success;  // BLAS returns at once, y untouched
  if (const auto st = placed(s, alpha, sizeof(T))) return st;
  if (const auto st = placed(s, beta, sizeof(T))) return st;
  // For a 2 x 3 matrix without transposition x has 3 elements and y has 2; transposed, x has 2 and
  // y has 3. The lengths matter for the range checks and for the scaling loop, while OpenBLAS is
  // given the stored m and n.
  const int xLength = *t == CblasNoTrans ? n : m, yLength = *t == CblasNoTrans ? m : n;
  // y is written whatever the scalars are, so it can be checked before the wait. A and x have to
  // wait until alpha is known.
  if (!vector_on_device(s, y, yLength, incy)) return fault;
  wait_for_stream(s);
  // Both scalars are copied before y is touched. The check of A and x that follows also precedes
  // the first write, so a fault still leaves y as it was.
  const T a = *alpha, b = *beta;
  // A and x are read only when they contribute.
  if (a != T(0) && (!matrix_on_device(s, A, m, n, lda) || !vector_on_device(s, x, xLength, incx)))
    return fault;
  // y = beta * y here, so that beta 0 reads nothing of y (the order of the
  // elements does not matter to a scaling); OpenBLAS then adds alpha A x.
  const std::size_t step = incy < 0 ? std::size_t(-std::int64_t(incy)) : std::size_t(incy);
  // The loop goes through memory from the pointer upwards whatever the sign of incy. With yLength
  // = 4 and incy = -3 it touches offsets 0, 3, 6 and 9, the same elements OpenBLAS then visits in
  // the opposite order.
  for (std::size_t i = 0; i < std::size_t(yLength); ++i) {
    T& element = y[i * step];
    // Beta 0 has to assign instead of multiply: y may be uninitialised, and a NaN or infinity in
    // it times 0 would stay NaN.
    element = b == T(0) ? T(0) : element * b;
  }
  // Beta is passed as 1 because y is already scaled; passing b would apply it twice. With alpha 0
  // the scaled y is the final result, and A and x may then even be null.
  if (a != T(0)) Blas<T>::gemv(CblasColMajor, *t, m, n, a, A, lda, x, incx, T(1), y, incy);
  return success;
}

template <class T>
cublasStatus_t ger(const Settings& s, int m, int n, const T* alpha, const T* x, int incx, const T* y,
                   int incy, T* A, int lda) {
  // lda is compared with m because A is the m x n matrix being updated. Sizes of zero pass this
  // test and are sorted out on the next line, after the other arguments have been judged.
  if (m < 0 || n < 0 || incx == 0 || incy == 0 || lda < at_least_one(m)) return invalid;
  if (m == 0 || n == 0) return success;
  if (const auto st = placed(s, alpha, sizeof(T))) return st;
  // The wait comes before the operand checks here, since those depend on alpha's value and alpha
  // may only be read once earlier work is done.
  wait_for_stream(s);
  const T a = *alpha;
  if (a == T(0)) return success;  // BLAS: A stays, nothing is read
  // x pairs with the rows of A and so has m elements, y with its columns and has n. Reaching this
  // line means alpha is not 0, so all three operands really are used.
  if (!vector_on_device(s, x, m, incx) || !vector_on_device(s, y, n, incy) ||
      !matrix_on_device(s, A, m, n, lda))
    return fault;
  // This is the first write of the call: A gains alpha * x * y^T in place, and the refusals above
  // have all happened by now.
  Blas<T>::ger(CblasColMajor, m, n, a, x, incx, y, incy, A, lda);
  return success;
}

// Level 3.

// A product's flags and sizes, checked: stored shapes of A (m x k, or k x m
// when transposed) and B (k x n, or n x k).
struct GemmShape {
  // m, n and k describe the product after transposition, while aRows to bCols describe the
  // matrices as they lie in memory. Range checks and packing need the stored shape, OpenBLAS needs
  // the other.
  CBLAS_TRANSPOSE ta, tb;
  int m, n, k, lda, ldb, ldc;
  int aRows, aCols, bRows, bCols;
};

// Only flags and sizes are judged here and no pointer is involved, so a batch needs this once for
// its members, which share one shape.
std::optional<GemmShape> gemm_shape(cublasOperation_t transa, cublasOperation_t transb, int m, int n, int k,
                                    int lda, int ldb, int ldc) {
  const auto ta = transposition(transa), tb = transposition(transb);
  if (!ta || !tb || m < 0 || n < 0 || k < 0) return std::nullopt;
  GemmShape g{*ta, *tb, m, n, k, lda, ldb, ldc, 0, 0, 0, 0};
  // With m = 2, n = 4, k = 3, A transposed and B not, A is stored as 3 x 2, B as 3 x 4 and C as 2
  // x 4. lda must then be at least 3, although the product has only 2 rows.
  g.aRows = *ta == CblasNoTrans ? m : k;
  g.aCols = *ta == CblasNoTrans ? k : m;
  g.bRows = *tb == CblasNoTrans ? k : n;
  g.bCols = *tb == CblasNoTrans ? n : k;
  if (lda < at_least_one(g.aRows) || ldb < at_least_one(g.bRows) || ldc < at_least_one(m))
    return std::nullopt;
  return g;
}

// A and B are read only when they contribute; C is always written.
template <class T>
bool reads_operands(const GemmShape& g, T alpha) {
  // The checks and the computation both ask this function. If their conditions differed, a matrix
  // could be read without having been checked, or a product refused for an operand it does not
  // use.
  return g.k > 0 && alpha != T(0);
}

template <class T>
bool gemm_on_device(const Settings& s, const GemmShape& g, T alpha, const T* A, const T* B, const T* C) {
  // C comes first and unconditionally, because even with k = 0 or alpha 0 it is still scaled by
  // beta.
  if (!matrix_on_device(s, C, g.m, g.n, g.ldc)) return false;
  return !reads_operands(g, alpha) ||
         (matrix_on_device(s, A, g.aRows, g.aCols, g.lda) && matrix_on_device(s, B, g.bRows, g.bCols, g.ldb));
}

template <class T>
void gemm_compute(const GemmShape& g, T alpha, const T* A, const T* B, T beta, T* C) {
  // Without operands, C = beta * C is computed here: some of OpenBLAS's
  // kernels read A and B even when alpha is 0.
  if (!reads_operands(g, alpha))
    scale_matrix(g.m, g.n, beta, C, g.ldc);
  else
    Blas<T>::gemm(CblasColMajor, g.ta, g.tb, g.m, g.n, g.k, alpha, A, g.lda, B, g.ldb, beta, C, g.ldc);
}

// The scalars of a product, placed as the pointer mode says; read after
// the wait, since a kernel may have written them.
template <class T>
cublasStatus_t gemm_scalars(const Settings& s, const T* alpha, const T* beta) {
  // Alpha is judged before beta, so when both are misplaced the status is alpha's. The values
  // themselves are not read here; callers do that after their wait.
  if (const auto st = placed(s, alpha, sizeof(T))) return st;
  return placed(s, beta, sizeof(T));
}

template <class T>
cublasStatus_t gemm(const Settings& s, cublasOperation_t transa, cublasOperation_t transb, int m, int n,
                    int k, const T* alpha, const T* A, int lda, const T* B, int ldb, const T* beta, T* C,
                    int ldc) {
  const auto g = gemm_shape(transa, transb, m, n, k, lda, ldb, ldc);
  if (!g) return invalid;
  // An empty C ends the call before any pointer is examined. k = 0 does not end it: C still
  // becomes beta * C.
  if (m == 0 || n == 0) return success;
  if (const auto st = gemm_scalars(s, alpha, beta)) return st;
  wait_for_stream(s);
  // The values are taken once, after the wait, and the same copies decide the checks and drive the
  // computation, so the two cannot disagree.
  const T a = *alpha, b = *beta;
  if (!gemm_on_device(s, *g, a, A, B, C)) return fault;
  gemm_compute(*g, a, A, B, b, C);
  return success;
}

// Every product of a batch is checked before any is computed.
template <class T, class Operands>
cublasStatus_t gemm_batch(const Settings& s, const GemmShape& g, const T* alpha, const T* beta,
                          int batchCount, Operands operands) {
  // operands(p, a) yields member p's three pointers, or nothing when the place they are stored in
  // cannot be read. It is given alpha's value because that decides whether pointers for A and B
  // are needed at all. It is called twice for each member, so it must be repeatable.
  if (batchCount < 0) return invalid;
  if (g.m == 0 || g.n == 0 || batchCount == 0) return success;
  if (const auto st = gemm_scalars(s, alpha, beta)) return st;
  wait_for_stream(s);
  const T a = *alpha, b = *beta;
  // The loop runs to its end before anything is written. If the last of 100 products has a bad
  // pointer, the first 99 are not computed either, and the C matrices stay unchanged.
  for (int p = 0; p < batchCount; ++p) {
    const auto o = operands(p, a);
    if (!o) return fault;
    if (!gemm_on_device(s, g, a, o->A, o->B, o->C)) return fault;
  }
  // The products run one after another in index order on this thread; any parallel work happens
  // inside the OpenBLAS call.
  for (int p = 0; p < batchCount; ++p) {
    const auto o = operands(p, a);
    gemm_compute(g, a, o->A, o->B, b, o->C);
  }
  return success;
}

// The pointers of one product. A and B may be null when the products do not read them, which
// gemm_compute allows for by never touching them in that case.
template <class T>
struct BatchMember {
  const T* A;
  const T* B;
  T* C;
};

template <class T>
cublasStatus_t gemm_strided(const Settings& s, cublasOperation_t transa, cublasOperation_t transb, int m,
                            int n, int k, const T* alpha, const T* A, int lda, long long strideA, const T* B,
                            int ldb, long long strideB, const T* beta, T* C, int ldc, long long strideC,
                            int batchCount) {
  const auto g = gemm_shape(transa, transb, m, n, k, lda, ldb, ldc);
  if (!g) return invalid;
  // Addresses are computed as integers (wrapping, never undefined): a member
  // outside memory is refused by the checks, not formed as a pointer.
  const auto member = [](auto* base, long long stride, int p) {
    using Pointer = decltype(base);
    // The stride counts elements, hence the factor sizeof(T). For float with stride -5 and p = 2
    // the offset is -40 bytes, which unsigned arithmetic modulo 2^64 subtracts correctly from the
    // base.
    return reinterpret_cast<Pointer>(reinterpret_cast<std::uintptr_t>(base) +
                                     std::uintptr_t(stride) * std::uintptr_t(p) * sizeof(T));
  };
  // No member is ever missing here, since the addresses are computed and not loaded from memory.
  // Whether they are usable is left to gemm_batch, which looks at each matrix by itself and does
  // not require the gaps between members to be allocated.
  return gemm_batch(s, *g, alpha, beta, batchCount, [&](int p, T) -> std::optional<BatchMember<T>> {
    return BatchMember<T>{member(A, strideA, p), member(B, strideB, p), member(C, strideC, p)};
  });
}

template <class T>
cublasStatus_t gemm_batched(const Settings& s, cublasOperation_t transa, cublasOperation_t transb, int m,
                            int n, int k, const T* alpha, const T* const Aarray[], int lda,
                            const T* const Barray[], int ldb, const T* beta, T* const Carray[], int ldc,
                            int batchCount) {
  const auto g = gemm_shape(transa, transb, m, n, k, lda, ldb, ldc);
  if (!g) return invalid;
  const GemmShape shape = *g;
  // The arrays of pointers are device memory too; A's and B's are read
  // only when the products read their operands.
  const auto arrays = [&](int count, bool readsOperands) {
    // Called only from gemm_batch's loops, which run for a positive batchCount, so the conversion
    // from int cannot turn a negative count into a huge one.
    const std::uint64_t bytes = std::uint64_t(count) * sizeof(T*);
    return on_device(s, Carray, bytes) &&
           (!readsOperands || (on_device(s, Aarray, bytes) && on_device(s, Barray, bytes)));
  };
  return gemm_batch(s, shape, alpha, beta, batchCount, [&](int p, T a) -> std::optional<BatchMember<T>> {
    const bool readsOperands = reads_operands(shape, a);
    // The arrays are checked in full at member 0, before the first of their pointers is loaded;
    // later members rely on that. The test works because gemm_batch starts at p = 0 and stops at
    // the first empty result.
    if (p == 0 && !arrays(batchCount, readsOperands)) return std::nullopt;
    // When A and B do not contribute, their arrays are not indexed, so the caller may pass null
    // for Aarray and Barray with k = 0 or alpha 0.
    return BatchMember<T>{readsOperands ? Aarray[p] : nullptr, readsOperands ? Barray[p] : nullptr,
                          Carray[p]};
  });
}

template <class T>
cublasStatus_t trsm(const Settings& s, cublasSideMode_t side, cublasFillMode_t uplo, cublasOperation_t trans,
                    cublasDiagType_t diag, int m, int n, const T* alpha, const T* A, int lda, T* B, int ldb) {
  const auto t = transposition(trans);
  // Each enumerator is compared with its known values because the calls to OpenBLAS below pick
  // between two choices with a conditional: an unknown value would otherwise silently become
  // right, upper or non-unit.
  const bool sideKnown = side == CUBLAS_SIDE_LEFT || side == CUBLAS_SIDE_RIGHT;
  const bool fillKnown = uplo == CUBLAS_FILL_MODE_LOWER || uplo == CUBLAS_FILL_MODE_UPPER;
  const bool diagKnown = diag == CUBLAS_DIAG_NON_UNIT || diag == CUBLAS_DIAG_UNIT;
  if (!t || !sideKnown || !fillKnown || !diagKnown || m < 0 || n < 0) return invalid;
  // A multiplies B from the left or from the right, so its order follows that side of B. For a 4 x
  // 2 matrix B, A is 4 x 4 on the left and 2 x 2 on the right, while ldb must be at least 4 in
  // both cases.
  const int order = side == CUBLAS_SIDE_LEFT ? m : n;  // A is order x order
  if (lda < at_least_one(order) || ldb < at_least_one(m)) return invalid;
  if (m == 0 || n == 0) return success;
  if (const auto st = placed(s, alpha, sizeof(T))) return st;
  // B is both right-hand side and result, and is written even when alpha is 0, so its check does
  // not depend on a scalar and can precede the wait.
  if (!matrix_on_device(s, B, m, n, ldb)) return fault;
  wait_for_stream(s);
  const T a = *alpha;
  if (a == T(0)) {
    scale_matrix(m, n, T(0), B, ldb);  // BLAS: B = 0, and A is not read
    return success;
  }
  // The check covers the full square, although the solve uses only the triangle chosen by uplo. It
  // comes after the alpha 0 case, which accepts any A.
  if (!matrix_on_device(s, A, order, order, lda)) return fault;
  // The solution X of op(A) * X = alpha * B, or X * op(A) = alpha * B, replaces B in place. A is
  // taken as invertible: no test for a zero on the diagonal is made.
  Blas<T>::trsm(CblasColMajor, side == CUBLAS_SIDE_LEFT ? CblasLeft : CblasRight,
                uplo == CUBLAS_FILL_MODE_LOWER ? CblasLower : CblasUpper, *t,
                diag == CUBLAS_DIAG_UNIT ? CblasUnit : CblasNonUnit, m, n, a, A, lda, B, ldb);
  return success;
}

bool known_algorithm(cublasGemmAlgo_t algo) {
  // The algorithm is only validated. Whichever known value is given, the product is computed in
  // the same way.
  return algo == CUBLAS_GEMM_DEFAULT || (algo >= CUBLAS_GEMM_ALGO0 && algo <= CUBLAS_GEMM_ALGO23) ||
         (algo >= CUBLAS_GEMM_DEFAULT_TENSOR_OP && algo <= CUBLAS_GEMM_ALGO15_TENSOR_OP);
}

// Single precision in, out and in between; the fast types allow less
// (products of TF32, half or bfloat16 roundings), never ask it.
bool single_precision_compute(cublasComputeType_t type) {
  return type == CUBLAS_COMPUTE_32F || type == CUBLAS_COMPUTE_32F_PEDANTIC ||
         type == CUBLAS_COMPUTE_32F_FAST_TF32 || type == CUBLAS_COMPUTE_32F_FAST_16F ||
         type == CUBLAS_COMPUTE_32F_FAST_16BF;
}

bool known_math_mode(int mode) {
  // The flag may accompany each of the base modes, so it is masked off before the comparison. Any
  // other extra bit stays in base and makes the mode unknown.
  const int base = mode & ~CUBLAS_MATH_DISALLOW_REDUCED_PRECISION_REDUCTION;
  return base == CUBLAS_DEFAULT_MATH || base == CUBLAS_TENSOR_OP_MATH || base == CUBLAS_PEDANTIC_MATH ||
         base == CUBLAS_TF32_TENSOR_OP_MATH;
}

// Changes a live handle under the table's lock.
template <class Change>
cublasStatus_t change_handle(cublasHandle_t handle, Change change) {
  // The callable runs while the lock is held, so a setter's change cannot interleave with the copy
  // made by settings_of. A status it returns, such as a refusal of the new value, becomes the
  // result of the call.
  return Handles::locked([&](HandleTable& t) -> cublasStatus_t {
    if (handle == nullptr || !t.live.contains(handle)) return CUBLAS_STATUS_NOT_INITIALIZED;
    return change(*handle);
  });
}

// The Ex calls' element types.

std::size_t ex_size(cudaDataType t) {
  // The 0 for other types is not a usable size: it would make a range check cover no bytes. The Ex
  // calls therefore reject unsupported types before they ask for a size.
  switch (t) {
    case CUDA_R_64F: return 8;
    case CUDA_R_32F:
    case CUDA_R_32I: return 4;
    case CUDA_R_16F:
    case CUDA_R_16BF: return 2;
    case CUDA_R_8I: return 1;
    default: return 0;
  }
}

template <class T>
T ex_load(const void* p, cudaDataType t, std::size_t i) {
  // i counts elements of the stored type, not bytes. The last branch reads 8-bit integers and
  // would also take any type not listed, so callers must have validated t.
  switch (t) {
    case CUDA_R_64F: return T(static_cast<const double*>(p)[i]);
    case CUDA_R_32F: return T(static_cast<const float*>(p)[i]);
    case CUDA_R_32I: return T(static_cast<const std::int32_t*>(p)[i]);
    case CUDA_R_16F: return T(__half2float(static_cast<const __half*>(p)[i]));
    case CUDA_R_16BF: return T(__bfloat162float(static_cast<const __nv_bfloat16*>(p)[i]));
    default: return T(static_cast<const std::int8_t*>(p)[i]);
  }
}

void ex_store(void* p, cudaDataType t, std::size_t i, float v) {
  // The two 16-bit branches round to nearest. The last one writes bfloat16 for any type not named
  // above it, so only validated output types may be passed.
  switch (t) {
    case CUDA_R_32F: static_cast<float*>(p)[i] = v; break;
    case CUDA_R_16F: static_cast<__half*>(p)[i] = __float2half_rn(v); break;
    default: static_cast<__nv_bfloat16*>(p)[i] = __float2bfloat16_rn(v); break;
  }
}

// How a product of the given types is computed: as cublasSgemm or
// cublasDgemm (the same bits), in single precision over converted
// operands, or in integers. Types of the documentation's table only.
enum class ExProduct { single, dual, converted, integer, unsupported };

ExProduct gemm_ex_product(cudaDataType a, cudaDataType b, cudaDataType c, cublasComputeType_t compute) {
  // From here on a stands for both operand types, which is why ExTypes has no field for B's.
  if (a != b) return ExProduct::unsupported;
  switch (compute) {
    case CUBLAS_COMPUTE_16F:
    case CUBLAS_COMPUTE_16F_PEDANTIC:
      return a == CUDA_R_16F && c == CUDA_R_16F ? ExProduct::converted : ExProduct::unsupported;
    case CUBLAS_COMPUTE_32F:
    case CUBLAS_COMPUTE_32F_PEDANTIC:
      if (a == CUDA_R_32F && c == CUDA_R_32F) return ExProduct::single;
      // With half operands the output may be half or float, so a 16F product into 32F is accepted
      // and one into 16BF is not. Both accepted forms are computed in float; they differ in
      // whether C needs a final rounding.
      if ((a == CUDA_R_16F || a == CUDA_R_16BF) && (c == a || c == CUDA_R_32F)) return ExProduct::converted;
      if (a == CUDA_R_8I && c == CUDA_R_32F) return ExProduct::converted;
      return ExProduct::unsupported;
    case CUBLAS_COMPUTE_32F_FAST_16F:
    case CUBLAS_COMPUTE_32F_FAST_16BF:
    case CUBLAS_COMPUTE_32F_FAST_TF32:
      // The fast modes permit lower precision inside the product but do not require it, so they
      // share the plain single-precision path. Unlike CUBLAS_COMPUTE_32F, they are accepted for
      // float matrices only.
      return a == CUDA_R_32F && c == CUDA_R_32F ? ExProduct::single : ExProduct::unsupported;
    case CUBLAS_COMPUTE_64F:
    case CUBLAS_COMPUTE_64F_PEDANTIC:
      return a == CUDA_R_64F && c == CUDA_R_64F ? ExProduct::dual : ExProduct::unsupported;
    case CUBLAS_COMPUTE_32I:
    case CUBLAS_COMPUTE_32I_PEDANTIC:
      return a == CUDA_R_8I && c == CUDA_R_32I ? ExProduct::integer : ExProduct::unsupported;
    default: return ExProduct::unsupported;
  }
}

// The scalars' type: the compute type's (half for 16F, int for 32I).
cudaDataType gemm_ex_scale(cublasComputeType_t compute) {
  // Alpha and beta follow the compute type, not the matrices. For half matrices computed in 32F
  // they are 4-byte floats; for the same matrices in 16F they are 2-byte halves, and reading 4
  // bytes there would go past the scalar.
  switch (compute) {
    case CUBLAS_COMPUTE_16F:
    case CUBLAS_COMPUTE_16F_PEDANTIC: return CUDA_R_16F;
    case CUBLAS_COMPUTE_64F:
    case CUBLAS_COMPUTE_64F_PEDANTIC: return CUDA_R_64F;
    case CUBLAS_COMPUTE_32I:
    case CUBLAS_COMPUTE_32I_PEDANTIC: return CUDA_R_32I;
    default: return CUDA_R_32F;
  }
}

// scale is the type of alpha and beta. The struct is filled once by gemm_ex_checks and then used
// for range checks, for loading the scalars and for each member's computation.
struct ExTypes {
  cudaDataType a, c, scale;
  ExProduct product;
};

bool ex_matrix_on_device(const Settings& s, const void* p, int rows, int cols, int ld, cudaDataType t) {
  // A type that ex_size does not know would give an extent of 0 bytes, so this relies on the types
  // having passed gemm_ex_product.
  return on_device(s, p, span_bytes(rows, cols, ld, int(ex_size(t))));
}

// A stored matrix in the type `To`, packed (its leading dimension = rows).
template <class To>
std::vector<To> ex_widened(const void* p, cudaDataType t, int rows, int cols, int ld) {
  // Packing drops the padding between columns. With rows = 3 and ld = 5, element (1, 2) is read
  // from index 2 * 5 + 1 = 11 and lands at 2 * 3 + 1 = 7. The transposition is not applied here;
  // the BLAS call does that on the packed copy.
  std::vector<To> out(std::size_t(rows) * std::size_t(cols));
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i)
      out[std::size_t(j) * rows + i] = ex_load<To>(p, t, std::size_t(j) * std::size_t(ld) + i);
  return out;
}

// One product of converted or integer operands, its scalars read.
void gemm_ex_member(const GemmShape& g, const ExTypes& t, double alpha, double beta, const void* A,
                    const void* B, void* C) {
  // The same condition as in gemm_ex_batch, which has checked A and B only when it holds. The two
  // must stay equal, or unchecked or null pointers would be read here.
  const bool reads = g.k > 0 && alpha != 0;
  const std::size_t elements = std::size_t(g.m) * std::size_t(g.n);
  if (t.product == ExProduct::integer) {
    // Products of 8-bit integers summed exactly in double precision, then
    // C = alpha * AB + beta * C in 32-bit integers, wrapping.
    std::vector<double> product(elements, 0.0);
    // Without operands the product stays at the zeros it was created with, and the loop below then
    // reduces to C = beta * C.
    if (reads) {
      const auto a = ex_widened<double>(A, t.a, g.aRows, g.aCols, g.lda);
      const auto b = ex_widened<double>(B, t.a, g.bRows, g.bCols, g.ldb);
      // A double is exact here: one product is at most 128 * 128 = 2^14 in size and k is below
      // 2^31, so a sum stays below 2^45, well under the 2^53 up to which doubles hold every
      // integer.
      cblas_dgemm(CblasColMajor, g.ta, g.tb, g.m, g.n, g.k, 1.0, a.data(), at_least_one(g.aRows), b.data(),
                  at_least_one(g.bRows), 0.0, product.data(), g.m);
    }
    // The scalars were 32-bit integers before they travelled as double, so converting back loses
    // nothing. They become unsigned because unsigned arithmetic wraps by definition, while signed
    // overflow would be undefined.
    const std::uint32_t ia = std::uint32_t(std::int32_t(alpha)), ib = std::uint32_t(std::int32_t(beta));
    auto* c = static_cast<std::int32_t*>(C);
    for (int j = 0; j < g.n; ++j)
      for (int i = 0; i < g.m; ++i) {
        // The output uses the caller's ldc, the intermediate product is packed with m rows, so the
        // two are indexed differently.
        std::int32_t& out = c[std::size_t(j) * std::size_t(g.ldc) + i];
        // The step through a 64-bit integer is needed: converting a negative double straight to an
        // unsigned type is undefined. With alpha 2, a sum of -3, beta 1 and an old value of 10,
        // this gives 2^32 - 6, and adding 10 wraps to 4.
        std::uint32_t v = ia * std::uint32_t(std::int64_t(product[std::size_t(j) * g.m + i]));
        // Skipping the term for beta 0 means the old contents of C do not enter the result, as for
        // the floating-point products.
        if (ib != 0) v += ib * std::uint32_t(out);
        out = std::int32_t(v);
      }
    return;
  }
  // Single precision throughout, C rounded once at the end.
  const bool direct = t.c == CUDA_R_32F;
  // Used only for a 16-bit C. When C is float already, acc points at C itself and the product is
  // accumulated in place with the caller's ldc.
  std::vector<float> buffer;
  float* acc = static_cast<float*>(C);
  int ldacc = g.ldc;
  if (!direct) {
    buffer.resize(elements);
    acc = buffer.data();
    ldacc = g.m;
    // The old C is loaded only if it counts. For beta 0 the buffer keeps the zeros from resize, so
    // a NaN in an uninitialised C cannot get into the result.
    if (beta != 0)
      for (int j = 0; j < g.n; ++j)
        for (int i = 0; i < g.m; ++i)
          acc[std::size_t(j) * g.m + i] = ex_load<float>(C, t.c, std::size_t(j) * std::size_t(g.ldc) + i);
  }
  if (reads) {
    const auto a = ex_widened<float>(A, t.a, g.aRows, g.aCols, g.lda);
    const auto b = ex_widened<float>(B, t.a, g.bRows, g.bCols, g.ldb);
    // The operands are the packed copies, so their leading dimensions are their own row counts and
    // not lda and ldb. Narrowing alpha and beta to float is exact, because on this path they were
    // loaded from a half or a float.
    cblas_sgemm(CblasColMajor, g.ta, g.tb, g.m, g.n, g.k, float(alpha), a.data(), at_least_one(g.aRows),
                b.data(), at_least_one(g.bRows), float(beta), acc, ldacc);
  } else {
    // Covers k = 0 and alpha 0 for both places acc can point to: the buffer holding the widened C,
    // or C itself.
    scale_matrix(g.m, g.n, float(beta), acc, ldacc);
  }
  if (!direct)
    for (int j = 0; j < g.n; ++j)
      for (int i = 0; i < g.m; ++i)
        ex_store(C, t.c, std::size_t(j) * std::size_t(g.ldc) + i, acc[std::size_t(j) * g.m + i]);
}

// Untyped counterpart of BatchMember: how the bytes are read is decided by the ExTypes passed
// alongside.
struct ExMember {
  const void* A;
  const void* B;
  void* C;
};

// Products of a batch (one, or batchCount), every member checked before any
// is computed; `member(p)` gives member p's operands, or nothing for ones
// whose pointers could not be read.
template <class Member>
cublasStatus_t gemm_ex_batch(const Settings& s, const GemmShape& g, const ExTypes& t, const void* alpha,
                             const void* beta, int batchCount, Member member) {
  // The order of the refusals matters to callers: a negative count is invalid, an empty batch
  // succeeds without its pointers being looked at, and only then are the scalars and operands
  // judged.
  if (batchCount < 0) return invalid;
  if (g.m == 0 || g.n == 0 || batchCount == 0) return success;
  // In device mode this many bytes must be reachable: 2 for a half scalar, 4 for a float or a
  // 32-bit integer. In host mode the size plays no part.
  const std::size_t scale = ex_size(t.scale);
  if (const auto st = placed(s, alpha, scale)) return st;
  if (const auto st = placed(s, beta, scale)) return st;
  wait_for_stream(s);
  // A double represents each half, float and 32-bit integer exactly, so one pair of variables
  // serves the scalar types that reach this function.
  const double a = ex_load<double>(alpha, t.scale, 0), b = ex_load<double>(beta, t.scale, 0);
  const bool reads = g.k > 0 && a != 0;
  for (int p = 0; p < batchCount; ++p) {
    // reads is handed to member so that an array of pointers for A and B is not touched when the
    // products do not use them.
    const auto o = member(p, reads);
    // C's type may differ from that of A and B, for example float for 8-bit operands, so its
    // extent is computed with its own element size.
    if (!o || !ex_matrix_on_device(s, o->C, g.m, g.n, g.ldc, t.c)) return fault;
    if (reads && (!ex_matrix_on_device(s, o->A, g.aRows, g.aCols, g.lda, t.a) ||
                  !ex_matrix_on_device(s, o->B, g.bRows, g.bCols, g.ldb, t.a)))
      return fault;
  }
  // The second pass asks member again for the same pointers and dereferences the answer without
  // testing it, since the first pass has already refused the batch if any member was missing.
  for (int p = 0; p < batchCount; ++p) {
    const auto o = member(p, reads);
    gemm_ex_member(g, t, a, b, o->A, o->B, o->C);
  }
  return success;
}

// The checks every product of the Ex calls shares: its shape, algorithm and
// types.
std::optional<cublasStatus_t> gemm_ex_checks(cublasOperation_t transa, cublasOperation_t transb, int m, int n,
                                             int k, int lda, int ldb, int ldc, cublasGemmAlgo_t algo,
                                             cudaDataType Atype, cudaDataType Btype, cudaDataType Ctype,
                                             cublasComputeType_t computeType, GemmShape& g, ExTypes& t) {
  // An empty optional means that the checks passed and that g and t are filled; a status means the
  // call ends with it. Callers leave g and t uninitialised and must not use them after a refusal.
  const auto shape = gemm_shape(transa, transb, m, n, k, lda, ldb, ldc);
  // Bad sizes and algorithms are reported before the types are considered, so a call that is wrong
  // in both ways gets CUBLAS_STATUS_INVALID_VALUE and not CUBLAS_STATUS_NOT_SUPPORTED.
  if (!shape || !known_algorithm(algo)) return invalid;
  g = *shape;
  t = {Atype, Ctype, gemm_ex_scale(computeType), gemm_ex_product(Atype, Btype, Ctype, computeType)};
  if (t.product == ExProduct::unsupported) return CUBLAS_STATUS_NOT_SUPPORTED;
  return std::nullopt;
}

// Level 1 with types: 16-bit vectors computed in single precision, single
// and double ones by the plain calls.
enum class ExVector { half, single, dual, unsupported };

// Only the vector's type and the execution type are matched here. Each caller compares the types
// of its other operands, results and scalars itself, as the rules differ from call to call.
ExVector vector_ex(cudaDataType x, cudaDataType execution) {
  if ((x == CUDA_R_16F || x == CUDA_R_16BF) && execution == CUDA_R_32F) return ExVector::half;
  if (x == CUDA_R_32F && execution == CUDA_R_32F) return ExVector::single;
  if (x == CUDA_R_64F && execution == CUDA_R_64F) return ExVector::dual;
  return ExVector::unsupported;
}

// The position of element i of a vector walked by inc (a negative one from
// its far end).
std::size_t ex_index(int n, int inc, int i) {
  // With n = 4 and inc = -2, elements 0 to 3 sit at offsets 6, 4, 2 and 0, which stays within the
  // 7 elements vector_bytes counts. An increment of 0 gives offset 0 for each i. Widening before
  // the negation keeps the most negative int valid.
  return inc >= 0 ? std::size_t(i) * std::size_t(inc)
                  : std::size_t(n - 1 - i) * std::size_t(-std::int64_t(inc));
}

bool ex_vector_on_device(const Settings& s, const void* x, int n, int inc, cudaDataType t) {
  // The same range rule as vector_on_device, with the element size taken from the runtime type.
  // The type must be a supported one, or the size would be 0.
  return on_device(s, x, vector_bytes(n, inc, int(ex_size(t))));
}

}  // namespace

bool any_handle_alive() {
  // The answer holds for the moment of the lock; another host thread may create or destroy a
  // handle right after it.
  return Handles::locked([](HandleTable& t) { return !t.live.empty(); });
}

}  // namespace cpudevice::detail

using namespace cpudevice::detail;

// The handle.

cublasStatus_t cublasCreate_v2(cublasHandle_t* handle) {
  return gate::call<Op::cublasCreate_v2>({{"handle", handle}}, [&]() -> cublasStatus_t {
    if (handle == nullptr) return invalid;
    // Thread setup precedes the allocation, so a failure here leaves nothing to free and *handle
    // untouched.
    if (!use_the_devices_threads()) return CUBLAS_STATUS_ALLOC_FAILED;
    // Only the device is given; the other members take their defaults, so a new handle uses the
    // default stream and host pointer mode. The device stays fixed for the handle's life, even if
    // the thread later selects another one.
    auto* made = new (std::nothrow) cublasContext{current_device()};
    if (made == nullptr) return CUBLAS_STATUS_ALLOC_FAILED;
    // The handle enters the table before the caller receives it, so it is usable as soon as it is
    // visible.
    Handles::locked([&](HandleTable& t) { t.live.insert(made); });
    *handle = made;
    return success;
  });
}

cublasStatus_t cublasDestroy_v2(cublasHandle_t handle) {
  return gate::call<Op::cublasDestroy_v2>({{"handle", handle}}, [&] {
    return Handles::locked([&](HandleTable& t) -> cublasStatus_t {
      // erase both tests and removes in one step under the lock. It returns 0 for a pointer that
      // is not in the table, and such a pointer is not deleted.
      if (handle == nullptr || t.live.erase(handle) == 0) return CUBLAS_STATUS_NOT_INITIALIZED;
      delete handle;  // its work is done: every call returns complete
      return success;
    });
  });
}

cublasStatus_t cublasGetVersion_v2(cublasHandle_t handle, int* version) {
  // The version does not depend on the handle, yet a live one is required: a dead handle is
  // reported before a null version pointer is.
  return with_handle<Op::cublasGetVersion_v2>(handle, {{"handle", handle}}, [&](const Settings&) {
    if (version == nullptr) return invalid;
    *version = CUBLAS_VERSION;
    return success;
  });
}

cublasStatus_t cublasSetStream_v2(cublasHandle_t handle, cudaStream_t streamId) {
  return gate::call<Op::cublasSetStream_v2>({{"handle", handle}, {"streamId", streamId}}, [&] {
    return change_handle(handle, [&](cublasContext& h) {
      // The stream is not validated here. A value that names no stream of the handle's device
      // shows up at the next computing call, which then waits for all of the device's streams.
      h.stream = streamId;
      return success;
    });
  });
}

cublasStatus_t cublasGetStream_v2(cublasHandle_t handle, cudaStream_t* streamId) {
  return with_handle<Op::cublasGetStream_v2>(handle, {{"handle", handle}}, [&](const Settings& s) {
    if (streamId == nullptr) return invalid;
    *streamId = s.stream;
    return success;
  });
}

cublasStatus_t cublasSetPointerMode_v2(cublasHandle_t handle, cublasPointerMode_t mode) {
  return gate::call<Op::cublasSetPointerMode_v2>({{"handle", handle}, {"mode", mode}}, [&] {
    return change_handle(handle, [&](cublasContext& h) {
      // The mode is judged inside the callable, so a dead handle is reported in preference to a
      // bad mode, and a refused mode leaves the former one in force.
      if (mode != CUBLAS_POINTER_MODE_HOST && mode != CUBLAS_POINTER_MODE_DEVICE) return invalid;
      h.pointerMode = mode;
      return success;
    });
  });
}

cublasStatus_t cublasGetPointerMode_v2(cublasHandle_t handle, cublasPointerMode_t* mode) {
  return with_handle<Op::cublasGetPointerMode_v2>(handle, {{"handle", handle}}, [&](const Settings& s) {
    if (mode == nullptr) return invalid;
    *mode = s.pointerMode;
    return success;
  });
}

cublasStatus_t cublasSetMathMode(cublasHandle_t handle, cublasMath_t mode) {
  return gate::call<Op::cublasSetMathMode>({{"handle", handle}, {"mode", mode}}, [&] {
    return change_handle(handle, [&](cublasContext& h) {
      // Any accepted combination is stored whole, flag included, so cublasGetMathMode returns
      // exactly what was set.
      if (!known_math_mode(mode)) return invalid;
      h.mathMode = mode;
      return success;
    });
  });
}

cublasStatus_t cublasGetMathMode(cublasHandle_t handle, cublasMath_t* mode) {
  return gate::call<Op::cublasGetMathMode>({{"handle", handle}}, [&] {
    // Uses change_handle although nothing changes: the math mode is not part of Settings, and this
    // is the way to read a field of the handle under the lock.
    return change_handle(handle, [&](cublasContext& h) {
      if (mode == nullptr) return invalid;
      *mode = h.mathMode;
      return success;
    });
  });
}

// Texts, not calls of the library: they pass no gate, as cudaGetErrorString.
const char* cublasGetStatusName(cublasStatus_t status) { return status_name(status); }

const char* cublasGetStatusString(cublasStatus_t status) {
  // There is no default branch, so a compiler can warn about an enumerator without a text. A value
  // outside the enumeration falls out of the switch to the last return.
  switch (status) {
    case CUBLAS_STATUS_SUCCESS: return "success";
    case CUBLAS_STATUS_NOT_INITIALIZED: return "the library was not initialized";
    case CUBLAS_STATUS_ALLOC_FAILED: return "the resource allocation failed";
    case CUBLAS_STATUS_INVALID_VALUE: return "an invalid numeric value was used as an argument";
    case CUBLAS_STATUS_ARCH_MISMATCH: return "an absent device architectural feature is required";
    case CUBLAS_STATUS_MAPPING_ERROR: return "an access to GPU memory space failed";
    case CUBLAS_STATUS_EXECUTION_FAILED: return "the GPU program failed to execute";
    case CUBLAS_STATUS_INTERNAL_ERROR: return "an internal operation failed";
    case CUBLAS_STATUS_NOT_SUPPORTED: return "the functionality requested is not supported";
  }
  return "unknown error";
}

// Level 1.

cublasStatus_t cublasSaxpy_v2(cublasHandle_t handle, int n, const float* alpha, const float* x, int incx,
                              float* y, int incy) {
  // The gate receives the sizes and increments by name. T is deduced as float from the pointers,
  // which selects the single-precision routine through Blas<T>.
  return with_handle<Op::cublasSaxpy_v2>(
      handle, {{"handle", handle}, {"n", n}, {"incx", incx}, {"incy", incy}},
      [&](const Settings& s) { return axpy(s, n, alpha, x, incx, y, incy); });
}

cublasStatus_t cublasDaxpy_v2(cublasHandle_t handle, int n, const double* alpha, const double* x, int incx,
                              double* y, int incy) {
  return with_handle<Op::cublasDaxpy_v2>(
      handle, {{"handle", handle}, {"n", n}, {"incx", incx}, {"incy", incy}},
      [&](const Settings& s) { return axpy(s, n, alpha, x, incx, y, incy); });
}

cublasStatus_t cublasSdot_v2(cublasHandle_t handle, int n, const float* x, int incx, const float* y, int incy,
                             float* result) {
  // The operation is named as a template argument, so a copied entry point that keeps the old Op
  // still compiles; name and Op have to be changed together.
  return with_handle<Op::cublasSdot_v2>(
      handle, {{"handle", handle}, {"n", n}, {"incx", incx}, {"incy", incy}},
      [&](const Settings& s) { return dot(s, n, x, incx, y, incy, result); });
}

cublasStatus_t cublasDdot_v2(cublasHandle_t handle, int n, const double* x, int incx, const double* y,
                             int incy, double* result) {
  return with_handle<Op::cublasDdot_v2>(
      handle, {{"handle", handle}, {"n", n}, {"incx", incx}, {"incy", incy}},
      [&](const Settings& s) { return dot(s, n, x, incx, y, incy, result); });
}

cublasStatus_t cublasSnrm2_v2(cublasHandle_t handle, int n, const float* x, int incx, float* result) {
  return with_handle<Op::cublasSnrm2_v2>(
      handle, {{"handle", handle}, {"n", n}, {"incx", incx}}, [&](const Settings& s) {
        // The lambda is run by reduction after the checks and the wait, and not at all when n or
        // incx is 0 or less; the result is then 0.
        return reduction(s, n, x, incx, result, [&] { return cblas_snrm2(n, x, incx); });
      });
}

cublasStatus_t cublasDnrm2_v2(cublasHandle_t handle, int n, const double* x, int incx, double* result) {
  return with_handle<Op::cublasDnrm2_v2>(
      handle, {{"handle", handle}, {"n", n}, {"incx", incx}}, [&](const Settings& s) {
        return reduction(s, n, x, incx, result, [&] { return cblas_dnrm2(n, x, incx); });
      });
}

cublasStatus_t cublasSscal_v2(cublasHandle_t handle, int n, const float* alpha, float* x, int incx) {
  return with_handle<Op::cublasSscal_v2>(handle, {{"handle", handle}, {"n", n}, {"incx", incx}},
                                         [&](const Settings& s) { return scal(s, n, alpha, x, incx); });
}

cublasStatus_t cublasDscal_v2(cublasHandle_t handle, int n, const double* alpha, double* x, int incx) {
  return with_handle<Op::cublasDscal_v2>(handle, {{"handle", handle}, {"n", n}, {"incx", incx}},
                                         [&](const Settings& s) { return scal(s, n, alpha, x, incx); });
}

cublasStatus_t cublasSasum_v2(cublasHandle_t handle, int n, const float* x, int incx, float* result) {
  return with_handle<Op::cublasSasum_v2>(
      handle, {{"handle", handle}, {"n", n}, {"incx", incx}}, [&](const Settings& s) {
        // The sum of absolute values in single precision; reduction supplies the checks, the wait
        // and the 0 for an empty vector.
        return reduction(s, n, x, incx, result, [&] { return cblas_sasum(n, x, incx); });
      });
}

cublasStatus_t cublasDasum_v2(cublasHandle_t handle, int n, const double* x, int incx, double* result) {
  return with_handle<Op::cublasDasum_v2>(
      handle, {{"handle", handle}, {"n", n}, {"incx", incx}}, [&](const Settings& s) {
        return reduction(s, n, x, incx, result, [&] { return cblas_dasum(n, x, incx); });
      });
}

// CBLAS counts from 0, cuBLAS (as Fortran BLAS) from 1.
cublasStatus_t cublasIsamax_v2(cublasHandle_t handle, int n, const float* x, int incx, int* result) {
  return with_handle<Op::cublasIsamax_v2>(
      handle, {{"handle", handle}, {"n", n}, {"incx", incx}}, [&](const Settings& s) {
        // For x = {1, -5, 3} CBLAS answers 1 and the caller gets 2. Counting from 1 leaves 0 free
        // to mean that there was no element, which is what reduction stores for an empty vector.
        return reduction(s, n, x, incx, result,
                         [&] { return static_cast<int>(cblas_isamax(n, x, incx)) + 1; });
      });
}

cublasStatus_t cublasIdamax_v2(cublasHandle_t handle, int n, const double* x, int incx, int* result) {
  return with_handle<Op::cublasIdamax_v2>(
      handle, {{"handle", handle}, {"n", n}, {"incx", incx}}, [&](const Settings& s) {
        return reduction(s, n, x, incx, result,
                         [&] { return static_cast<int>(cblas_idamax(n, x, incx)) + 1; });
      });
}

cublasStatus_t cublasIsamin_v2(cublasHandle_t handle, int n, const float* x, int incx, int* result) {
  return with_handle<Op::cublasIsamin_v2>(
      handle, {{"handle", handle}, {"n", n}, {"incx", incx}}, [&](const Settings& s) {
        // Adding 1 belongs inside the lambda: done after reduction it would turn the 0 of an empty
        // vector into the valid index 1.
        return reduction(s, n, x, incx, result,
                         [&] { return static_cast<int>(cblas_isamin(n, x, incx)) + 1; });
      });
}

cublasStatus_t cublasIdamin_v2(cublasHandle_t handle, int n, const double* x, int incx, int* result) {
  return with_handle<Op::cublasIdamin_v2>(
      handle, {{"handle", handle}, {"n", n}, {"incx", incx}}, [&](const Settings& s) {
        return reduction(s, n, x, incx, result,
                         [&] { return static_cast<int>(cblas_idamin(n, x, incx)) + 1; });
      });
}

cublasStatus_t cublasScopy_v2(cublasHandle_t handle, int n, const float* x, int incx, float* y, int incy) {
  // x is a pointer to const here, so pair deduces X as const float and T as float from y.
  return with_handle<Op::cublasScopy_v2>(
      handle, {{"handle", handle}, {"n", n}, {"incx", incx}, {"incy", incy}},
      [&](const Settings& s) { return pair(s, n, x, incx, y, incy, cblas_scopy); });
}

cublasStatus_t cublasDcopy_v2(cublasHandle_t handle, int n, const double* x, int incx, double* y, int incy) {
  return with_handle<Op::cublasDcopy_v2>(
      handle, {{"handle", handle}, {"n", n}, {"incx", incx}, {"incy", incy}},
      [&](const Settings& s) { return pair(s, n, x, incx, y, incy, cblas_dcopy); });
}

cublasStatus_t cublasSswap_v2(cublasHandle_t handle, int n, float* x, int incx, float* y, int incy) {
  // Both pointers are non-const, so X and T are both float and the routine may write to x as well
  // as y.
  return with_handle<Op::cublasSswap_v2>(
      handle, {{"handle", handle}, {"n", n}, {"incx", incx}, {"incy", incy}},
      [&](const Settings& s) { return pair(s, n, x, incx, y, incy, cblas_sswap); });
}

cublasStatus_t cublasDswap_v2(cublasHandle_t handle, int n, double* x, int incx, double* y, int incy) {
  return with_handle<Op::cublasDswap_v2>(
      handle, {{"handle", handle}, {"n", n}, {"incx", incx}, {"incy", incy}},
      [&](const Settings& s) { return pair(s, n, x, incx, y, incy, cblas_dswap); });
}

// Level 2.

cublasStatus_t cublasSgemv_v2(cublasHandle_t handle, cublasOperation_t trans, int m, int n,
                              const float* alpha, const float* A, int lda, const float* x, int incx,
                              const float* beta, float* y, int incy) {
  // Named here only to keep the call readable. The list carries flags and sizes, and of the
  // pointers only the handle; operands are judged later, in gemv.
  const gate::Args args = {{"handle", handle}, {"trans", trans}, {"m", m},      {"n", n},
                           {"lda", lda},       {"incx", incx},   {"incy", incy}};
  return with_handle<Op::cublasSgemv_v2>(handle, args, [&](const Settings& s) {
    return gemv(s, trans, m, n, alpha, A, lda, x, incx, beta, y, incy);
  });
}

cublasStatus_t cublasDgemv_v2(cublasHandle_t handle, cublasOperation_t trans, int m, int n,
                              const double* alpha, const double* A, int lda, const double* x, int incx,
                              const double* beta, double* y, int incy) {
  const gate::Args args = {{"handle", handle}, {"trans", trans}, {"m", m},      {"n", n},
                           {"lda", lda},       {"incx", incx},   {"incy", incy}};
  return with_handle<Op::cublasDgemv_v2>(handle, args, [&](const Settings& s) {
    return gemv(s, trans, m, n, alpha, A, lda, x, incx, beta, y, incy);
  });
}

cublasStatus_t cublasSger_v2(cublasHandle_t handle, int m, int n, const float* alpha, const float* x,
                             int incx, const float* y, int incy, float* A, int lda) {
  // These are the values as the caller passed them, before ger validates them.
  const gate::Args args = {{"handle", handle}, {"m", m},       {"n", n},
                           {"incx", incx},     {"incy", incy}, {"lda", lda}};
  return with_handle<Op::cublasSger_v2>(
      handle, args, [&](const Settings& s) { return ger(s, m, n, alpha, x, incx, y, incy, A, lda); });
}

cublasStatus_t cublasDger_v2(cublasHandle_t handle, int m, int n, const double* alpha, const double* x,
                             int incx, const double* y, int incy, double* A, int lda) {
  const gate::Args args = {{"handle", handle}, {"m", m},       {"n", n},
                           {"incx", incx},     {"incy", incy}, {"lda", lda}};
  return with_handle<Op::cublasDger_v2>(
      handle, args, [&](const Settings& s) { return ger(s, m, n, alpha, x, incx, y, incy, A, lda); });
}

// Level 3.

cublasStatus_t cublasSgemm_v2(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb,
                              int m, int n, int k, const float* alpha, const float* A, int lda,
                              const float* B, int ldb, const float* beta, float* C, int ldc) {
  const gate::Args args = {{"handle", handle}, {"transa", transa}, {"transb", transb}, {"m", m},    {"n", n},
                           {"k", k},           {"lda", lda},       {"ldb", ldb},       {"ldc", ldc}};
  // The lambda only forwards. The argument order of the exported function and that of gemm are the
  // same after the handle, which makes a swapped pair of the many int arguments easier to spot.
  return with_handle<Op::cublasSgemm_v2>(handle, args, [&](const Settings& s) {
    return gemm(s, transa, transb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
  });
}

cublasStatus_t cublasDgemm_v2(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb,
                              int m, int n, int k, const double* alpha, const double* A, int lda,
                              const double* B, int ldb, const double* beta, double* C, int ldc) {
  const gate::Args args = {{"handle", handle}, {"transa", transa}, {"transb", transb}, {"m", m},    {"n", n},
                           {"k", k},           {"lda", lda},       {"ldb", ldb},       {"ldc", ldc}};
  return with_handle<Op::cublasDgemm_v2>(handle, args, [&](const Settings& s) {
    return gemm(s, transa, transb, m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
  });
}

cublasStatus_t cublasSgemmStridedBatched(cublasHandle_t handle, cublasOperation_t transa,
                                         cublasOperation_t transb, int m, int n, int k, const float* alpha,
                                         const float* A, int lda, long long int strideA, const float* B,
                                         int ldb, long long int strideB, const float* beta, float* C, int ldc,
                                         long long int strideC, int batchCount) {
  const gate::Args args = {
      {"handle", handle}, {"transa", transa},   {"transb", transb},        {"m", m},     {"n", n},
      {"k", k},           {"lda", lda},         {"strideA", strideA},      {"ldb", ldb}, {"strideB", strideB},
      {"ldc", ldc},       {"strideC", strideC}, {"batchCount", batchCount}};
  // Strides are forwarded in elements, as the caller gave them; gemm_strided turns them into
  // bytes.
  return with_handle<Op::cublasSgemmStridedBatched>(handle, args, [&](const Settings& s) {
    return gemm_strided(s, transa, transb, m, n, k, alpha, A, lda, strideA, B, ldb, strideB, beta, C, ldc,
                        strideC, batchCount);
  });
}

cublasStatus_t cublasDgemmStridedBatched(cublasHandle_t handle, cublasOperation_t transa,
                                         cublasOperation_t transb, int m, int n, int k, const double* alpha,
                                         const double* A, int lda, long long int strideA, const double* B,
                                         int ldb, long long int strideB, const double* beta, double* C,
                                         int ldc, long long int strideC, int batchCount) {
  const gate::Args args = {
      {"handle", handle}, {"transa", transa},   {"transb", transb},        {"m", m},     {"n", n},
      {"k", k},           {"lda", lda},         {"strideA", strideA},      {"ldb", ldb}, {"strideB", strideB},
      {"ldc", ldc},       {"strideC", strideC}, {"batchCount", batchCount}};
  return with_handle<Op::cublasDgemmStridedBatched>(handle, args, [&](const Settings& s) {
    return gemm_strided(s, transa, transb, m, n, k, alpha, A, lda, strideA, B, ldb, strideB, beta, C, ldc,
                        strideC, batchCount);
  });
}

cublasStatus_t cublasSgemmBatched(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb,
                                  int m, int n, int k, const float* alpha, const float* const Aarray[],
                                  int lda, const float* const Barray[], int ldb, const float* beta,
                                  float* const Carray[], int ldc, int batchCount) {
  const gate::Args args = {
      {"handle", handle}, {"transa", transa}, {"transb", transb}, {"m", m},     {"n", n},
      {"k", k},           {"lda", lda},       {"ldb", ldb},       {"ldc", ldc}, {"batchCount", batchCount}};
  // The arrays are passed on as pointers without being read here. In both pointer modes they must
  // be device memory, which gemm_batched checks before it loads an entry.
  return with_handle<Op::cublasSgemmBatched>(handle, args, [&](const Settings& s) {
    return gemm_batched(s, transa, transb, m, n, k, alpha, Aarray, lda, Barray, ldb, beta, Carray, ldc,
                        batchCount);
  });
}

cublasStatus_t cublasDgemmBatched(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb,
                                  int m, int n, int k, const double* alpha, const double* const Aarray[],
                                  int lda, const double* const Barray[], int ldb, const double* beta,
                                  double* const Carray[], int ldc, int batchCount) {
  const gate::Args args = {
      {"handle", handle}, {"transa", transa}, {"transb", transb}, {"m", m},     {"n", n},
      {"k", k},           {"lda", lda},       {"ldb", ldb},       {"ldc", ldc}, {"batchCount", batchCount}};
  return with_handle<Op::cublasDgemmBatched>(handle, args, [&](const Settings& s) {
    return gemm_batched(s, transa, transb, m, n, k, alpha, Aarray, lda, Barray, ldb, beta, Carray, ldc,
                        batchCount);
  });
}

cublasStatus_t cublasStrsm_v2(cublasHandle_t handle, cublasSideMode_t side, cublasFillMode_t uplo,
                              cublasOperation_t trans, cublasDiagType_t diag, int m, int n,
                              const float* alpha, const float* A, int lda, float* B, int ldb) {
  const gate::Args args = {{"handle", handle}, {"side", side}, {"uplo", uplo},
                           {"trans", trans},   {"diag", diag}, {"m", m},
                           {"n", n},           {"lda", lda},   {"ldb", ldb}};
  // T is float for both A and B; trsm translates the four enumerators for CBLAS once it has
  // validated them.
  return with_handle<Op::cublasStrsm_v2>(handle, args, [&](const Settings& s) {
    return trsm(s, side, uplo, trans, diag, m, n, alpha, A, lda, B, ldb);
  });
}

cublasStatus_t cublasDtrsm_v2(cublasHandle_t handle, cublasSideMode_t side, cublasFillMode_t uplo,
                              cublasOperation_t trans, cublasDiagType_t diag, int m, int n,
                              const double* alpha, const double* A, int lda, double* B, int ldb) {
  const gate::Args args = {{"handle", handle}, {"side", side}, {"uplo", uplo},
                           {"trans", trans},   {"diag", diag}, {"m", m},
                           {"n", n},           {"lda", lda},   {"ldb", ldb}};
  return with_handle<Op::cublasDtrsm_v2>(handle, args, [&](const Settings& s) {
    return trsm(s, side, uplo, trans, diag, m, n, alpha, A, lda, B, ldb);
  });
}

cublasStatus_t cublasGemmEx(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb, int m,
                            int n, int k, const void* alpha, const void* A, cudaDataType Atype, int lda,
                            const void* B, cudaDataType Btype, int ldb, const void* beta, void* C,
                            cudaDataType Ctype, int ldc, cublasComputeType_t computeType,
                            cublasGemmAlgo_t algo) {
  const gate::Args args = {{"handle", handle},
                           {"transa", transa},
                           {"transb", transb},
                           {"m", m},
                           {"n", n},
                           {"k", k},
                           {"Atype", Atype},
                           {"lda", lda},
                           {"Btype", Btype},
                           {"ldb", ldb},
                           {"Ctype", Ctype},
                           {"ldc", ldc},
                           {"computeType", computeType},
                           {"algo", algo}};
  return with_handle<Op::cublasGemmEx>(handle, args, [&](const Settings& s) {
    GemmShape g;
    ExTypes t;
    // Must come first: g and t have no values until this succeeds.
    if (const auto st = gemm_ex_checks(transa, transb, m, n, k, lda, ldb, ldc, algo, Atype, Btype, Ctype,
                                       computeType, g, t))
      return *st;
    // Going through gemm gives the same bits as cublasSgemm. gemm derives and checks the shape
    // again from the raw arguments, so g is not needed on this path.
    if (t.product == ExProduct::single)
      return gemm(s, transa, transb, m, n, k, static_cast<const float*>(alpha), static_cast<const float*>(A),
                  lda, static_cast<const float*>(B), ldb, static_cast<const float*>(beta),
                  static_cast<float*>(C), ldc);
    if (t.product == ExProduct::dual)
      return gemm(s, transa, transb, m, n, k, static_cast<const double*>(alpha),
                  static_cast<const double*>(A), lda, static_cast<const double*>(B), ldb,
                  static_cast<const double*>(beta), static_cast<double*>(C), ldc);
    // A single product is treated as a batch of one, so that converted and integer products have
    // one implementation. The lambda ignores the index and the reads flag because the pointers are
    // already at hand.
    return gemm_ex_batch(s, g, t, alpha, beta, 1, [&](int, bool) {
      return std::optional<ExMember>({A, B, C});
    });
  });
}

cublasStatus_t cublasGemmStridedBatchedEx(cublasHandle_t handle, cublasOperation_t transa,
                                          cublasOperation_t transb, int m, int n, int k, const void* alpha,
                                          const void* A, cudaDataType Atype, int lda, long long int strideA,
                                          const void* B, cudaDataType Btype, int ldb, long long int strideB,
                                          const void* beta, void* C, cudaDataType Ctype, int ldc,
                                          long long int strideC, int batchCount,
                                          cublasComputeType_t computeType, cublasGemmAlgo_t algo) {
  const gate::Args args = {{"handle", handle},
                           {"transa", transa},
                           {"transb", transb},
                           {"m", m},
                           {"n", n},
                           {"k", k},
                           {"Atype", Atype},
                           {"lda", lda},
                           {"strideA", strideA},
                           {"Btype", Btype},
                           {"ldb", ldb},
                           {"strideB", strideB},
                           {"Ctype", Ctype},
                           {"ldc", ldc},
                           {"strideC", strideC},
                           {"batchCount", batchCount},
                           {"computeType", computeType},
                           {"algo", algo}};
  return with_handle<Op::cublasGemmStridedBatchedEx>(handle, args, [&](const Settings& s) {
    GemmShape g;
    ExTypes t;
    // batchCount is not among these checks; a negative one is refused later, in gemm_strided or
    // gemm_ex_batch, so an unsupported type is reported first.
    if (const auto st = gemm_ex_checks(transa, transb, m, n, k, lda, ldb, ldc, algo, Atype, Btype, Ctype,
                                       computeType, g, t))
      return *st;
    if (t.product == ExProduct::single)
      return gemm_strided(s, transa, transb, m, n, k, static_cast<const float*>(alpha),
                          static_cast<const float*>(A), lda, strideA, static_cast<const float*>(B), ldb,
                          strideB, static_cast<const float*>(beta), static_cast<float*>(C), ldc, strideC,
                          batchCount);
    if (t.product == ExProduct::dual)
      return gemm_strided(s, transa, transb, m, n, k, static_cast<const double*>(alpha),
                          static_cast<const double*>(A), lda, strideA, static_cast<const double*>(B), ldb,
                          strideB, static_cast<const double*>(beta), static_cast<double*>(C), ldc, strideC,
                          batchCount);
    // Addresses as integers, wrapping: a member outside memory is refused by
    // the checks, never formed as a pointer.
    const auto member = [](const void* base, long long stride, int p, cudaDataType type) {
      // The stride counts elements of the given type. For half matrices a stride of 10 puts member
      // 3 at 10 * 3 * 2 = 60 bytes after the base.
      return reinterpret_cast<std::uintptr_t>(base) +
             std::uintptr_t(stride) * std::uintptr_t(p) * std::uintptr_t(ex_size(type));
    };
    // B's addresses are computed with Atype, which is correct because gemm_ex_checks has refused
    // calls whose two operand types differ. C has its own type and therefore its own step.
    return gemm_ex_batch(s, g, t, alpha, beta, batchCount, [&](int p, bool) {
      return std::optional<ExMember>({reinterpret_cast<const void*>(member(A, strideA, p, Atype)),
                                      reinterpret_cast<const void*>(member(B, strideB, p, Atype)),
                                      reinterpret_cast<void*>(member(C, strideC, p, Ctype))});
    });
  });
}

cublasStatus_t cublasGemmBatchedEx(cublasHandle_t handle, cublasOperation_t transa, cublasOperation_t transb,
                                   int m, int n, int k, const void* alpha, const void* const Aarray[],
                                   cudaDataType Atype, int lda, const void* const Barray[],
                                   cudaDataType Btype, int ldb, const void* beta, void* const Carray[],
                                   cudaDataType Ctype, int ldc, int batchCount,
                                   cublasComputeType_t computeType, cublasGemmAlgo_t algo) {
  const gate::Args args = {{"handle", handle},
                           {"transa", transa},
                           {"transb", transb},
                           {"m", m},
                           {"n", n},
                           {"k", k},
                           {"Atype", Atype},
                           {"lda", lda},
                           {"Btype", Btype},
                           {"ldb", ldb},
                           {"Ctype", Ctype},
                           {"ldc", ldc},
                           {"batchCount", batchCount},
                           {"computeType", computeType},
                           {"algo", algo}};
  return with_handle<Op::cublasGemmBatchedEx>(handle, args, [&](const Settings& s) {
    GemmShape g;
    ExTypes t;
    if (const auto st = gemm_ex_checks(transa, transb, m, n, k, lda, ldb, ldc, algo, Atype, Btype, Ctype,
                                       computeType, g, t))
      return *st;
    // The casts change the type of the pointers stored in the arrays, not the arrays themselves.
    // They hold only because the checks have established that the matrices are float.
    if (t.product == ExProduct::single)
      return gemm_batched(s, transa, transb, m, n, k, static_cast<const float*>(alpha),
                          reinterpret_cast<const float* const*>(Aarray), lda,
                          reinterpret_cast<const float* const*>(Barray), ldb, static_cast<const float*>(beta),
                          reinterpret_cast<float* const*>(Carray), ldc, batchCount);
    if (t.product == ExProduct::dual)
      return gemm_batched(
          s, transa, transb, m, n, k, static_cast<const double*>(alpha),
          reinterpret_cast<const double* const*>(Aarray), lda, reinterpret_cast<const double* const*>(Barray),
          ldb, static_cast<const double*>(beta), reinterpret_cast<double* const*>(Carray), ldc, batchCount);
    // The arrays of pointers are device memory too; A's and B's are read
    // only when the products read their operands.
    const std::uint64_t bytes = std::uint64_t(std::max(batchCount, 0)) * sizeof(void*);
    // The byte count above is computed before batchCount has been judged, hence its clamp to 0 for
    // negative values. gemm_ex_batch refuses or ends such calls without invoking this lambda, so
    // the clamped size is never used for a check.
    return gemm_ex_batch(s, g, t, alpha, beta, batchCount, [&](int p, bool reads) -> std::optional<ExMember> {
      // Done once, at member 0, and for the arrays in full; later members index them on the
      // strength of it. An empty result makes gemm_ex_batch return a fault.
      if (p == 0 && (!on_device(s, Carray, bytes) ||
                     (reads && (!on_device(s, Aarray, bytes) || !on_device(s, Barray, bytes)))))
        return std::nullopt;
      return ExMember{reads ? Aarray[p] : nullptr, reads ? Barray[p] : nullptr, Carray[p]};
    });
  });
}

// Level 1 with types.

cublasStatus_t cublasDotEx(cublasHandle_t handle, int n, const void* x, cudaDataType xType, int incx,
                           const void* y, cudaDataType yType, int incy, void* result, cudaDataType resultType,
                           cudaDataType executionType) {
  const gate::Args args = {
      {"handle", handle}, {"n", n},       {"xType", xType},           {"incx", incx},
      {"yType", yType},   {"incy", incy}, {"resultType", resultType}, {"executionType", executionType}};
  return with_handle<Op::cublasDotEx>(handle, args, [&](const Settings& s) -> cublasStatus_t {
    const ExVector kind = vector_ex(xType, executionType);
    // The result must have the vectors' type in each case, so a half dot product delivered as
    // float is not supported even though it is summed in float.
    if (kind == ExVector::unsupported || yType != xType || resultType != xType)
      return CUBLAS_STATUS_NOT_SUPPORTED;
    if (kind == ExVector::single)
      return dot(s, n, static_cast<const float*>(x), incx, static_cast<const float*>(y), incy,
                 static_cast<float*>(result));
    if (kind == ExVector::dual)
      return dot(s, n, static_cast<const double*>(x), incx, static_cast<const double*>(y), incy,
                 static_cast<double*>(result));
    // From here on the vectors are 16-bit. The result is checked before n is considered, because
    // an empty product still stores a 0.
    if (const auto st = placed(s, result, ex_size(resultType))) return st;
    if (n > 0 && (!ex_vector_on_device(s, x, n, incx, xType) || !ex_vector_on_device(s, y, n, incy, yType)))
      return fault;
    wait_for_stream(s);
    // The sum is kept in single precision and rounded to 16 bits once, at the end. Rounding after
    // each term would lose small contributions.
    float sum = 0;
    // Each vector is walked by its own increment. With n = 3, incx = 1 and incy = -1, the pairs
    // are x[0] y[2], x[1] y[1] and x[2] y[0]. For n <= 0 the loop does not run and the sum stays
    // 0.
    for (int i = 0; i < n; ++i)
      sum += ex_load<float>(x, xType, ex_index(n, incx, i)) * ex_load<float>(y, yType, ex_index(n, incy, i));
    ex_store(result, resultType, 0, sum);
    return success;
  });
}

cublasStatus_t cublasAxpyEx(cublasHandle_t handle, int n, const void* alpha, cudaDataType alphaType,
                            const void* x, cudaDataType xType, int incx, void* y, cudaDataType yType,
                            int incy, cudaDataType executiontype) {
  const gate::Args args = {
      {"handle", handle}, {"n", n},         {"alphaType", alphaType}, {"xType", xType},
      {"incx", incx},     {"yType", yType}, {"incy", incy},           {"executiontype", executiontype}};
  return with_handle<Op::cublasAxpyEx>(handle, args, [&](const Settings& s) -> cublasStatus_t {
    const ExVector kind = vector_ex(xType, executiontype);
    // Alpha has the execution type and not the vectors' type, so for 16-bit vectors it is a float.
    if (kind == ExVector::unsupported || yType != xType || alphaType != executiontype)
      return CUBLAS_STATUS_NOT_SUPPORTED;
    if (kind == ExVector::single)
      return axpy(s, n, static_cast<const float*>(alpha), static_cast<const float*>(x), incx,
                  static_cast<float*>(y), incy);
    if (kind == ExVector::dual)
      return axpy(s, n, static_cast<const double*>(alpha), static_cast<const double*>(x), incx,
                  static_cast<double*>(y), incy);
    if (n <= 0) return success;
    // sizeof(float) is right on this path alone: the kind is half, so the execution type, and with
    // it alpha's, is CUDA_R_32F.
    if (const auto st = placed(s, alpha, sizeof(float))) return st;
    if (!ex_vector_on_device(s, x, n, incx, xType) || !ex_vector_on_device(s, y, n, incy, yType))
      return fault;
    wait_for_stream(s);
    // Read after the wait, and copied so that it stays fixed while y is written.
    const float a = *static_cast<const float*>(alpha);
    if (a == 0) return success;  // as BLAS: y stays
    for (int i = 0; i < n; ++i) {
      // y's position is used for both the load and the store, so it is computed once. Each sum is
      // formed in float and rounded to 16 bits as it is stored.
      const std::size_t at = ex_index(n, incy, i);
      ex_store(y, yType, at,
               a * ex_load<float>(x, xType, ex_index(n, incx, i)) + ex_load<float>(y, yType, at));
    }
    return success;
  });
}

cublasStatus_t cublasNrm2Ex(cublasHandle_t handle, int n, const void* x, cudaDataType xType, int incx,
                            void* result, cudaDataType resultType, cudaDataType executionType) {
  const gate::Args args = {{"handle", handle},         {"n", n},
                           {"xType", xType},           {"incx", incx},
                           {"resultType", resultType}, {"executionType", executionType}};
  return with_handle<Op::cublasNrm2Ex>(handle, args, [&](const Settings& s) -> cublasStatus_t {
    const ExVector kind = vector_ex(xType, executionType);
    if (kind == ExVector::unsupported || resultType != xType) return CUBLAS_STATUS_NOT_SUPPORTED;
    if (kind == ExVector::single) {
      // The typed pointer is made outside the lambda so that the range check in reduction and the
      // BLAS call use the same vector.
      const auto* v = static_cast<const float*>(x);
      return reduction(s, n, v, incx, static_cast<float*>(result), [&] { return cblas_snrm2(n, v, incx); });
    }
    if (kind == ExVector::dual) {
      const auto* v = static_cast<const double*>(x);
      return reduction(s, n, v, incx, static_cast<double*>(result), [&] { return cblas_dnrm2(n, v, incx); });
    }
    if (const auto st = placed(s, result, ex_size(resultType))) return st;
    // As in reduction, a non-positive increment means that nothing is read and the norm is 0,
    // unlike in cublasDotEx, where a negative one reverses the walk.
    const bool reads = n > 0 && incx > 0;
    if (reads && !ex_vector_on_device(s, x, n, incx, xType)) return fault;
    wait_for_stream(s);
    double squares = 0;  // 16-bit values: no square overflows a double, nor their sum
    for (int i = 0; reads && i < n; ++i) {
      // Double is needed for the squares: a bfloat16 can hold about 1e20, whose square, 1e40, is
      // beyond float's largest value of about 3.4e38. The index needs no ex_index, since incx is
      // positive whenever the loop runs.
      const double v = ex_load<double>(x, xType, std::size_t(i) * std::size_t(incx));
      squares += v * v;
    }
    // The root is taken in double and narrowed only now. With nothing read, squares is still 0 and
    // so is the stored result.
    ex_store(result, resultType, 0, float(std::sqrt(squares)));
    return success;
  });
}

cublasStatus_t cublasScalEx(cublasHandle_t handle, int n, const void* alpha, cudaDataType alphaType, void* x,
                            cudaDataType xType, int incx, cudaDataType executionType) {
  const gate::Args args = {{"handle", handle}, {"n", n},       {"alphaType", alphaType},
                           {"xType", xType},   {"incx", incx}, {"executionType", executionType}};
  return with_handle<Op::cublasScalEx>(handle, args, [&](const Settings& s) -> cublasStatus_t {
    const ExVector kind = vector_ex(xType, executionType);
    // xType is both input and output here, so the only other type to match is alpha's, which must
    // be the execution type.
    if (kind == ExVector::unsupported || alphaType != executionType) return CUBLAS_STATUS_NOT_SUPPORTED;
    if (kind == ExVector::single)
      return scal(s, n, static_cast<const float*>(alpha), static_cast<float*>(x), incx);
    if (kind == ExVector::dual)
      return scal(s, n, static_cast<const double*>(alpha), static_cast<double*>(x), incx);
    // Unlike in cublasAxpyEx, a negative or zero increment also ends the call, which matches scal
    // for the plain types.
    if (n <= 0 || incx <= 0) return success;
    if (const auto st = placed(s, alpha, sizeof(float))) return st;
    if (!ex_vector_on_device(s, x, n, incx, xType)) return fault;
    wait_for_stream(s);
    const float a = *static_cast<const float*>(alpha);
    for (int i = 0; i < n; ++i) {
      // incx is positive here, so the plain product is the offset. Each element is read, scaled in
      // float and rounded back into its own place, independently of the others.
      const std::size_t at = std::size_t(i) * std::size_t(incx);
      ex_store(x, xType, at, a * ex_load<float>(x, xType, at));
    }
    return success;
  });
}
