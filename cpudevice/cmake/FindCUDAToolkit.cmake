# find_package(CUDAToolkit) in a project built through cuda-on-cpudevice.cmake,
# which puts this folder first on CMAKE_MODULE_PATH: the CPU device stands in
# for the toolkit. CUDA::cudart, CUDA::cublas, CUDA::cublasLt and
# CUDA::curand, with their _static forms, are the CPU device's runtime,
# cuBLAS (which holds cuBLASLt) and cuRAND;
# CUDA::toolkit gives its headers to C++ sources. The toolkit's other
# libraries have no counterpart here: a COMPONENTS list naming one fails with
# a message naming it.
set(_cpudevice_supported cudart cudart_static cublas cublas_static cublasLt cublasLt_static curand curand_static
  toolkit)
set(_cpudevice_missing)
foreach(_cpudevice_component IN LISTS CUDAToolkit_FIND_COMPONENTS)
  if(NOT _cpudevice_component IN_LIST _cpudevice_supported)
    list(APPEND _cpudevice_missing ${_cpudevice_component})
  endif()
endforeach()
if(_cpudevice_missing)
  set(CUDAToolkit_FOUND FALSE)
  set(CUDAToolkit_NOT_FOUND_MESSAGE "the CPU device has no ${_cpudevice_missing}")
  unset(_cpudevice_missing)
  return()
endif()

get_filename_component(_cpudevice_package "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
find_package(cpudevice REQUIRED CONFIG PATHS "${_cpudevice_package}" NO_DEFAULT_PATH)
get_target_property(_cpudevice_include cpudevice::runtime INTERFACE_INCLUDE_DIRECTORIES)

set(CUDAToolkit_FOUND TRUE)
set(CUDAToolkit_VERSION 12.0.0)
set(CUDAToolkit_VERSION_MAJOR 12)
set(CUDAToolkit_VERSION_MINOR 0)
set(CUDAToolkit_VERSION_PATCH 0)
set(CUDAToolkit_INCLUDE_DIRS "${_cpudevice_include}")
get_filename_component(CUDAToolkit_LIBRARY_DIR "${_cpudevice_package}/../.." ABSOLUTE)
get_filename_component(CUDAToolkit_BIN_DIR "${CUDAToolkit_LIBRARY_DIR}/../bin" ABSOLUTE)
set(CUDAToolkit_NVCC_EXECUTABLE "${CUDAToolkit_BIN_DIR}/cpudevice-cc")

function(_cpudevice_toolkit_target name)
  if(NOT TARGET CUDA::${name})
    add_library(CUDA::${name} INTERFACE IMPORTED)
    target_link_libraries(CUDA::${name} INTERFACE ${ARGN})
  endif()
endfunction()
_cpudevice_toolkit_target(toolkit cpudevice::runtime)
_cpudevice_toolkit_target(cudart cpudevice::runtime)
_cpudevice_toolkit_target(cudart_static cpudevice::runtime)
_cpudevice_toolkit_target(cublas cpudevice::cublas)
_cpudevice_toolkit_target(cublas_static cpudevice::cublas)
_cpudevice_toolkit_target(cublasLt cpudevice::cublas)
_cpudevice_toolkit_target(cublasLt_static cpudevice::cublas)
_cpudevice_toolkit_target(curand cpudevice::curand)
_cpudevice_toolkit_target(curand_static cpudevice::curand)
unset(_cpudevice_include)
unset(_cpudevice_package)
unset(_cpudevice_supported)
