# The tools' sources, all of them: the translator (cpudevice-translate),
# with the rewrite of launches as a library of its own that its unit test
# links too, and the compile driver (cpudevice-cc). Paths are from cpudevice/.
# cpudeviceTools.cmake builds them.
set(CPUDEVICE_LAUNCH_REWRITE_SOURCES tools/launch_rewrite.cpp)
set(CPUDEVICE_LAUNCH_REWRITE_INCLUDE_DIR tools)  # its header, for the translator and the test
set(CPUDEVICE_TRANSLATE_SOURCES
  tools/translate.cpp
  tools/front_end.cpp
  tools/device_calls.cpp
  tools/thread_loops.cpp
  tools/header_copies.cpp
  tools/lock_step.cpp
  tools/registrations.cpp
  tools/shared_fill.cpp
  tools/shared_variables.cpp
  tools/signed_indices.cpp)
set(CPUDEVICE_CC_SOURCES tools/cc.cpp)
set(CPUDEVICE_CC_OPTIONS_TEMPLATE tools/cc_options.h.in)  # the driver's options, configured
