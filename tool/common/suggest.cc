// Suggestions for misspelt options and commands, by edit distance.
#include "common/suggest.h"

#include <algorithm>

size_t edit_distance(const std::string &a, const std::string &b) {
  // The optimal string alignment distance, row by row: d[i][j] is the
  // distance between the first i bytes of a and the first j of b.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string nearest_word(const std::string &word, const std::vector<std::string> &candidates) {
  size_t dashes = word.find_first_not_of('-');
  size_t letters = dashes == std::string::npos ? 0 : word.size() - dashes;
  if (letters < 2) return "";
  // A word cut short ("--target-p") means what it begins, when that is one.
  std::string begun;
  size_t begun_count = 0;
  for (const std::string &c : candidates) {
    if (letters >= 3 && c.size() > word.size() && c.compare(0, word.size(), word) == 0) {
      begun = c;
      ++begun_count;
    }
  }
  if (begun_count == 1) return begun;
  size_t allowed = letters <= 4 ? 1 : 2;
  std::string best;
  size_t best_distance = allowed + 1;
  for (const std::string &c : candidates) {
    size_t d = edit_distance(word, c);
    if (d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  if (!best.empty() || dashes != 2) return best;
  // An option's name from another command: the only option whose last words
  // are the word's, or whose words end the word's ("--prefix" of target add
  // for build's "--target-prefix", and the other way round).
  std::string ending;
  size_t ending_count = 0;
  for (const std::string &c : candidates) {
    if (c.size() < 3 || c.compare(0, 2, "--") != 0) continue;
    const std::string &longer = c.size() > word.size() ? c : word;
    const std::string &shorter = c.size() > word.size() ? word : c;
    std::string tail = "-" + shorter.substr(2);
    if (longer.size() > tail.size() + 2 &&
        longer.compare(longer.size() - tail.size(), tail.size(), tail) == 0) {
      ending = c;
      ++ending_count;
    }
  }
  return ending_count == 1 ? ending : "";
}
