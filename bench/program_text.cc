// The benchmark programs: routines drawn from a dozen shapes of everyday REXX
// (loops, string building, PARSE, SELECT, stems, word and number functions),
// each with its own names, constants, literals and comment.
#include "program_text.h"

#include <stdint.h>

#include <vector>

namespace {

// A fixed-seed generator of its own, so that the text never depends on the
// standard library's distributions.
struct generator {
  // Each draw moves this on one step, so adding, dropping or reordering a draw changes the text
  // drawn after it.
  uint64_t state;

  uint32_t next() {
    // A linear congruential step, wrapping modulo 2^64. The shift keeps the upper 31 bits, since
    // the low bits of such a generator repeat after short periods.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  }
  // A number from low to high, both included.
  int range(int low, int high) {
    // Needs low <= high: with high one below low the remainder would divide by zero. For range(2,
    // 40) there are 39 values, so a draw of 80 leaves 2 and gives 4.
    return low + static_cast<int>(next() % static_cast<uint32_t>(high - low + 1));
  }
  template <size_t N>
  const char *pick(const char *const (&words)[N]) {
    return words[next() % N];
  }
};

// These become variable names, labels and comment words, so each must be a valid REXX symbol.
const char *const nouns[] = {
    "count",  "total",  "name",    "line",   "item",   "index",  "value",  "text",
    "result", "buffer", "first",   "last",   "width",  "depth",  "level",  "record",
    "field",  "entry",  "queue",   "stack",  "file",   "path",   "word",   "token",
    "amount", "price",  "rate",    "limit",  "offset", "length", "column", "row",
    "order",  "client", "invoice", "ledger", "batch",  "report", "page",   "header",
    "status", "code",   "key",     "table",  "list",   "node",   "branch", "step",
};

const char *const verbs[] = {
    "Adds up",  "Counts", "Builds",  "Checks",  "Finds",     "Collects", "Measures",
    "Splits",   "Joins",  "Formats", "Scans",   "Sorts out", "Weighs",   "Turns",
    "Compares", "Trims",  "Totals",  "Tallies", "Reads",     "Spreads",
};

// One routine shape parses first words at ',' and ';', so a phrase must hold neither before its
// first blank.
const char *const literals[] = {
    "alpha beta", "north south", "red green blue", "one two three", "left right",
    "open close", "start stop",  "up down",        "yes no maybe",  "east west",
    "high low",   "in out",      "new old",        "hot cold warm", "near far",
    "fast slow",  "day night",   "black white",    "full empty",    "long short",
};

std::string identifier(generator &g) {
  std::string s = g.pick(nouns);
  if (g.range(0, 2) == 0) s += std::string("_") + g.pick(nouns);
  return s;
}

// Three different variable names for one routine.
void variables(generator &g, std::string v[3]) {
  for (int i = 0; i < 3; ++i) {
    bool fresh;
    do {
      v[i] = identifier(g);
      // The routine's argument is n, so a variable of that name would overwrite it.
      fresh = v[i] != "n";
      for (int j = 0; j < i; ++j) fresh = fresh && v[i] != v[j];
    } while (!fresh);
  }
}

std::string num(generator &g, int low, int high) { return std::to_string(g.range(low, high)); }

// Apostrophes inside s are not doubled, so s must hold none.
std::string quoted(const std::string &s) { return "'" + s + "'"; }

std::string first_word(const char *phrase) {
  std::string s = phrase;
  return s.substr(0, s.find(' '));
}

// One routine named name, of a shape chosen by the generator.
std::string routine(generator &g, const std::string &name) {
  std::string v[3];
  variables(g, v);
  const std::string &a = v[0], &b = v[1], &c = v[2];
  std::string s = "/* " + std::string(g.pick(verbs)) + " the " + g.pick(nouns) + " " +
                  g.pick(nouns) + " of each " + g.pick(nouns) + ". */\n";
  // PROCEDURE gives the routine its own variables. Without it, a routine that drew the noun total
  // as a variable would overwrite the main part's running total.
  s += name + ": procedure\n  parse arg n\n";
  switch (g.range(0, 9)) {
    case 0:
      s += "  " + a + " = 0\n";
      s += "  do " + b + " = 1 to n + " + num(g, 2, 40) + " by " + num(g, 1, 3) + "\n";
      // In REXX * and // rank equally and run from left to right: 3 * 10 // 7 is 30 // 7 = 2,
      // which is then added to the sum.
      s += "    " + a + " = " + a + " + " + b + " * " + num(g, 2, 99) + " // " + num(g, 3, 97) +
           "\n";
      s += "  end\n  return " + a + "\n";
      break;
    case 1:
      s += "  " + a + " = " + quoted(g.pick(literals)) + "\n";
      s += "  " + b + " = ''\n";
      s += "  do " + c + " = 1 to n // " + num(g, 3, 9) + " + 1\n";
      // The remainder plus 1 keeps the start between 1 and the phrase's length, whatever the loop
      // counter.
      s += "    " + b + " = " + b + " || substr(" + a + ", " + c + " // length(" + a + ") + 1, " +
           num(g, 1, 4) + ")\n";
      s += "  end\n";
      s += "  " + b + " = reverse(translate(" + b + ", 'xyz', 'abc'))\n";
      s += "  return length(" + b + ") + " + num(g, 0, 50) + "\n";
      break;
    case 2:
      s += "  " + a + " = '" + first_word(g.pick(literals)) + "," + first_word(g.pick(literals)) +
           ";" + first_word(g.pick(literals)) + " " + num(g, 1, 500) + "'\n";
      // From 'alpha,left;open 37' this takes alpha and left, drops open at the period and puts 37
      // back into the first variable, which must be a number for the sum returned.
      s += "  parse var " + a + " " + b + " ',' " + c + " ';' . " + a + "\n";
      s += "  return length(" + b + ") * n + length(" + c + ") + " + a + "\n";
      break;
    case 3:
      s += "  select\n";
      s += "    when n // " + num(g, 2, 9) + " = 0 then " + a + " = " + quoted(g.pick(literals)) +
           "\n";
      s += "    when n // " + num(g, 3, 11) + " = 1 then " + a + " = " +
           quoted(first_word(g.pick(literals))) + "\n";
      s += "    when n > " + num(g, 10, 60) + " then " + a + " = copies(" +
           quoted(first_word(g.pick(literals))) + ", " + num(g, 2, 5) + ")\n";
      // REXX raises an error when no WHEN holds and there is no OTHERWISE.
      s += "    otherwise " + a + " = ''\n";
      s += "  end\n  return length(" + a + ") + n\n";
      break;
    case 4: {
      // Drawn once and kept as text, because the loop that fills the stem and the one that reads
      // it back must share the same bound.
      std::string k = num(g, 4, 24);
      s += "  " + a + ". = 0\n";
      s += "  do " + b + " = 1 to " + k + "\n";
      s += "    " + a + "." + b + " = " + b + " * n + " + num(g, 1, 90) + "\n";
      s += "  end\n  " + c + " = 0\n";
      s += "  do " + b + " = " + k + " to 1 by -1\n";
      s += "    " + c + " = " + c + " + " + a + "." + b + " // " + num(g, 5, 70) + "\n";
      s += "  end\n  return " + c + "\n";
      break;
    }
    case 5:
      s += "  " + a + " = n + " + num(g, 1, 300) + "\n  " + b + " = 0\n";
      s += "  do while " + a + " > 1\n";
      s += "    if " + a + " // 2 = 0 then " + a + " = " + a + " % 2\n";
      s += "    else " + a + " = 3 * " + a + " + 1\n";
      s += "    " + b + " = " + b + " + 1\n";
      // Bounds the halve-or-triple sequence; from 6 it reaches 1 in 8 steps, but other starts take
      // far longer.
      s += "    if " + b + " > " + num(g, 20, 150) + " then leave\n";
      s += "  end\n  return " + b + "\n";
      break;
    case 6:
      s += "  " + a + " = " + quoted(std::string(g.pick(literals)) + " " + g.pick(literals)) + "\n";
      // Picks a word that exists: with n = 5 and four words, 5 // 4 + 1 is 2.
      s += "  " + b + " = word(" + a + ", n // words(" + a + ") + 1)\n";
      s += "  return wordpos(" + b + ", " + a + ") + length(" + b + ") * " + num(g, 1, 9) + "\n";
      break;
    case 7:
      s += "  " + a + " = n * " + num(g, 1, 999) + " / " + num(g, 2, 64) + "\n";
      s += "  " + b + " = format(" + a + ", , 2)\n";
      // TRUNC drops the two decimals, so the value returned is a whole number.
      s += "  " + c + " = trunc(" + b + ") + abs(n - " + num(g, 1, 80) + ")\n";
      s += "  return max(" + c + ", " + num(g, 1, 40) + ") - min(n, " + num(g, 1, 40) + ")\n";
      break;
    case 8:
      // D2X without a length needs a whole number that is not negative, which n from 1 up ensures.
      s += "  " + a + " = d2x(n * " + num(g, 3, 4000) + " + " + num(g, 0, 255) + ")\n";
      s += "  " + b + " = x2d(" + a + ") // " + num(g, 7, 1000) + "\n";
      s += "  " + c + " = c2d(left(" + quoted(first_word(g.pick(literals))) + ", 1))\n";
      s += "  return " + b + " + " + c + " + length(" + a + ")\n";
      break;
    default:
      s += "  " + a + " = " + quoted(first_word(g.pick(literals))) + "\n";
      s += "  if n > " + num(g, 5, 50) + " then do\n";
      s += "    if abbrev(" + a + ", left(" + a + ", 2)) then " + a + " = " + a + " || n\n";
      s += "    else " + a + " = " + quoted(first_word(g.pick(literals))) + "\n";
      s += "  end\n";
      s += "  else if n = " + num(g, 1, 5) + " then " + a + " = space(" +
           quoted(first_word(g.pick(literals)) + "   " + first_word(g.pick(literals))) + ", 1)\n";
      s += "  else " + a + " = strip('  ' || " + a + " || '  ')\n";
      s += "  return length(" + a + ") * " + num(g, 1, 12) + "\n";
      break;
  }
  return s + "\n";
}

// The main part: calls the first count routines, one argument each.
std::string main_part(const std::vector<std::string> &names, size_t count, size_t bytes) {
  std::string s = "/* A benchmark program of " + std::to_string(bytes) + " bytes and " +
                  std::to_string(names.size()) + " routines. */\n";
  s += "total = 0\n";
  for (size_t i = 0; i < count; ++i) {
    // The argument starts at 1 and would wrap after 64; the shapes count on n being a positive
    // whole number.
    s += "total = total + " + names[i] + "(" + std::to_string(i % 64 + 1) + ")\n";
  }
  // Without EXIT, control would run on into the first routine below.
  s += "say 'checksum' total\nexit 0\n\n";
  return s;
}

}  // namespace

std::string make_rexx_program(size_t bytes) {
  if (bytes < 512) bytes = 512;
  // Seeding from the size gives each size its own text, not a longer or shorter cut of the same
  // one.
  generator g{bytes * 2654435761ULL + 12345};
  const size_t most_calls = 48;
  std::vector<std::string> names, bodies;
  size_t body_size = 0;
  // Enough routines to fill the size; the last ones are dropped again below.
  while (body_size < bytes) {
    // The running number keeps labels unique even when the same nouns are drawn again.
    std::string name = identifier(g) + "_" + std::to_string(names.size() + 1);
    bodies.push_back(routine(g, name));
    names.push_back(name);
    body_size += bodies.back().size();
  }
  for (;;) {
    // Rebuilt on each pass, because the routine count in its comment and the list of calls shrink
    // as routines are dropped.
    std::string head = main_part(names, std::min(names.size(), most_calls), bytes);
    size_t used = head.size() + body_size;
    // The rest is filled by one comment of at least "/**/\n".
    if (used + 5 <= bytes || (used == bytes && !names.empty())) {
      std::string s = head;
      for (const std::string &b : bodies) s += b;
      // Either 0 or at least 5 here; a gap of 1 to 4 bytes cannot hold a comment, so it costs one
      // more routine instead.
      size_t rest = bytes - s.size();
      if (rest > 0) {
        std::string filler = "/*";
        while (filler.size() + 3 < rest) {
          filler += ' ';
          filler += g.pick(nouns);
        }
        filler.resize(rest - 3, ' ');
        s += filler + "*/\n";
      }
      return s;
    }
    // Must come before the pop, which removes the size it reads. The vectors cannot run empty
    // here, as the main part without calls fits well within 512 bytes.
    body_size -= bodies.back().size();
    bodies.pop_back();
    names.pop_back();
  }
}
