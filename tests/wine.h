// Running Windows executables under wine in the tests: the prefix that the
// suite's wineserver serves (tests/wine_server.sh starts it), and no debug
// chatter on standard error.
#ifndef BINDLET_TESTS_WINE_H
#define BINDLET_TESTS_WINE_H

#include <string>
#include <vector>

#include "process.h"

// options with the environment of every wine process of the tests.
process_options under_wine(process_options o = process_options());

// Runs exe with args under wine, as under_wine sets it up.
process_result run_under_wine(const std::string &exe, const std::vector<std::string> &args,
                              const process_options &options = process_options());

#endif
