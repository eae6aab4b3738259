# How a CUDA C++ source becomes C++ for the CPU device, and how that C++ is
# compiled. The collection builds itself through this file, the installed
# package ships it, and cpudevice-cc is generated from the same variables,
# so the three compile a .cu file alike.
#
#   cpudevice_translate(VAR SOURCE)            the translation of one .cu file
#   cpudevice_target_sources(TARGET src...)    .cu files translated, others as they are
#   cpudevice_target_options(TARGET)           the compile options below
#
# The checking mode is built into a target (on unless CPUDEVICE_CHECK says
# otherwise when it runs, as with cpudevice-cc --check) by its property
# CPUDEVICE_CHECK: ON for every check, or a list such as
# "memcheck;initcheck" of memcheck, initcheck, synccheck, racecheck and
# apicheck. The cache
# variable CPUDEVICE_CHECK gives the property of every target that does not
# set its own.
#
# Needs the executable target cpudevice::translate.
include_guard(GLOBAL)

# Kernels multiply and add separately; kernels that want a fused
# multiply-add say so with fmaf()/fma(). A frame larger than a page touches
# its pages in order as it is made, so that a kernel whose local arrays
# outgrow its thread's stack faults in the guard page below that stack
# instead of writing over the next one. An access through null is what it is
# on a GPU, a fault the runtime reports (cudaErrorIllegalAddress), not
# behaviour the optimiser may assume away or turn into a trap. CUDA code is
# written for C++17, where `v[i] += x` on volatile shared memory (the warp
# reductions' idiom) is no deprecated C++20 form worth a warning.
set(CPUDEVICE_COMPILE_OPTIONS -ffp-contract=off -fstack-clash-protection -fno-delete-null-pointer-checks
  -Wno-volatile)
# Kernels are compiled for the instruction set of the machine that builds
# them, as nvcc compiles for the GPU it targets: the loops over a block's
# threads vectorise with its widest vectors, and fmaf() and fma() become one
# instruction instead of a library call (the same single rounding either way).
set(CPUDEVICE_MACHINE_OPTION -march=native)
# Kernels are host code here: optimised as nvcc optimises device code,
# unless the build chooses a level (a build type, or -O in CMAKE_CXX_FLAGS).
set(CPUDEVICE_DEFAULT_OPTIMISATION -O3)
# The CPU device's headers need C++17, nvcc's default: a target compiles at
# it unless it asks for a later standard (its CXX_STANDARD, the project's
# CMAKE_CXX_STANDARD, or a compile feature); no GNU dialect, as CMake builds
# with nvcc. The translator parses a source at its target's CXX_STANDARD,
# else at this one.
set(CPUDEVICE_CXX_STANDARD 17)
# A checking build has the compiler call a check before every access through
# a pointer (gcc's outline address instrumentation, without its runtime: the
# CPU device defines the checks, checks.h), and keeps the line tables that
# name the source line of each finding. Not under a whole-build address or
# thread sanitizer, whose runtime owns those calls: the checks then rely on
# guard pages alone.
set(CPUDEVICE_CHECK_OPTIONS -fsanitize=kernel-address -fsanitize-recover=kernel-address
  --param=asan-instrumentation-with-call-threshold=0 --param=asan-stack=0 --param=asan-globals=0 -g1
  -DCPUDEVICE_INSTRUMENTED)
set(CPUDEVICE_WHOLE_BUILD_SANITIZER "-fsanitize=[^ ]*(address|thread)")

# Kernels with barriers are compiled into loops over their blocks' threads
# where the translator can; OFF runs every kernel's threads on fibers.
option(CPUDEVICE_THREAD_LOOPS "Compile kernels with barriers into thread loops" ON)
# Each kernel with barriers that runs on fibers (not compiled into thread
# loops) is said in a warning as its source is translated; OFF, or a
# target's CPUDEVICE_FIBER_WARNINGS property set false, leaves it unsaid.
option(CPUDEVICE_FIBER_WARNINGS "Warn of each kernel with barriers that runs on fibers" ON)

