// Hexadecimal digits, lines, words, UTF-8 and shell quoting, written once for
// every part of the bindlet command.
#include "common/text.h"

#include <ctype.h>
#include <string.h>

// Converts bytes to hexadecimal, cuts text into lines and words, measures UTF-8 sequences and
// quotes words for a shell. The functions share no state and depend on one another only where
// hex_digits builds on append_hex. Text is handled as raw bytes, so lengths and positions count
// bytes, not characters.
void append_hex(unsigned char byte, bool upper_case, std::string *out) {
  const char *digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  *out += digits[byte >> 4];
  *out += digits[byte & 0x0F];
}

std::string hex_digits(const unsigned char *bytes, size_t size) {
  std::string out;
  out.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) append_hex(bytes[i], false, &out);
  return out;
}

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // After a final newline start equals the size, so "a\n" gives one line and no empty second
    // one.
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> split_list(const std::string &s, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t end = s.find(separator); end != std::string::npos; end = s.find(separator, start)) {
    pieces.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  pieces.push_back(s.substr(start));
  return pieces;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos;
       at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

size_t utf8_sequence_length(const std::string &text, size_t i) {
  if (i >= text.size()) return 0;
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 start only overlong forms, 0xF5 and above only code
  // points past U+10FFFF.
  size_t length = c >= 0xF0 && c <= 0xF4   ? 4
                  : c >= 0xE0 && c <= 0xEF ? 3
                  : c >= 0xC2 && c <= 0xDF ? 2
                                           : 0;
  // A sequence cut off by the end of text counts as malformed, which also keeps the reads below in
  // bounds.
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  // Exists, since length is at least 2 here. The second byte alone settles the remaining cases: E0
  // 9F is overlong, E0 A0 is not.
  unsigned char next = static_cast<unsigned char>(text[i + 1]);
  // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
  if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0) || (c == 0xF0 && next < 0x90) ||
      (c == 0xF4 && next >= 0x90))
    return 0;
  return length;
}

std::vector<std::string> split_words(const std::string &s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

std::string shell_quoted(const std::string &word) {
  std::string out = "'";
  // No escape works inside single quotes, so a quote closes the string, adds \' and opens it
  // again: it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string shell_word(const std::string &word) {
  bool plain = !word.empty();
  for (char c : word) {
    if (!isalnum(static_cast<unsigned char>(c)) && strchr("+-./=:,_@%", c) == nullptr)
      plain = false;
  }
  return plain ? word : shell_quoted(word);
}
