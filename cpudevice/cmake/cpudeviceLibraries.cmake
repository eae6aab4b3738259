# The CPU device's three libraries: the runtime (four folders of src/: the
# gate, the runtime's calls, the executor and the checking mode), cuBLAS
# (src/cublas) and cuRAND (src/curand). Their sources include each other by
# the folder's path from src/ (gate/gate.h). What they build on is found in
# cpudeviceDependencies.cmake.
add_library(cpudevice_runtime STATIC
  # the gate: every call's failure injection, trace and error record; the settings
  src/gate/errors.cpp
  src/gate/gate.cpp
  src/gate/library_names.cpp
  src/gate/settings.cpp
  # the runtime's calls: devices, streams, memory, copies, launches
  src/runtime/copies.cpp
  src/runtime/devices.cpp
  src/runtime/events.cpp
  src/runtime/kernel_attributes.cpp
  src/runtime/launch.cpp
  src/runtime/memory.cpp
  src/runtime/occupancy.cpp
  src/runtime/profiler.cpp
  src/runtime/startup.cpp
  src/runtime/stream.cpp
  src/runtime/streams.cpp
  src/runtime/symbols.cpp
  # the executor: workers, the blocks' scheduling, fibers and their faults
  src/executor/context.cpp
  src/executor/device_assert.cpp
  src/executor/division_fault.cpp
  src/executor/fault.cpp
  src/executor/fibers.cpp
  src/executor/scheduler.cpp
  src/executor/shared_memory.cpp
  src/executor/thread_slots.cpp
  src/executor/warps.cpp
  src/executor/worker.cpp
  src/executor/worker_pool.cpp
  # the checking mode (CPUDEVICE_CHECK)
  src/checks/access_checks.cpp
  src/checks/checks.cpp
  src/checks/failed_calls.cpp
  src/checks/source_lines.cpp)
add_library(cpudevice::runtime ALIAS cpudevice_runtime)
# The runtime is C++20 inside; programs need only the C++17 of its headers.
target_compile_features(cpudevice_runtime PRIVATE cxx_std_20 INTERFACE cxx_std_17)
target_compile_options(cpudevice_runtime PRIVATE -Wall -Wextra -ffp-contract=off)
target_include_directories(cpudevice_runtime PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
# The checking mode names where a program called the CPU device from: the
# first frame whose source lies outside this folder.
target_compile_definitions(cpudevice_runtime PRIVATE CPUDEVICE_SOURCE_ROOT="${CMAKE_CURRENT_SOURCE_DIR}/")
include(cmake/cpudeviceRefusedHeaders.cmake)
set(CPUDEVICE_REFUSED_HEADERS_DIR ${CMAKE_CURRENT_BINARY_DIR}/refused-headers)
# The installed package carries no CCCL: Thrust and libcu++ stay refused there.
set(CPUDEVICE_INSTALLED_REFUSED_HEADERS_DIR ${CPUDEVICE_REFUSED_HEADERS_DIR})
if(CPUDEVICE_THRUST)
  cpudevice_write_refused_headers(${CPUDEVICE_REFUSED_HEADERS_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/include
    ${CPUDEVICE_CCCL_INCLUDE_DIR})
  set(CPUDEVICE_INSTALLED_REFUSED_HEADERS_DIR ${CMAKE_CURRENT_BINARY_DIR}/refused-headers-installed)
  cpudevice_write_refused_headers(${CPUDEVICE_INSTALLED_REFUSED_HEADERS_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/include)
else()
  cpudevice_write_refused_headers(${CPUDEVICE_REFUSED_HEADERS_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/include)
endif()
target_include_directories(cpudevice_runtime PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${CPUDEVICE_REFUSED_HEADERS_DIR}>)
if(CPUDEVICE_THRUST)
  # Thrust and libcu++ after the CPU device's own headers and the refused
  # ones; Thrust's device system runs on TBB, linked where a program uses it.
  target_include_directories(cpudevice_runtime SYSTEM PUBLIC $<BUILD_INTERFACE:${CPUDEVICE_CCCL_INCLUDE_DIR}>)
  target_link_libraries(cpudevice_runtime PUBLIC -Wl,--push-state,--as-needed ${CPUDEVICE_TBB_LIBRARY}
    -Wl,--pop-state)
endif()
target_include_directories(cpudevice_runtime PRIVATE ${CPUDEVICE_DWFL_INCLUDE_DIR})
target_link_libraries(cpudevice_runtime PUBLIC Threads::Threads ${CPUDEVICE_DW_LIBRARY})

# cuBLAS, legacy and handle interfaces, and cuBLASLt; the arithmetic is OpenBLAS's, through CBLAS.
add_library(cpudevice_cublas STATIC src/cublas/cublas.cpp src/cublas/cublas_v2.cpp src/cublas/cublas_64.cpp
  src/cublas/cublasLt.cpp src/cublas/openblas_threads.cpp)
add_library(cpudevice::cublas ALIAS cpudevice_cublas)
target_compile_options(cpudevice_cublas PRIVATE -Wall -Wextra -ffp-contract=off)
target_include_directories(cpudevice_cublas PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${OPENBLAS_INCLUDE_DIR})
target_link_libraries(cpudevice_cublas PUBLIC cpudevice_runtime PRIVATE ${OPENBLAS_LIBRARY})
target_compile_features(cpudevice_cublas PRIVATE cxx_std_20)

# cuRAND, host interface.
add_library(cpudevice_curand STATIC src/curand/curand.cpp src/curand/mrg32k3a.cpp src/curand/philox.cpp
            src/curand/xorwow.cpp)
add_library(cpudevice::curand ALIAS cpudevice_curand)
target_compile_options(cpudevice_curand PRIVATE -Wall -Wextra -ffp-contract=off)
target_include_directories(cpudevice_curand PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(cpudevice_curand PUBLIC cpudevice_runtime)
target_compile_features(cpudevice_curand PRIVATE cxx_std_20)
