// The exit status of a program that has run, or that the interpreter stopped
// with an error. RexxStart's return-code slot
// holds only the leading digits of the returned string ("1e2" gives 1, "2.5"
// gives 2); the interpreter's command reads the whole string as a number, and
// a packed program's status is the command's.
#include "exit_status.h"

#include <ctype.h>
#include <limits.h>
#include <stdint.h>

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The interpreter takes its blanks from the C library's table for the current
// locale, as isspace does.
static bool is_blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// A bound beyond every exponent that can still give a whole number that fits
// an int: a larger one gives 0, as the interpreter's own bound does.
static const int64_t exponent_bound = 1000000000;

int status_of_result(const char *text, size_t length) {
  if (text == nullptr) return 0;
  const char *p = text, *end = text + length;
  while (p < end && is_blank(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p++ == '-';
    while (p < end && is_blank(*p)) ++p;
  }
  while (end > p && is_blank(end[-1])) --end;

  // The mantissa: digits with at most one point. The value is then
  // significant * 10^scale, significant without leading zeros.
  int64_t significant = 0;
  int64_t scale = 0;
  bool digit_seen = false, point_seen = false, too_large = false;
  // Digits after the first nonzero one, which matter only for whether the
  // number is whole and how large it is.
  int64_t digits_kept = 0;
  for (; p < end && (is_digit(*p) || *p == '.'); ++p) {
    if (*p == '.') {
      if (point_seen) return 0;
      point_seen = true;
      continue;
    }
    digit_seen = true;
    if (point_seen) --scale;
    if (significant == 0 && *p == '0') continue;
    // Eleven significant digits already exceed any int: count the rest.
    if (digits_kept < 11) {
      significant = significant * 10 + (*p - '0');
      ++digits_kept;
    } else {
      if (*p != '0') too_large = true;
      ++scale;
    }
  }
  if (!digit_seen) return 0;

  if (p < end) {
    if (*p != 'e' && *p != 'E') return 0;
    ++p;
    bool exponent_negative = false;
    if (p < end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    if (p == end) return 0;
    int64_t exponent = 0;
    for (; p < end; ++p) {
      if (!is_digit(*p)) return 0;
      if (exponent < exponent_bound) exponent = exponent * 10 + (*p - '0');
    }
    scale += exponent_negative ? -exponent : exponent;
  }

  if (significant == 0 && !too_large) return 0;
  // Zeros at the end of the significant digits move into the scale.
  while (significant % 10 == 0) {
    significant /= 10;
    ++scale;
  }
  if (too_large || scale < 0) return 0;  // a nonzero fraction, or too large
  for (; scale > 0; --scale) {
    significant *= 10;
    if (significant > INT_MAX) return 0;
  }
  if (significant > INT_MAX) return 0;
  return static_cast<int>(negative ? -significant : significant);
}

int status_of_interpreter_error(long interpreter_status) {
  // Regina's error numbers run from 1 to 99; -1 stands for an error without one.
  if (interpreter_status < 0 && interpreter_status >= -255)
    return static_cast<int>(interpreter_status);
  return 1;
}
