// The version that `bindlet --version` prints and generated records name.
#ifndef BINDLET_VERSION_H
#define BINDLET_VERSION_H
#include "config.h"
#endif
