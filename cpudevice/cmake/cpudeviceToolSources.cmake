# The tools' sources, all of them: the translator (cpudevice-translate),
# with the rewrite of launches as a library of its own that its unit test
# links too, and the compile driver (cpudevice-cc). Paths are from cpudevice/.
# cpudeviceTools.cmake builds them.
set(CPUDEVICE_LAUNCH_REWRITE_SOURCES tools/translate/launch_rewrite.cpp)
set(CPUDEVICE_LAUNCH_REWRITE_INCLUDE_DIR tools/translate)  # its header, for the translator and the test
# The translator: its pipeline of passes (translate/passes/, in the order
# pipeline.cpp lists them) over the rewrites they call.
set(CPUDEVICE_TRANSLATE_SOURCES
  tools/translate/main.cpp
  tools/make_rules.cpp
  tools/translate/passes/pipeline.cpp
  tools/translate/passes/parse.cpp
  tools/translate/passes/host_calls.cpp
  tools/translate/passes/device_assembly.cpp
  tools/translate/passes/lexer_fallback.cpp
  tools/translate/passes/survey.cpp
  tools/translate/passes/inline_barrier_functions.cpp
  tools/translate/passes/registrations.cpp
  tools/translate/passes/launches.cpp
  tools/translate/passes/shared_variables.cpp
  tools/translate/passes/lock_step.cpp
  tools/translate/passes/thread_loops.cpp
  tools/translate/passes/grid_stride.cpp
  tools/translate/passes/shared_declarations.cpp
  tools/translate/passes/shared_fill.cpp
  tools/translate/passes/plain_indices.cpp
  tools/translate/passes/header_copies.cpp
  tools/translate/barrier_inlining.cpp
  tools/translate/device_calls.cpp
  tools/translate/thread_loops.cpp
  tools/translate/uniformity.cpp
  tools/translate/grid_stride.cpp
  tools/translate/header_copies.cpp
  tools/translate/lock_step.cpp
  tools/translate/registrations.cpp
  tools/translate/shared_fill.cpp
  tools/translate/shared_variables.cpp
  tools/translate/signed_indices.cpp
  tools/translate/warp_meetings.cpp)
set(CPUDEVICE_TRANSLATE_INCLUDE_DIRS tools tools/translate)  # make_rules.h; the passes' headers
set(CPUDEVICE_CC_SOURCES tools/cc/main.cpp tools/cc/options.cpp tools/cc/processes.cpp tools/cc/dependencies.cpp
  tools/cc/drive.cpp tools/make_rules.cpp)
set(CPUDEVICE_CC_INCLUDE_DIRS tools)  # make_rules.h
set(CPUDEVICE_CC_OPTIONS_TEMPLATE tools/cc/cc_options.h.in)  # the driver's options, configured
