# `cmake --install` puts the headers in include/cpudevice-sdk (apart from any
# real CUDA headers), the libraries in lib, the two tools in bin and a CMake
# package in lib/cmake/cpudevice (the folders are set in CMakeLists.txt).
set_target_properties(cpudevice_runtime PROPERTIES EXPORT_NAME runtime)
set_target_properties(cpudevice_cublas PROPERTIES EXPORT_NAME cublas)
set_target_properties(cpudevice_curand PROPERTIES EXPORT_NAME curand)
set_target_properties(cpudevice-translate PROPERTIES EXPORT_NAME translate)
install(TARGETS cpudevice_runtime cpudevice_cublas cpudevice_curand cpudevice-translate
  EXPORT cpudeviceTargets
  ARCHIVE DESTINATION ${CPUDEVICE_INSTALL_LIBDIR}
  RUNTIME DESTINATION bin
  INCLUDES DESTINATION ${CPUDEVICE_INSTALL_INCLUDEDIR})
install(TARGETS cpudevice-cc RUNTIME DESTINATION bin)
install(DIRECTORY include/ DESTINATION ${CPUDEVICE_INSTALL_INCLUDEDIR})
# The libraries also under the toolkit's names, so that a plain link
# (g++ main.o -L<prefix>/lib -lcudart -lcublas) takes the CPU device's: each
# is a linker script naming the archives, which the linker finds on the same
# -L path, and their own dependencies.
set(cpudevice_link_names_dir ${CMAKE_CURRENT_BINARY_DIR}/link-names)
set(cpudevice_runtime_link "GROUP ( $<TARGET_FILE_NAME:cpudevice_runtime> )\nINPUT ( -ldw -lpthread )\n")
foreach(name cudart cudart_static cudadevrt culibos)
  file(GENERATE OUTPUT ${cpudevice_link_names_dir}/lib${name}.a CONTENT
    "/* lib${name}: the CPU device's CUDA runtime (a linker script) */\n${cpudevice_runtime_link}")
endforeach()
foreach(name cublas cublas_static cublasLt cublasLt_static)
  file(GENERATE OUTPUT ${cpudevice_link_names_dir}/lib${name}.a CONTENT
    "/* lib${name}: the CPU device's cuBLAS, on OpenBLAS (a linker script) */\n\
GROUP ( $<TARGET_FILE_NAME:cpudevice_cublas> $<TARGET_FILE_NAME:cpudevice_runtime> )\n\
INPUT ( -lopenblas -ldw -lpthread )\n")
endforeach()
foreach(name curand curand_static)
  file(GENERATE OUTPUT ${cpudevice_link_names_dir}/lib${name}.a CONTENT
    "/* lib${name}: the CPU device's cuRAND (a linker script) */\n\
GROUP ( $<TARGET_FILE_NAME:cpudevice_curand> $<TARGET_FILE_NAME:cpudevice_runtime> )\n\
INPUT ( -ldw -lpthread )\n")
endforeach()
install(DIRECTORY ${cpudevice_link_names_dir}/ DESTINATION ${CPUDEVICE_INSTALL_LIBDIR})
# The headers that refuse the toolkit's other names, beside the CPU device's own.
install(DIRECTORY ${CPUDEVICE_INSTALLED_REFUSED_HEADERS_DIR}/ DESTINATION ${CPUDEVICE_INSTALL_INCLUDEDIR})
install(EXPORT cpudeviceTargets NAMESPACE cpudevice:: DESTINATION ${CPUDEVICE_INSTALL_CMAKEDIR})
include(CMakePackageConfigHelpers)
set(CPUDEVICE_PACKAGE_TOOLKIT_LIBRARIES "${cpudevice_toolkit_libraries}")  # refused by the package too
configure_package_config_file(cmake/cpudeviceConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/cpudeviceConfig.cmake
  INSTALL_DESTINATION ${CPUDEVICE_INSTALL_CMAKEDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/cpudeviceConfig.cmake cmake/cpudeviceTranslate.cmake DESTINATION ${CPUDEVICE_INSTALL_CMAKEDIR})
# The toolchain file with which projects written for nvcc build unchanged.
install(FILES cmake/cuda-on-cpudevice.cmake cmake/FindCUDAToolkit.cmake DESTINATION ${CPUDEVICE_INSTALL_CMAKEDIR})
