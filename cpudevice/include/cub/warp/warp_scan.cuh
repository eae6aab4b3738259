// cub::WarpScan on the CPU device: prefix scans across a logical warp of
// LOGICAL_WARP_THREADS lanes (1 to 32), and Broadcast.
//
// Each lane puts its value in TempStorage (one per logical warp), the warp
// meets at __syncwarp, its first lane scans the values in the Kogge-Stone
// order of CUB's shuffles up (at offsets 1, 2, 4..., each lane combining
// the value below it in front of its own), an initial value is combined in
// front of each inclusive value and the exclusive value is the inclusive
// one of the lane below, as CUB's scans update theirs; the lanes meet again
// to read their results, and once more before the storage may be used
// again.
#pragma once

#include <cub/block/detail/primitives.cuh>

namespace cub {

template <typename T, int LOGICAL_WARP_THREADS = 32, int LEGACY_PTX_ARCH = 0>
class WarpScan {
  struct _TempStorage {
    detail::primitives::Slots<T, LOGICAL_WARP_THREADS> inclusive;
    detail::primitives::Slots<T, LOGICAL_WARP_THREADS + 1> exclusive;  // and the aggregate
  };

 public:
  struct TempStorage : _TempStorage {};

  __device__ WarpScan(TempStorage& temp_storage) : storage_(temp_storage) {}

  CPUDEVICE_CUB_WAITS __device__ void InclusiveSum(T input, T& inclusive_output) {
    T aggregate, exclusive;
    scan<false>(input, inclusive_output, exclusive, T{}, detail::primitives::Plus(), aggregate);
  }
  CPUDEVICE_CUB_WAITS __device__ void InclusiveSum(T input, T& inclusive_output, T& warp_aggregate) {
    T exclusive;
    scan<false>(input, inclusive_output, exclusive, T{}, detail::primitives::Plus(), warp_aggregate);
  }
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveSum(T input, T& exclusive_output) {
    T aggregate, inclusive;
    scan<true>(input, inclusive, exclusive_output, T{}, detail::primitives::Plus(), aggregate);
  }
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveSum(T input, T& exclusive_output, T& warp_aggregate) {
    T inclusive;
    scan<true>(input, inclusive, exclusive_output, T{}, detail::primitives::Plus(), warp_aggregate);
  }
  template <typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void InclusiveScan(T input, T& inclusive_output, ScanOp scan_op) {
    T aggregate, exclusive;
    scan<false>(input, inclusive_output, exclusive, T{}, scan_op, aggregate);
  }
  template <typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void InclusiveScan(T input, T& inclusive_output, T initial_value,
                                                    ScanOp scan_op) {
    T aggregate, exclusive;
    scan<true>(input, inclusive_output, exclusive, initial_value, scan_op, aggregate);
  }
  template <typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void InclusiveScan(T input, T& inclusive_output, ScanOp scan_op,
                                                    T& warp_aggregate) {
    T exclusive;
    scan<false>(input, inclusive_output, exclusive, T{}, scan_op, warp_aggregate);
  }
  template <typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void InclusiveScan(T input, T& inclusive_output, T initial_value,
                                                    ScanOp scan_op, T& warp_aggregate) {
    T exclusive;
    scan<true>(input, inclusive_output, exclusive, initial_value, scan_op, warp_aggregate);
  }
  template <typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveScan(T input, T& exclusive_output, ScanOp scan_op) {
    T aggregate, inclusive;
    scan<false>(input, inclusive, exclusive_output, T{}, scan_op, aggregate);
  }
  template <typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveScan(T input, T& exclusive_output, T initial_value,
                                                    ScanOp scan_op) {
    T aggregate, inclusive;
    scan<true>(input, inclusive, exclusive_output, initial_value, scan_op, aggregate);
  }
  template <typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveScan(T input, T& exclusive_output, ScanOp scan_op,
                                                    T& warp_aggregate) {
    T inclusive;
    scan<false>(input, inclusive, exclusive_output, T{}, scan_op, warp_aggregate);
  }
  template <typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void ExclusiveScan(T input, T& exclusive_output, T initial_value,
                                                    ScanOp scan_op, T& warp_aggregate) {
    T inclusive;
    scan<true>(input, inclusive, exclusive_output, initial_value, scan_op, warp_aggregate);
  }
  template <typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void Scan(T input, T& inclusive_output, T& exclusive_output,
                                           ScanOp scan_op) {
    T aggregate;
    scan<false>(input, inclusive_output, exclusive_output, T{}, scan_op, aggregate);
  }
  template <typename ScanOp>
  CPUDEVICE_CUB_WAITS __device__ void Scan(T input, T& inclusive_output, T& exclusive_output, T initial_value,
                                           ScanOp scan_op) {
    T aggregate;
    scan<true>(input, inclusive_output, exclusive_output, initial_value, scan_op, aggregate);
  }

  // The value of lane `src_lane` of the logical warp, in every lane.
  CPUDEVICE_CUB_WAITS __device__ T Broadcast(T input, unsigned int src_lane) {
    T* v = storage_.inclusive.get();
    v[warp_.lane] = input;
    warp_.sync();  // every lane's value is in
    const T result = v[src_lane];
    warp_.sync();  // every lane has read
    return result;
  }

 private:
  // Without an initial value the first lane's exclusive output is its input
  // (CUB leaves it undefined).
  template <bool Seeded, class Op>
  __device__ void scan(T input, T& inclusive_output, T& exclusive_output, const T& initial, Op op,
                       T& warp_aggregate) {
    T* incl = storage_.inclusive.get();
    T* excl = storage_.exclusive.get();
    incl[warp_.lane] = input;
    warp_.sync();  // every lane's value is in
    if (warp_.lane == 0) {
      const int n = warp_.count;
      detail::primitives::warp_inclusive_scan(incl, n, op);
      excl[n] = incl[n - 1];  // the aggregate, in the slot past the lanes
      for (int i = n - 1; i >= 0; --i) {
        if (Seeded) incl[i] = op(initial, incl[i]);
      }
      for (int i = n - 1; i > 0; --i) excl[i] = incl[i - 1];
      excl[0] = Seeded ? initial : input;
    }
    warp_.sync();  // the warp's values are scanned
    const T inclusive = incl[warp_.lane];
    const T exclusive = excl[warp_.lane];
    const T aggregate = excl[warp_.count];
    warp_.sync();  // every lane has read its results
    inclusive_output = inclusive;
    exclusive_output = exclusive;
    warp_aggregate = aggregate;
  }

  _TempStorage& storage_;
  detail::primitives::LogicalWarp<LOGICAL_WARP_THREADS> warp_;
};

}  // namespace cub
