// Linked into standalone executables, whose interpreter (built by bindlet
// with its patch for this) takes any number of arguments: see argument_limit.h.
#define BINDLET_ARGUMENT_LIMIT_DEFINED_HERE
#include "argument_limit.h"

extern "C" const char bindlet_any_number_of_arguments[] = "any";
