// No kernel of its own: it only gathers the headers of this folder.
#ifndef USER_HEADERS_BOTH_H
#define USER_HEADERS_BOTH_H

#include "scale.cuh"

#endif
