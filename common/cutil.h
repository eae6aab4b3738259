// Three small utilities the benchmark programs use: an exact comparison of
// float arrays, a lookup of a flag on the command line, and an exit routine
// that prompts unless the command line says "noprompt".
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exit_prompt.h"

// Returns 1 when data[i] equals reference[i] for every i below len, else 0.
// +0 and -0 are equal; a NaN on either side is a mismatch. Every element is
// looked at, and nothing is printed.
inline int cutComparef(const float* reference, const float* data, unsigned len) {
  int same = 1;
  for (unsigned i = 0; i < len; i++)
    if (!(reference[i] == data[i])) same = 0;
  return same;
}

// Returns 1 when the flag is on the command line, else 0. Every argument
// after the program name is "-name", "--name", "-name=value" or
// "--name=value"; when one is not, the command line is refused with a message
// on standard error and no flag counts as present.
inline int cutCheckCmdLineFlag(int argc, char** argv, const char* flag_name) {
  int found = 0;
  for (int k = 1; k < argc; k++) {
    const char* arg = argv[k];
    if (arg[0] != '-') {
      fprintf(stderr, "Error when parsing command line argument string.\n");
      return 0;
    }
    const char* name = arg[1] == '-' ? arg + 2 : arg + 1;
    const char* equals = strchr(name, '=');
    const size_t length = equals != NULL ? (size_t)(equals - name) : strlen(name);
    if (length == strlen(flag_name) && strncmp(name, flag_name, length) == 0) found = 1;
  }
  return found;
}

// Ends the program with status 0, after the exit prompt unless the command
// line holds the flag "noprompt".
[[noreturn]] inline void __cutilExit(int argc, char** argv) {
  if (!cutCheckCmdLineFlag(argc, argv, "noprompt")) {
    fflush(stderr);
    exitPrompt();
  }
  exit(0);
}
