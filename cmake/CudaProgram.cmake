# cudalab_add_program(NAME SOURCES src... [LIBRARIES cublas|cublasLt|curand|other...] [HOST_ONLY])
#
# Builds one program of the collection from its .cu (and .cpp) sources.
#   gpu build: nvcc compiles the .cu files; the program links the real CUDA runtime.
#   cpu build: every .cu file is first passed through cpudevice-translate, which turns
#              each kernel launch into a call into the CPU device and keeps every line
#              where it was; the result is compiled as C++ against the CPU device.
# HOST_ONLY programs use no CUDA runtime at all (their .cu files, if any, are C++).
# cudalab_add_executable() is the same without registering a program (tests, tools).

set(CUDALAB_LIBRARY_MAP_gpu_cublas CUDA::cublas)
set(CUDALAB_LIBRARY_MAP_gpu_cublasLt CUDA::cublasLt)
set(CUDALAB_LIBRARY_MAP_gpu_curand CUDA::curand)
set(CUDALAB_LIBRARY_MAP_cpu_cublas cpudevice::cublas)
set(CUDALAB_LIBRARY_MAP_cpu_cublasLt cpudevice::cublas)
set(CUDALAB_LIBRARY_MAP_cpu_curand cpudevice::curand)

# The CPU build compiles its .cu files through the translation rule the
# installed package gives users, with the same options.
if(CUDALAB_DEVICE STREQUAL "cpu")
  include(${PROJECT_SOURCE_DIR}/cpudevice/cmake/cpudeviceTranslate.cmake)
endif()

function(cudalab_target_defaults target)
  if(CUDALAB_DEVICE STREQUAL "cpu")
    # The collection's C++ is C++20 (its .cu files are C++17 too: nvcc
    # compiles them so in the gpu build).
    set_target_properties(${target} PROPERTIES CXX_STANDARD 20)
    cpudevice_target_options(${target})
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>)
    return()
  endif()
  target_compile_features(${target} PRIVATE cxx_std_20)
  # Host code multiplies and adds separately; kernels that want a fused
  # multiply-add say so with fmaf()/fma().
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-ffp-contract=off -Wall -Wextra>
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-ffp-contract=off>)
  set_target_properties(${target} PROPERTIES CUDA_STANDARD 17 CUDA_STANDARD_REQUIRED ON CUDA_EXTENSIONS OFF)
endfunction()

# cudalab_translate(VAR SOURCE): the CPU build's translation of a .cu file,
# as a file in the build tree; VAR receives its path and VAR_target the
# target that makes it (for users in other folders).
function(cudalab_translate var source)
  cpudevice_translate(out ${source})
  set(${var} ${out} PARENT_SCOPE)
  set(${var}_target ${out_target} PARENT_SCOPE)
endfunction()

function(cudalab_add_executable name)
  cmake_parse_arguments(P "HOST_ONLY" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name})
  if(CUDALAB_DEVICE STREQUAL "cpu")
    cpudevice_target_sources(${name} ${P_SOURCES})
  else()
    foreach(src IN LISTS P_SOURCES)
      if(src MATCHES "\\.cu$" AND P_HOST_ONLY)
        message(FATAL_ERROR "${name}: a HOST_ONLY program includes its .cu file from a .cpp file")
      endif()
    endforeach()
    target_sources(${name} PRIVATE ${P_SOURCES})
  endif()
  cudalab_target_defaults(${name})
  # Translated files live in the build tree; their quoted includes still
  # resolve against the folder of the original source.
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

  set(libs)
  foreach(lib IN LISTS P_LIBRARIES)
    if(DEFINED CUDALAB_LIBRARY_MAP_${CUDALAB_DEVICE}_${lib})
      list(APPEND libs ${CUDALAB_LIBRARY_MAP_${CUDALAB_DEVICE}_${lib}})
    else()
      list(APPEND libs ${lib})
    endif()
  endforeach()
  if(NOT P_HOST_ONLY)
    if(CUDALAB_DEVICE STREQUAL "gpu")
      list(APPEND libs CUDA::cudart)
    else()
      list(APPEND libs cpudevice::runtime)
    endif()
  endif()
  target_link_libraries(${name} PRIVATE common ${libs})
endfunction()

function(cudalab_add_program name)
  cudalab_add_executable(${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY CUDALAB_PROGRAMS ${name})
endfunction()
