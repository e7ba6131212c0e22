// What bindlet offers for a misspelt option or command: the nearest of the
// words it knows, when one is near enough to be what was meant.
#ifndef BINDLET_TOOL_COMMON_SUGGEST_H
#define BINDLET_TOOL_COMMON_SUGGEST_H

#include <string>
#include <vector>

// The number of single-character insertions, deletions, substitutions and
// swaps of two neighbours that turn a into b.
size_t edit_distance(const std::string &a, const std::string &b);

// The candidate that word means ("--nokey": "--no-key"), or "" when none is
// near enough: the only candidate that the word begins, when it has at least
// 3 characters after its dashes ("--target-p": "--target-prefix"); else the
// nearest within 1 edit for a word of at most 4 characters after its dashes,
// within 2 for a longer one, the first of several as near; else, for a long
// option, the only one whose name ends with the word's words at a dash, or
// whose words end the word's ("--prefix": "--target-prefix"; "--target-prefix":
// "--prefix"). Nothing for a single character after the dashes ("-x").
std::string nearest_word(const std::string &word, const std::vector<std::string> &candidates);

#endif
