// The installed bindlet: it finds the launcher relative to its own folder only,
// and so holds no path of the tree it was built in.
#include "common/launcher_files.h"

const launcher_files *build_tree_launcher() { return nullptr; }
