// The packed run against the interpreter's, for the end-to-end tests.
#include "compare_runs.h"

#include <gtest/gtest.h>

std::vector<std::string> with_args(std::vector<std::string> argv,
                                   const std::vector<std::string> &args) {
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void expect_same_run(const process_result &packed, const process_result &reference,
                     const std::string &what, launcher_error_line error_line) {
  EXPECT_EQ(packed.signal, 0) << what;
  // Outputs of thousands of arguments are shown by their starts alone.
  const size_t shown = 300;
  // Both branches compare the whole output; this one only keeps a failure message short, since
  // EXPECT_EQ would print both strings in full.
  if (packed.out.size() > shown || reference.out.size() > shown) {
    EXPECT_TRUE(packed.out == reference.out)
        << what << ": packed '" << packed.out.substr(0, shown) << "', reference '"
        << reference.out.substr(0, shown) << "'";
  } else {
    EXPECT_EQ(packed.out, reference.out) << what;
  }
  std::string packed_err = packed.err;
  const std::string failure = "Error from Rexx interpreter: -";
  // The last match is taken, so the same text earlier in the messages stays and is compared.
  size_t at = packed_err.rfind(failure);
  // The line counts only if its newline ends the messages. A match also means packed_err is not
  // empty, which back() needs.
  if (error_line == launcher_error_line::allowed && at != std::string::npos &&
      packed_err.back() == '\n' && packed_err.find('\n', at) == packed_err.size() - 1) {
    // The minus sign belongs to failure, so "-40" is read as 40 and the reference must have exited
    // with 216.
    int error = std::stoi(packed_err.substr(at + failure.size()));
    packed_err.erase(at);
    EXPECT_EQ(reference.status, 256 - error) << what;
  }
  EXPECT_EQ(packed.status, reference.status) << what;
  EXPECT_EQ(packed_err, reference.err) << what;
}
