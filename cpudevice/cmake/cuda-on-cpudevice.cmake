# A CMake project written for nvcc (project(... LANGUAGES CUDA), .cu sources,
# CMAKE_CUDA_ARCHITECTURES, nvcc options in target_compile_options) builds
# for the CPU device unchanged with
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/cpudevice/cuda-on-cpudevice.cmake ...
#
# CMake tells CUDA compilers apart by nvcc's or clang's --version banner and
# asks nvcc where its toolkit lies; cpudevice-cc is neither and has no
# toolkit, so that step is answered here. CMake keys its command lines on
# the compiler id: cpudevice-cc takes nvcc's, so it is used as id NVIDIA with
# the command line of nvcc 12. The rest CMake finds out itself: it compiles
# and runs a test program (whose device, the CPU device, gives the native
# architecture), and tries each -std option.
#
# This file is also read again as CMake's rule override for CUDA, to link
# the CPU device's runtime where nvcc's would be.

get_filename_component(_cpudevice_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(CMAKE_CUDA_COMPILER_LOADED)
  # The rule override: CMake's rules for nvcc are loaded.
  # The runtime CMAKE_CUDA_RUNTIME_LIBRARY (or CUDA_RUNTIME_LIBRARY) asks for
  # is the CPU device's, static or shared alike; none links none.
  # libdw names the checking mode's source lines.
  set(_cpudevice_runtime "${_cpudevice_prefix}/lib/libcpudevice_runtime.a" -ldw -pthread)
  set(CMAKE_CUDA_RUNTIME_LIBRARY_LINK_OPTIONS_STATIC ${_cpudevice_runtime})
  set(CMAKE_CUDA_RUNTIME_LIBRARY_LINK_OPTIONS_SHARED ${_cpudevice_runtime})
  # CMake reads the link cpudevice-cc -v shows for its test program and
  # would take the runtime for a library the CUDA linker adds itself, and
  # leave it out of links of .cu files alone: it comes in as the runtime
  # library above instead, as nvcc's does. (Read before CMake tests the compiler.)
  list(APPEND CMAKE_CUDA_IMPLICIT_LINK_LIBRARIES_EXCLUDE "${_cpudevice_prefix}/lib/libcpudevice_runtime.a" dw)
  unset(_cpudevice_runtime)
  # CMake 3.25 knows nvcc's standards up to C++17; cpudevice-cc takes these too.
  set(CMAKE_CUDA20_STANDARD_COMPILE_OPTION -std=c++20)
  set(CMAKE_CUDA20_EXTENSION_COMPILE_OPTION -std=c++20)
  set(CMAKE_CUDA23_STANDARD_COMPILE_OPTION -std=c++23)
  set(CMAKE_CUDA23_EXTENSION_COMPILE_OPTION -std=c++23)
  return()
endif()

set(CMAKE_CUDA_COMPILER "${_cpudevice_prefix}/bin/cpudevice-cc")
if(NOT EXISTS "${CMAKE_CUDA_COMPILER}")
  message(FATAL_ERROR "cuda-on-cpudevice: no ${CMAKE_CUDA_COMPILER}; this file belongs to an installed CPU device")
endif()
set(CMAKE_USER_MAKE_RULES_OVERRIDE_CUDA "${CMAKE_CURRENT_LIST_FILE}")

# find_package(CUDAToolkit) finds the CPU device, not the toolkit installed
# beside it: CMake looks in its redirects folder before any Find module, so
# a project's own CMAKE_MODULE_PATH does not change that.
if(DEFINED CMAKE_FIND_PACKAGE_REDIRECTS_DIR)
  file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/cudatoolkit-config.cmake"
    "include(\"${CMAKE_CURRENT_LIST_DIR}/FindCUDAToolkit.cmake\")\n")
  file(WRITE "${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/cudatoolkit-config-version.cmake"
    "set(PACKAGE_VERSION 12.0.0)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
endif()

# What CMake's identification would have learnt.
set(CMAKE_CUDA_COMPILER_ID_RUN TRUE)
set(CMAKE_CUDA_COMPILER_ID NVIDIA)
set(CMAKE_CUDA_COMPILER_VERSION 12.0.0)
set(CMAKE_CUDA_PLATFORM_ID Linux)
set(CMAKE_CUDA_SIMULATE_ID GNU)
set(CMAKE_CUDA_COMPILER_FRONTEND_VARIANT GNU)
# nvcc's default, C++17, which the CPU device's headers need; without a
# CUDA_STANDARD, cpudevice-cc compiles at it as nvcc does.
set(CMAKE_CUDA_STANDARD_COMPUTED_DEFAULT 17)
set(CMAKE_CUDA_EXTENSIONS_COMPUTED_DEFAULT OFF)
# Programs are linked by the C++ compiler cpudevice-cc runs, and the runtime
# comes in as the library nvcc links by default (see the override above):
# what CMake reads from nvcc -v, in its words.
if(NOT "$ENV{CXX}" STREQUAL "")
  set(_cpudevice_linker "$ENV{CXX}")
else()
  set(_cpudevice_linker g++)
endif()
set(CMAKE_CUDA_COMPILER_PRODUCED_OUTPUT
  "#$ LIBRARIES= -lcudart_static\n${_cpudevice_linker} a.o -o a.out -lcudart_static\n")
unset(_cpudevice_linker)
# -DCPUDEVICE_CHECK=ON (or a list of checks) builds the checking mode into
# every program, as cpudevice-cc --check does; a target alone takes --check
# in its compile options.
# (This file is read more than once: the option goes in once.)
if(CPUDEVICE_CHECK AND NOT CMAKE_CUDA_FLAGS_INIT MATCHES "--check")
  if(CPUDEVICE_CHECK MATCHES "^(ON|on|TRUE|true|YES|yes|1|all)$")
    string(APPEND CMAKE_CUDA_FLAGS_INIT " --check")
  else()
    string(REPLACE ";" "," _cpudevice_checks "${CPUDEVICE_CHECK}")
    string(APPEND CMAKE_CUDA_FLAGS_INIT " --check=${_cpudevice_checks}")
    unset(_cpudevice_checks)
  endif()
endif()
# Architectures only choose GPU code, which the CPU device does not make; a
# project that names none gets the compute capability the CPU device reports.
set(CMAKE_CUDA_ARCHITECTURES 80 CACHE STRING "CUDA architectures (ignored by the CPU device)")
