// The bindlet command's messages: one line each, nothing in them left for a
// terminal to interpret.
#include "common/messages.h"

#include <stdio.h>

#include "common/text.h"

// The length of the UTF-8 sequence at text[i] that is neither malformed nor a
// C1 control (U+0080 to U+009F), else 0.
static size_t printable_sequence(const std::string &text, size_t i) {
  size_t length = utf8_sequence_length(text, i);
  bool c1_control = length == 2 && static_cast<unsigned char>(text[i]) == 0xC2 &&
                    static_cast<unsigned char>(text[i + 1]) < 0xA0;
  return c1_control ? 0 : length;
}

std::string visible(const std::string &text) {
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
        append_hex(c, false, &out);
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

void print_note(const std::string &message) {
  fprintf(stderr, "bindlet: note: %s\n", visible(message).c_str());
}