# A compiler without the option (or a cross build) compiles for its default
# instruction set.
if(NOT DEFINED CPUDEVICE_MACHINE)
  include(CheckCXXSourceRuns)
  include(CMakePushCheckState)
  cmake_push_check_state()
  set(CMAKE_REQUIRED_FLAGS ${CPUDEVICE_MACHINE_OPTION})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_runs("int main() { return 0; }" CPUDEVICE_MACHINE)
  cmake_pop_check_state()
endif()

set(CPUDEVICE_CHECK "" CACHE STRING
  "Checks built into every program (ON, or a list of memcheck, initcheck, synccheck)")

# The checks `value` names, in CPUDEVICE_CHECK's words; a fatal error for
# an unknown one.
function(_cpudevice_check_words var value)
  if(value MATCHES "^(ON|on|On|TRUE|true|YES|yes|1|all)$")
    set(${var} all PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "," ";" names "${value}")
  foreach(name IN LISTS names)
    if(NOT name MATCHES "^(memcheck|initcheck|synccheck|racecheck|apicheck)$")
      message(FATAL_ERROR "CPUDEVICE_CHECK: unknown check ${name} (memcheck, initcheck, synccheck, racecheck, apicheck)")
    endif()
  endforeach()
  string(REPLACE ";" "," words "${names}")
  set(${var} "${words}" PARENT_SCOPE)
endfunction()

# The target's CPUDEVICE_CHECK, read once the directory's code has run (so
# that a set_target_properties after the target's creation counts).
function(_cpudevice_apply_checks target)
  get_target_property(value ${target} CPUDEVICE_CHECK)
  if(NOT value)
    return()
  endif()
  _cpudevice_check_words(words "${value}")
  target_compile_definitions(${target} PRIVATE "CPUDEVICE_CHECK_BUILT_IN=\"${words}\"")
  # Only a program that has the CPU device's runtime, which has the checks
  # the instrumentation calls.
  get_target_property(links ${target} LINK_LIBRARIES)
  if(links MATCHES "cpudevice(::|_)(runtime|cublas|curand)" AND NOT CMAKE_CXX_FLAGS MATCHES "${CPUDEVICE_WHOLE_BUILD_SANITIZER}")
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${CPUDEVICE_CHECK_OPTIONS}>")
  endif()
endfunction()

function(cpudevice_target_options target)
  get_target_property(own ${target} CPUDEVICE_CHECK)
  if(NOT own AND CPUDEVICE_CHECK)
    set_target_properties(${target} PROPERTIES CPUDEVICE_CHECK "${CPUDEVICE_CHECK}")
  endif()
  # A deferred call reads its arguments' variables when it runs: the name goes in as text.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _cpudevice_apply_checks [[${target}]])")
  target_compile_features(${target} PRIVATE cxx_std_${CPUDEVICE_CXX_STANDARD})
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  set(options ${CPUDEVICE_COMPILE_OPTIONS})
  if(CPUDEVICE_MACHINE)
    list(APPEND options ${CPUDEVICE_MACHINE_OPTION})
  endif()
  # Under the undefined-behaviour sanitizer too.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined")
    list(APPEND options -fno-sanitize=null)
  endif()
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${options}>")
  if(NOT CMAKE_CXX_FLAGS MATCHES "(^| )-O")
    target_compile_options(${target} PRIVATE
      "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<STREQUAL:$<CONFIG>,>>:${CPUDEVICE_DEFAULT_OPTIMISATION}>")
  endif()
endfunction()

