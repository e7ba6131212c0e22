// Unit tests of the suggestions for misspelt options and commands.
#include "common/suggest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(EditDistance, CountsInsertionsDeletionsSubstitutionsAndSwaps) {
  struct {
    const char *a, *b;
    size_t distance;
  } cases[] = {
      {"", "", 0},           {"abc", "abc", 0},          {"", "abc", 3},
      {"abc", "", 3},        {"--nokey", "--no-key", 1}, {"--verison", "--version", 1},
      {"biuld", "build", 1}, {"record", "recrod", 1},    {"abc", "xbz", 2},
      {"ca", "abc", 3},      {"target", "tragte", 2},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " " << c.b;
    EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " " << c.a;
  }
}

TEST(NearestWord, OffersOnlyWhatIsNearEnough) {
  const std::vector<std::string> options = {
      "-o",         "--output", "--name",   "--key-file",      "--no-key", "--static",
      "--no-check", "--debug",  "--target", "--target-prefix", "-v",       "--verbose"};
  const std::vector<std::string> commands = {"build", "record", "target", "help"};
  const std::vector<std::string> target_add = {"--prefix", "-h", "--help"};
  const std::vector<std::string> two_keys = {"--no-key", "--any-key"};
  struct {
    const char *word;
    const std::vector<std::string> &candidates;
    const char *nearest;
  } cases[] = {
      {"--nokey", options, "--no-key"},
      {"--no_check", options, "--no-check"},
      {"--outptu", options, "--output"},
      {"--stati", options, "--static"},
      {"--verbse", options, "--verbose"},
      // Far from everything: nothing is offered.
      {"--fast", options, ""},
      {"-x", options, ""},
      {"-O", options, ""},
      {"--", options, ""},
      {"-", options, ""},
      // A word that begins exactly one option, however far from it.
      {"--target-p", options, "--target-prefix"},
      {"--key-f", options, "--key-file"},
      {"--key", options, "--key-file"},
      {"--n", options, ""},
      // The name of another command's option, which ends one of these or is
      // ended by one.
      {"--prefix", options, "--target-prefix"},
      {"--target-prefix", target_add, "--prefix"},
      {"--check", options, "--no-check"},
      {"--file", options, "--key-file"},
      // Only at a dash, and only when one option fits.
      {"--ebug", options, "--debug"},
      {"--refix", options, ""},
      {"--key", two_keys, ""},
      {"biuld", commands, "build"},
      {"rec", commands, "record"},
      {"targte", commands, "target"},
      {"pack", commands, ""},
      {"hlep", commands, "help"},
      {"", commands, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(nearest_word(c.word, c.candidates), c.nearest) << c.word;
}

}  // namespace
