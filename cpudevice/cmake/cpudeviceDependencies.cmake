# What the CPU device builds on, found once: threads; clang's libraries for
# the translator; libdw for the checking mode's source lines; OpenBLAS for
# cuBLAS's arithmetic.
find_package(Threads REQUIRED)

# The translator's front end parses CUDA C++ with clang's libraries (Debian's
# libclang-cpp16-dev and llvm-16-dev); clang's own headers come with
# libclang-common-16-dev.
set(CPUDEVICE_LLVM_ROOT /usr/lib/llvm-16 CACHE PATH "Where LLVM and clang 16 are installed")
find_path(CPUDEVICE_CLANG_INCLUDE_DIR clang/Tooling/Tooling.h HINTS ${CPUDEVICE_LLVM_ROOT}/include REQUIRED)
find_library(CPUDEVICE_CLANG_CPP_LIBRARY NAMES clang-cpp HINTS ${CPUDEVICE_LLVM_ROOT}/lib REQUIRED)
find_library(CPUDEVICE_LLVM_LIBRARY NAMES LLVM-16 LLVM HINTS ${CPUDEVICE_LLVM_ROOT}/lib REQUIRED)
file(GLOB cpudevice_clang_resource_dirs LIST_DIRECTORIES true "${CPUDEVICE_LLVM_ROOT}/lib/clang/*")
list(GET cpudevice_clang_resource_dirs 0 cpudevice_clang_resource_dir)
if(NOT EXISTS "${cpudevice_clang_resource_dir}/include/stddef.h")
  message(FATAL_ERROR "clang's own headers are missing in ${CPUDEVICE_LLVM_ROOT}/lib/clang (libclang-common-16-dev)")
endif()

# The checking mode names the source line of each finding from the
# program's debugging information, with elfutils' libdw (Debian's libdw-dev).
find_library(CPUDEVICE_DW_LIBRARY NAMES dw REQUIRED)
find_path(CPUDEVICE_DWFL_INCLUDE_DIR elfutils/libdwfl.h REQUIRED)

# cuBLAS's arithmetic is OpenBLAS's, through CBLAS.
find_library(OPENBLAS_LIBRARY NAMES openblas REQUIRED)
find_path(OPENBLAS_INCLUDE_DIR cblas.h PATH_SUFFIXES openblas-pthread openblas REQUIRED)

# Thrust and libcu++ are CCCL's headers from PyPI's cuda-cccl package, which
# ./samples setup unpacks into build/cuda-cccl/ (never the toolkit's own
# copy). Thrust's device system is its TBB system, on Debian's libtbb-dev.
# Without them, Thrust's and libcu++'s headers stay refused.
set(CPUDEVICE_CCCL_VERSION 1.2.1 CACHE STRING "The cuda-cccl package whose headers give Thrust and libcu++")
find_path(CPUDEVICE_CCCL_INCLUDE_DIR thrust/version.h
  HINTS ${CMAKE_SOURCE_DIR}/build/cuda-cccl-${CPUDEVICE_CCCL_VERSION}/include NO_DEFAULT_PATH)
find_path(CPUDEVICE_TBB_INCLUDE_DIR tbb/tbb.h)
find_library(CPUDEVICE_TBB_LIBRARY NAMES tbb)
if(CPUDEVICE_CCCL_INCLUDE_DIR AND CPUDEVICE_TBB_INCLUDE_DIR AND CPUDEVICE_TBB_LIBRARY)
  set(CPUDEVICE_THRUST ON CACHE INTERNAL "Thrust and libcu++ are there")
else()
  set(CPUDEVICE_THRUST OFF CACHE INTERNAL "Thrust and libcu++ are there")
  message(STATUS "Thrust and libcu++ are refused: no cuda-cccl ${CPUDEVICE_CCCL_VERSION} headers in "
                 "build/cuda-cccl-${CPUDEVICE_CCCL_VERSION} or no TBB (libtbb-dev); ./samples setup installs them")
endif()