# The translation is made once per source, in the build tree of the current
# project under the source's own path, so that two a.cu files in different
# folders do not meet and targets in other folders can share it. VAR_target
# receives the target that makes it. With TARGET, the translator parses the
# source with that target's include directories and definitions (the first
# target to ask decides).
function(cpudevice_translate var source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "TARGET" "")
  set(parse_options "")
  set(translate_options "")
  if(NOT CPUDEVICE_THREAD_LOOPS)
    set(translate_options --fibers)
  endif()
  if(arg_TARGET)
    # The target's property, when set, decides; else CPUDEVICE_FIBER_WARNINGS.
    set(fiber_property "$<TARGET_PROPERTY:${arg_TARGET},CPUDEVICE_FIBER_WARNINGS>")
    set(fiber_warnings "$<IF:$<STREQUAL:${fiber_property},>,$<BOOL:${CPUDEVICE_FIBER_WARNINGS}>,$<BOOL:${fiber_property}>>")
    list(APPEND translate_options "$<$<NOT:${fiber_warnings}>:--no-fiber-warnings>")
  elseif(NOT CPUDEVICE_FIBER_WARNINGS)
    list(APPEND translate_options --no-fiber-warnings)
  endif()
  if(arg_TARGET)
    set(includes "$<TARGET_PROPERTY:${arg_TARGET},INCLUDE_DIRECTORIES>")
    set(definitions "$<TARGET_PROPERTY:${arg_TARGET},COMPILE_DEFINITIONS>")
    set(standard "$<TARGET_PROPERTY:${arg_TARGET},CXX_STANDARD>")
    set(parse_options "$<$<BOOL:${includes}>:-I$<JOIN:${includes},$<SEMICOLON>-I>>"
                      "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},$<SEMICOLON>-D>>"
                      "-std=c++$<IF:$<BOOL:${standard}>,${standard},${CPUDEVICE_CXX_STANDARD}>")
  else()
    set(parse_options "-std=c++${CPUDEVICE_CXX_STANDARD}")
  endif()
  get_filename_component(abs "${source}" ABSOLUTE)
  string(MD5 hash "${abs}")
  string(SUBSTRING "${hash}" 0 12 hash)
  set(target cpudevice-translation-${hash})
  if(NOT TARGET ${target})
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${abs}")
    string(REPLACE "../" "__/" rel "${rel}")
    set(out "${PROJECT_BINARY_DIR}/cpudevice-translated/${rel}.cpp")
    get_filename_component(out_dir "${out}" DIRECTORY)
    file(MAKE_DIRECTORY "${out_dir}")  # not every generator makes it
    get_target_property(translator cpudevice::translate ALIASED_TARGET)
    if(translator)
      set(translator_dependency ${translator})
    else()
      set(translator cpudevice::translate)
      set(translator_dependency "$<TARGET_FILE:cpudevice::translate>")
    endif()
    # The translation rewrites the user headers the source includes too
    # (into ${out}.headers/): the translator names them in the depfile, so
    # that an edit of one translates again.
    add_custom_command(OUTPUT "${out}"
      COMMAND ${translator} ${translate_options} "--depfile=${out}.d" "${abs}" "${out}" -- ${parse_options}
      DEPENDS "${abs}" "${translator_dependency}"
      DEPFILE "${out}.d"
      COMMENT "Translating ${rel} for the CPU device"
      COMMAND_EXPAND_LISTS
      VERBATIM)
    add_custom_target(${target} DEPENDS "${out}")
    set_target_properties(${target} PROPERTIES CPUDEVICE_TRANSLATION "${out}")
  endif()
  get_target_property(out ${target} CPUDEVICE_TRANSLATION)
  set(${var} "${out}" PARENT_SCOPE)
  set(${var}_target ${target} PARENT_SCOPE)
endfunction()

function(cpudevice_target_sources target)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs "${src}" ABSOLUTE)
    get_filename_component(ext "${src}" LAST_EXT)
    if(NOT ext STREQUAL ".cu")
      target_sources(${target} PRIVATE "${abs}")
      continue()
    endif()
    cpudevice_translate(out "${abs}" TARGET ${target})
    target_sources(${target} PRIVATE "${out}")
    add_dependencies(${target} ${out_target})
    # The translated copy lives in the build tree: its quoted includes still
    # look beside the .cu file first.
    get_filename_component(dir "${abs}" DIRECTORY)
    set_source_files_properties("${out}" TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-iquote;${dir}")
  endforeach()
endfunction()
