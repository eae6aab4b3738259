# The translator and the compile driver, from the sources that
# cpudeviceToolSources.cmake lists. The driver's options name what it drives:
# the translator, the libraries (cpudeviceLibraries.cmake) and where
# cpudeviceInstall.cmake puts them.
include(cmake/cpudeviceToolSources.cmake)

# The translator: the rewrite of launches is a library of its own, which
# its unit test links too.
add_library(cpudevice_launch_rewrite STATIC ${CPUDEVICE_LAUNCH_REWRITE_SOURCES})
target_compile_features(cpudevice_launch_rewrite PUBLIC cxx_std_20)
target_compile_options(cpudevice_launch_rewrite PRIVATE -Wall -Wextra)
target_include_directories(cpudevice_launch_rewrite
  PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/${CPUDEVICE_LAUNCH_REWRITE_INCLUDE_DIR}>)

add_executable(cpudevice-translate ${CPUDEVICE_TRANSLATE_SOURCES})
add_executable(cpudevice::translate ALIAS cpudevice-translate)
target_compile_features(cpudevice-translate PRIVATE cxx_std_20)
target_compile_options(cpudevice-translate PRIVATE -Wall -Wextra -fno-rtti)
list(TRANSFORM CPUDEVICE_TRANSLATE_INCLUDE_DIRS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE cpudevice_translate_include_dirs)
target_include_directories(cpudevice-translate PRIVATE ${cpudevice_translate_include_dirs})
target_include_directories(cpudevice-translate SYSTEM PRIVATE ${CPUDEVICE_CLANG_INCLUDE_DIR})
target_compile_definitions(cpudevice-translate PRIVATE
  CPUDEVICE_TRANSLATE_INCLUDE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/include"
  CPUDEVICE_TRANSLATE_RESOURCE_DIR="${cpudevice_clang_resource_dir}")
target_link_libraries(cpudevice-translate PRIVATE cpudevice_launch_rewrite ${CPUDEVICE_CLANG_CPP_LIBRARY}
  ${CPUDEVICE_LLVM_LIBRARY})

# cpudevice-cc compiles a user's own .cu files for the CPU device with nvcc's
# command shape.
if(OPENBLAS_LIBRARY AND IS_ABSOLUTE "${OPENBLAS_LIBRARY}")
  set(cpudevice_cc_openblas "${OPENBLAS_LIBRARY}")
else()
  set(cpudevice_cc_openblas "-lopenblas")
endif()
# The driver's compile options come from the translation rule.
set(CPUDEVICE_CC_RULE_OPTIONS ${CPUDEVICE_COMPILE_OPTIONS})
list(JOIN CPUDEVICE_CC_RULE_OPTIONS "\", \"" CPUDEVICE_CC_RULE_OPTIONS)
set(CPUDEVICE_CC_RULE_OPTIONS "\"${CPUDEVICE_CC_RULE_OPTIONS}\"")
# The driver's checking builds, as the rule's (line tables only under a
# whole-build sanitizer).
set(CPUDEVICE_CC_CHECK_OPTIONS ${CPUDEVICE_CHECK_OPTIONS})
if(CMAKE_CXX_FLAGS MATCHES "${CPUDEVICE_WHOLE_BUILD_SANITIZER}")
  set(CPUDEVICE_CC_CHECK_OPTIONS -g1)
endif()
list(JOIN CPUDEVICE_CC_CHECK_OPTIONS "\", \"" CPUDEVICE_CC_CHECK_OPTIONS)
set(CPUDEVICE_CC_CHECK_OPTIONS "\"${CPUDEVICE_CC_CHECK_OPTIONS}\"")
set(CPUDEVICE_CC_MACHINE_OPTION "")
if(CPUDEVICE_MACHINE)
  set(CPUDEVICE_CC_MACHINE_OPTION ${CPUDEVICE_MACHINE_OPTION})
endif()
# The toolkit's libraries the CPU device does not provide, which the driver
# refuses: what the toolkit's library folders hold here, and a written list
# for machines with another toolkit or none.
set(CPUDEVICE_PROVIDED_LIBRARIES cudart cudart_static cudadevrt culibos cublas cublas_static cublasLt
  cublasLt_static curand curand_static)
set(cpudevice_toolkit_libraries cuda nvidia-ml cufft cufft_static cufftw cufftw_static
  cusparse cusparse_static cusolver cusolver_static cusolverMg nvrtc nvrtc_static nvrtc-builtins
  nvrtc-builtins_static nvJitLink nvJitLink_static nvptxcompiler_static nvfatbin nvfatbin_static nvToolsExt
  nvtx3interop cupti cupti_static nvperf_host nvperf_target pcsamplingutil checkpoint nvblas nvvm nppc
  nppc_static nppial nppicc nppidei nppif nppig nppim nppist nppisu nppitc npps nvjpeg nvjpeg_static cufile
  cufile_rdma cufile_static accinj64 cuinj64 OpenCL metis_static cudnn nccl)
