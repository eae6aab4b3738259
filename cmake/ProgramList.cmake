# The collection's list of programs, programs.ini, read once at configure
# time: CUDALAB_PROGRAM_NAMES holds the names in order, and
# cudalab_write_program_list(FILE) writes them, with their folders, normal
# arguments and devices, as a C++ header for the tests that run every
# program.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/programs.ini)
file(STRINGS ${PROJECT_SOURCE_DIR}/programs.ini cudalab_program_lines)
set(CUDALAB_PROGRAM_NAMES)
set(cudalab_program_current)
foreach(line IN LISTS cudalab_program_lines)
  if(line MATCHES "^\\[([a-z_0-9]+)\\]$")
    set(cudalab_program_current ${CMAKE_MATCH_1})
    list(APPEND CUDALAB_PROGRAM_NAMES ${cudalab_program_current})
  elseif(cudalab_program_current AND line MATCHES "^(folder|args|devices) = (.*)$")
    set(CUDALAB_PROGRAM_${cudalab_program_current}_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()

function(cudalab_write_program_list file)
  set(rows)
  foreach(name IN LISTS CUDALAB_PROGRAM_NAMES)
    set(args)
    separate_arguments(words UNIX_COMMAND "${CUDALAB_PROGRAM_${name}_args}")
    foreach(word IN LISTS words)
      string(APPEND args "R\"~(${word})~\", ")
    endforeach()
    string(APPEND rows "    {\"${name}\", \"${CUDALAB_PROGRAM_${name}_folder}\", {${args}}, "
                       "R\"~(${CUDALAB_PROGRAM_${name}_devices})~\"},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "// Made by CMake from programs.ini: the collection's programs.
#pragma once

#include <string>
#include <vector>

namespace cudalab::test {

struct ListedProgram {
  std::string name, folder;
  std::vector<std::string> args;  // its normal command line
  std::string devices;            // CPUDEVICE_DEVICES it needs, or empty
};

inline const std::vector<ListedProgram>& listed_programs() {
  static const std::vector<ListedProgram> list = {
${rows}  };
  return list;
}

}  // namespace cudalab::test
")
endfunction()

# Every program the list names is built, and every program built is listed.
function(cudalab_check_program_list)
  get_property(built GLOBAL PROPERTY CUDALAB_PROGRAMS)
  set(listed ${CUDALAB_PROGRAM_NAMES})
  list(SORT built)
  list(SORT listed)
  if(NOT built STREQUAL listed)
    message(FATAL_ERROR "programs.ini lists ${listed}, but the build makes ${built}")
  endif()
endfunction()
