// The wine processes of the tests, with the suite's prefix.
#include "wine.h"

process_options under_wine(process_options o) {
  o.env.push_back("WINEPREFIX=" WINE_PREFIX);
  // wine takes the command line's bytes in the locale's character set: the
  // POSIX locale would not carry the UTF-8 of an argument whole.
  o.env.push_back("LC_ALL=C.UTF-8");
  o.env.push_back("WINEDEBUG=-all");
  return o;
}

process_result run_under_wine(const std::string &exe, const std::vector<std::string> &args,
                              const process_options &options) {
  std::vector<std::string> argv = {WINE_COMMAND, exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, under_wine(options));
}