set(cpudevice_toolkit_lib_dirs /usr/local/cuda/lib64 /usr/local/cuda/lib64/stubs)
foreach(variable CUDA_HOME CUDA_PATH)
  if(NOT "$ENV{${variable}}" STREQUAL "")
    list(APPEND cpudevice_toolkit_lib_dirs "$ENV{${variable}}/lib64" "$ENV{${variable}}/lib64/stubs")
  endif()
endforeach()
foreach(dir IN LISTS cpudevice_toolkit_lib_dirs)
  file(GLOB found "${dir}/lib*.so" "${dir}/lib*.a")
  foreach(file IN LISTS found)
    get_filename_component(name "${file}" NAME)
    string(REGEX REPLACE "^lib(.*)\\.(so|a)$" "\\1" name "${name}")
    list(APPEND cpudevice_toolkit_libraries "${name}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES cpudevice_toolkit_libraries)
list(REMOVE_ITEM cpudevice_toolkit_libraries ${CPUDEVICE_PROVIDED_LIBRARIES})
list(SORT cpudevice_toolkit_libraries)
list(JOIN cpudevice_toolkit_libraries "\", \"" CPUDEVICE_CC_TOOLKIT_LIBRARIES)
set(CPUDEVICE_CC_TOOLKIT_LIBRARIES "\"${CPUDEVICE_CC_TOOLKIT_LIBRARIES}\"")
# The release whose runtime the headers declare, as --version names it.
file(STRINGS include/cuda_runtime_api.h cpudevice_cudart_version REGEX "^#define CUDART_VERSION [0-9]+")
string(REGEX REPLACE "^#define CUDART_VERSION ([0-9]+).*" "\\1" cpudevice_cudart_version "${cpudevice_cudart_version}")
math(EXPR cpudevice_cuda_major "${cpudevice_cudart_version} / 1000")
math(EXPR cpudevice_cuda_minor "${cpudevice_cudart_version} % 1000 / 10")
set(CPUDEVICE_CUDA_RELEASE "${cpudevice_cuda_major}.${cpudevice_cuda_minor}")
set(CPUDEVICE_VERSION 0.1.0)
configure_file(${CPUDEVICE_CC_OPTIONS_TEMPLATE} ${CMAKE_CURRENT_BINARY_DIR}/generated/cc_options.h @ONLY)
add_executable(cpudevice-cc ${CPUDEVICE_CC_SOURCES})
list(TRANSFORM CPUDEVICE_CC_INCLUDE_DIRS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE cpudevice_cc_include_dirs)
target_include_directories(cpudevice-cc PRIVATE ${cpudevice_cc_include_dirs} ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_compile_features(cpudevice-cc PRIVATE cxx_std_20)
target_compile_options(cpudevice-cc PRIVATE -Wall -Wextra)
target_compile_definitions(cpudevice-cc PRIVATE
  CPUDEVICE_CC_BUILD_BIN_DIR="$<TARGET_FILE_DIR:cpudevice-cc>"
  CPUDEVICE_CC_BUILD_INCLUDE="${CMAKE_CURRENT_SOURCE_DIR}/include"
  CPUDEVICE_CC_BUILD_REFUSED_HEADERS="${CPUDEVICE_REFUSED_HEADERS_DIR}"
  CPUDEVICE_CC_BUILD_CCCL="$<$<BOOL:${CPUDEVICE_THRUST}>:${CPUDEVICE_CCCL_INCLUDE_DIR}>"
  CPUDEVICE_CC_BUILD_TBB="$<$<BOOL:${CPUDEVICE_THRUST}>:${CPUDEVICE_TBB_LIBRARY}>"
  CPUDEVICE_CC_BUILD_TRANSLATE="$<TARGET_FILE:cpudevice-translate>"
  CPUDEVICE_CC_BUILD_RUNTIME="$<TARGET_FILE:cpudevice_runtime>"
  CPUDEVICE_CC_BUILD_CUBLAS="$<TARGET_FILE:cpudevice_cublas>"
  CPUDEVICE_CC_BUILD_CURAND="$<TARGET_FILE:cpudevice_curand>"
  CPUDEVICE_CC_BUILD_OPENBLAS="${cpudevice_cc_openblas}"
  CPUDEVICE_CC_INSTALL_INCLUDE="${CPUDEVICE_INSTALL_INCLUDEDIR}"
  CPUDEVICE_CC_INSTALL_LIB="${CPUDEVICE_INSTALL_LIBDIR}"
  CPUDEVICE_CC_RUNTIME_NAME="$<TARGET_FILE_NAME:cpudevice_runtime>"
  CPUDEVICE_CC_CUBLAS_NAME="$<TARGET_FILE_NAME:cpudevice_cublas>"
  CPUDEVICE_CC_CURAND_NAME="$<TARGET_FILE_NAME:cpudevice_curand>"
  # The libraries were compiled with these (sanitizers, say): programs
  # linking them need the same.
  CPUDEVICE_CC_BUILD_FLAGS="${CMAKE_CXX_FLAGS}")
# The driver is ready when what it drives is.
add_dependencies(cpudevice-cc cpudevice-translate cpudevice_runtime cpudevice_cublas cpudevice_curand)
