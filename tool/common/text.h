// Small text helpers that the bindlet command shares: hexadecimal digits,
// lines, words, UTF-8 sequences and words quoted for a shell.
#ifndef BINDLET_TEXT_H
#define BINDLET_TEXT_H

#include <stddef.h>

#include <string>
#include <vector>

// Appends the two hexadecimal digits of byte to *out, in upper case when
// upper_case, else in lower case.
void append_hex(unsigned char byte, bool upper_case, std::string *out);

// The size bytes at bytes as lower-case hexadecimal digits, two a byte.
std::string hex_digits(const unsigned char *bytes, size_t size);

// The lines of text, without their ends; a last line without an end counts.
std::vector<std::string> split_lines(const std::string &text);

// text with every from (not empty) replaced by to, left to right.
std::string replace_all(std::string text, const std::string &from, const std::string &to);

// The words of s, split at blanks and tabs.
std::vector<std::string> split_words(const std::string &s);

// s cut at each separator, empty pieces kept: "a,,b" gives "a", "" and "b".
std::vector<std::string> split_list(const std::string &s, char separator);

// The length of the well-formed UTF-8 sequence at text[i] (1 for an ASCII
// byte), or 0 when none starts there: a stray or missing continuation byte,
// an overlong form, a UTF-16 surrogate or a code point past U+10FFFF.
size_t utf8_sequence_length(const std::string &text, size_t i);

// word in single quotes, as either shell (sh, bash, zsh) takes it back
// unchanged.
std::string shell_quoted(const std::string &word);

// word as the shell would need it to take it back unchanged: as it is when
// it holds nothing the shell acts on, else quoted.
std::string shell_word(const std::string &word);

#endif
