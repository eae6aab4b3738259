# Headers of the CUDA toolkit that the CPU device does not provide. On many
# machines the toolkit's headers sit in the compiler's default search path
# (/usr/local/include, say), where a program built for the CPU device would
# silently pick one up and drown in redefinitions. For each name the
# installed toolkit ships and the CPU device's own include folder lacks,
# this writes a header of that name that stops the build with one line
# naming it; the folder goes on the include path after the CPU device's own.
# With CCCL_DIR (the cuda-cccl package's headers, searched after this
# folder), the names it provides are not refused, but for the CUDA system of
# Thrust, CUB, and libcu++'s headers built on the driver API or on the GPU's
# memory (streams, launches, memory resources, mdspan, annotated pointers),
# which need a GPU: those the CPU device does not provide itself are.
#
#   cpudevice_write_refused_headers(OUT_DIR PROVIDED_DIR [CCCL_DIR])
include_guard(GLOBAL)

function(cpudevice_write_refused_headers out_dir provided_dir)
  set(cccl_dir "${ARGV2}")
  set(cccl_refused "^(thrust/system/cuda/|cub/|cuda/(access_property|algorithm|annotated_ptr|buffer|devices|execution|functional|launch|mdspan|memory|memory_pool|memory_resource|stream|stream_ref)$|cuda/std/(execution|linalg|mdspan)$)")
  set(roots)
  foreach(candidate "$ENV{CUDA_HOME}/include" "$ENV{CUDA_PATH}/include" /usr/local/cuda/include
                    /usr/local/include /usr/include)
    if(IS_DIRECTORY "${candidate}" AND EXISTS "${candidate}/cuda_runtime_api.h")
      list(APPEND roots "${candidate}")
      # nvcc also searches the toolkit's bundled C++ libraries (thrust, cub, libcu++).
      if(IS_DIRECTORY "${candidate}/cccl")
        list(APPEND roots "${candidate}/cccl")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES roots)
  set(names)
  foreach(root IN LISTS roots)
    file(GLOB_RECURSE found RELATIVE "${root}" FOLLOW_SYMLINKS LIST_DIRECTORIES false "${root}/*")
    list(APPEND names ${found})
  endforeach()
  if(cccl_dir)
    file(GLOB_RECURSE found RELATIVE "${cccl_dir}" LIST_DIRECTORIES false "${cccl_dir}/thrust/system/cuda/*"
         "${cccl_dir}/cub/*")
    file(GLOB top RELATIVE "${cccl_dir}" LIST_DIRECTORIES false "${cccl_dir}/cuda/*" "${cccl_dir}/cuda/std/*")
    list(APPEND found ${top})
    list(APPEND names ${found})
  endif()
  list(REMOVE_DUPLICATES names)
  foreach(name IN LISTS names)
    set(header "${out_dir}/${name}")
    if(EXISTS "${provided_dir}/${name}")
      file(REMOVE "${header}")  # provided since an earlier configure
      continue()
    endif()
    if(name MATCHES "^cccl/")
      continue()
    endif()
    if(cccl_dir AND EXISTS "${cccl_dir}/${name}" AND NOT name MATCHES "${cccl_refused}")
      file(REMOVE "${header}")  # CCCL's
      continue()
    endif()
    if(NOT EXISTS "${header}")
      # Including a file that does not exist is a fatal error: the build
      # stops at this one line, which names the header.
      file(WRITE "${header}"
        "// The CPU device does not provide this header of the CUDA toolkit.\n"
        "#include \"cpudevice: ${name} is not supported on the CPU device\"\n")
    endif()
  endforeach()
endfunction()
