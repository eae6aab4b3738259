# cudalab_add_program(NAME SOURCES src... [LIBRARIES cublas|curand|other...] [HOST_ONLY])
#
# Builds one program of the collection from its .cu (and .cpp) sources.
#   gpu build: nvcc compiles the .cu files; the program links the real CUDA runtime.
#   cpu build: every .cu file is first passed through cpudevice-translate, which turns
#              each kernel launch into a call into the CPU device and keeps every line
#              where it was; the result is compiled as C++ against the CPU device.
# HOST_ONLY programs use no CUDA runtime at all (their .cu files, if any, are C++).
# cudalab_add_executable() is the same without registering a program (tests, tools).

set(CUDALAB_LIBRARY_MAP_gpu_cublas CUDA::cublas)
set(CUDALAB_LIBRARY_MAP_gpu_curand CUDA::curand)
set(CUDALAB_LIBRARY_MAP_cpu_cublas cpudevice::cublas)
set(CUDALAB_LIBRARY_MAP_cpu_curand cpudevice::curand)

# On the CPU device, kernels are host code: where the build machine has
# fused multiply-add instructions, fmaf() and fma() become one instruction
# instead of a library call (the same single rounding either way).
if(CUDALAB_DEVICE STREQUAL "cpu" AND NOT DEFINED CUDALAB_FMA)
  include(CheckCXXSourceRuns)
  set(CMAKE_REQUIRED_FLAGS -mfma)
  check_cxx_source_runs("int main() { return __builtin_cpu_supports(\"fma\") ? 0 : 1; }" CUDALAB_FMA)
  unset(CMAKE_REQUIRED_FLAGS)
endif()

function(cudalab_target_defaults target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  # Host code multiplies and adds separately; kernels that want a fused
  # multiply-add say so with fmaf()/fma().
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-ffp-contract=off -Wall -Wextra>
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<BOOL:${CUDALAB_FMA}>>:-mfma>
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-ffp-contract=off>)
  if(CUDALAB_DEVICE STREQUAL "gpu")
    set_target_properties(${target} PROPERTIES CUDA_STANDARD 17 CUDA_STANDARD_REQUIRED ON CUDA_EXTENSIONS OFF)
  endif()
endfunction()

# cudalab_translate(VAR SOURCE): the CPU build's translation of a .cu file,
# as a file in the build tree; VAR receives its path and VAR_target the
# target that makes it (for users in other folders).
function(cudalab_translate var source)
  get_filename_component(abs ${source} ABSOLUTE)
  get_filename_component(base ${source} NAME)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
  string(MAKE_C_IDENTIFIER "${rel}" id)
  set(out ${PROJECT_BINARY_DIR}/translated/${id}/${base}.cpp)
  if(NOT TARGET cudalab_translated_${id})
    add_custom_command(OUTPUT ${out}
      COMMAND cpudevice-translate ${abs} ${out}
      DEPENDS ${abs} cpudevice-translate
      COMMENT "Translating ${rel} for the CPU device"
      VERBATIM)
    add_custom_target(cudalab_translated_${id} DEPENDS ${out})
  endif()
  set(${var} ${out} PARENT_SCOPE)
  set(${var}_target cudalab_translated_${id} PARENT_SCOPE)
endfunction()

function(cudalab_add_executable name)
  cmake_parse_arguments(P "HOST_ONLY" "" "SOURCES;LIBRARIES" ${ARGN})
  set(sources)
  foreach(src IN LISTS P_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(ext ${src} LAST_EXT)
    if(ext STREQUAL ".cu" AND CUDALAB_DEVICE STREQUAL "cpu")
      cudalab_translate(out ${abs})
      list(APPEND sources ${out})
    elseif(ext STREQUAL ".cu" AND P_HOST_ONLY)
      message(FATAL_ERROR "${name}: a HOST_ONLY program includes its .cu file from a .cpp file")
    else()
      list(APPEND sources ${abs})
    endif()
  endforeach()

  add_executable(${name} ${sources})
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
