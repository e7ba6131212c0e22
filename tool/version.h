// The version that `bindlet --version` prints and generated records name.
#ifndef BINDLET_TOOL_VERSION_H
#define BINDLET_TOOL_VERSION_H
#include "config.h"
#endif
