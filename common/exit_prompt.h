// The prompt some programs of this collection show before they end.
#pragma once

#include <cstdio>

// Prints "Press ENTER to exit..." after an empty line, then waits for one
// character, or for the end of standard input.
inline void exitPrompt() {
  printf("\nPress ENTER to exit...\n");
  fflush(stdout);
  getchar();
}
