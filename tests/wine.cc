// The wine processes of the tests, with the suite's prefix.
#include "wine.h"

process_options under_wine(process_options o) {
  o.env.push_back("WINEPREFIX=" WINE_PREFIX);
  o.env.push_back("WINEDEBUG=-all");
  return o;
}

process_result run_under_wine(const std::string &exe, const std::vector<std::string> &args,
                              const process_options &options) {
  std::vector<std::string> argv = {WINE_COMMAND, exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, under_wine(options));
}
