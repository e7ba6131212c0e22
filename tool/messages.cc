// The bindlet command's messages: one line each, nothing in them left for a
// terminal to interpret.
#include "messages.h"

#include <stdio.h>

// The length of the UTF-8 sequence at text[i] that is neither malformed nor a
// C1 control, else 0.
static size_t printable_sequence(const std::string &text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (length == 0 || c > 0xF4 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  unsigned char next = static_cast<unsigned char>(text[i + 1]);
  // Overlong forms, surrogates and code points past U+10FFFF.
  if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0) || (c == 0xF0 && next < 0x90) ||
      (c == 0xF4 && next >= 0x90))
    return 0;
  // U+0080 to U+009F.
  if (c == 0xC2 && next < 0xA0) return 0;
  return length;
}

std::string visible(const std::string &text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (size_t n = c >= 0x80 ? printable_sequence(text, i) : 0) {
      out.append(text, i, n);
      i += n;
    } else {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 0x0F];
      }
      ++i;
    }
  }
  return out;
}

void print_error(const std::string &message) {
  fprintf(stderr, "bindlet: error: %s\n", visible(message).c_str());
}

void print_warning(const std::string &message) {
  fprintf(stderr, "bindlet: warning: %s\n", visible(message).c_str());
}
