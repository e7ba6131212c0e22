// The .bindlet section's lines, written by the record generator and read by
// bindlet inspect.
#include "common/record_info.h"

#include <sodium.h>

#include "common/text.h"

// Turns a record_info into the bytes of the section and back again. Writing joins escaped words
// with blanks and ends each line with a NUL; reading cuts at the NULs, checks the format line,
// then takes each further line by its first word and at last checks that the required fields were
// seen. Both directions rest on escaped and unescaped being inverses, so a change to one needs the
// same change in the other.
const char record_info_section[] = ".bindlet";

// The first line, and the format's version in it.
static const char format_line[] = "bindlet-record-info 1";

std::string sha256_hex(const std::string &text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(text.data()), text.size());
  return hex_digits(digest, sizeof digest);
}

// A blank in a name would split it into two words, a NUL would end the line early, and a bare '%'
// would read as an escape. "my prog%" becomes "my%20prog%25"; bytes from 0x80 up pass unchanged.
static std::string escaped(const std::string &name) {
  std::string out;
  for (unsigned char c : name) {
    if (c <= 0x20 || c == 0x7F || c == '%') {
      out += '%';
      append_hex(c, true, &out);
    } else {
      out += static_cast<char>(c);
    }
  }
  // An empty name would leave no word to read. "%" cannot clash with a real percent sign, which is
  // written "%25".
  return out.empty() ? "%" : out;
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An escaped name back as its bytes; false when an escape is malformed. "%"
// alone stands for the empty name.
static bool unescaped(const std::string &word, std::string *name) {
  name->clear();
  if (word == "%") return true;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      *name += word[i];
      continue;
    }
    // Both digits must lie inside the word: in "a%4" the '%' is at 1 and 1 + 2 reaches the size,
    // 3, so it is refused. "%41" passes and gives 4 * 16 + 1 = 65, 'A'.
    if (i + 2 >= word.size()) return false;
    int high = hex_value(word[i + 1]), low = hex_value(word[i + 2]);
    if (high < 0 || low < 0) return false;
    *name += static_cast<char>(high * 16 + low);
    // Steps over the two digits; the loop's own increment steps over the '%'.
    i += 2;
  }
  return true;
}

static std::string text_fields(const packed_text_info &t) {
  return std::to_string(t.size) + " " + t.sha256;
}

// The call type and the digests are written as they stand, without escaping, so the caller must
// supply them in the form that parse_record_info accepts.
std::string record_info_bytes(const record_info &info) {
  std::vector<std::string> lines = {
      format_line,
      "version " + escaped(info.version),
      "call-type " + info.call_type,
      std::string("key ") + (info.key_set ? "set" : "none"),
      "program " + text_fields(info.program) + " " + escaped(info.program.name),
  };
  for (const packed_text_info &r : info.routines) {
    lines.push_back("routine " + text_fields(r) + " " + escaped(r.name) + " " +
                    escaped(r.file_name));
  }
  for (const packed_text_info &d : info.data) {
    lines.push_back("data " + text_fields(d) + " " + escaped(d.name));
  }
  // The parser refuses a zero in either size, so an image size must come with a block size above
  // zero.
  if (info.image_size > 0) {
    lines.push_back("image " + std::to_string(info.image_size) + " " +
                    std::to_string(info.image_block_size));
  }
  // Left out when empty, because the parser refuses a "linked" line without ids.
  if (!info.linked.empty()) {
    std::string line = "linked";
    for (const std::string &id : info.linked) line += " " + escaped(id);
    lines.push_back(line);
  }
  std::string out;
  // The NUL is added as a char; as the string literal "\0" it would add nothing.
  for (const std::string &line : lines) out += line + '\0';
  return out + '\0';
}

// Runs of blanks give no empty words, so the word counts checked later are not upset by a doubled
// blank.
static std::vector<std::string> words_of(const std::string &line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    size_t end = line.find(' ', i);
    if (end == std::string::npos) end = line.size();
    if (end > i) words.push_back(line.substr(i, end - i));
    i = end + 1;
  }
  return words;
}

static bool is_sha256(const std::string &word) {
  if (word.size() != 64) return false;
  for (char c : word) {
    // hex_value takes both cases, so upper case is ruled out separately.
    if (hex_value(c) < 0 || (c >= 'A' && c <= 'F')) return false;
  }
  return true;
}

// A size as the section writes it: decimal digits that fit in 64 bits.
static bool read_size(const std::string &word, uint64_t *size) {
  // Nineteen digits are at most 9999999999999999999, below the 64-bit limit of
  // 18446744073709551615, so stoull cannot throw. Any word of 20 digits is refused, even one that
  // would fit.
  if (word.empty() || word.size() > 19 || word.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *size = std::stoull(word);
  return true;
}

// Reads "SIZE SHA256 NAME [FILE]" from words[1..] into *t.
static bool read_text(const std::vector<std::string> &words, bool routine, packed_text_info *t) {
  // The count includes the field's own word, words[0].
  if (words.size() != (routine ? 5u : 4u)) return false;
  if (!read_size(words[1], &t->size)) return false;
  t->sha256 = words[2];
  if (!is_sha256(t->sha256) || !unescaped(words[3], &t->name)) return false;
  return !routine || unescaped(words[4], &t->file_name);
}

// *info is emptied first and filled line by line, so after a false return it may hold part of the
// section.
bool parse_record_info(const std::string &bytes, record_info *info, std::string *error) {
  *info = record_info();
  std::vector<std::string> lines;
  size_t i = 0;
  for (;;) {
    size_t end = bytes.find('\0', i);
    if (end == std::string::npos) {
      *error = "the section ends inside a line";
      return false;
    }
    // The empty line ends the contents; bytes after it are not looked at.
    if (end == i) break;
    lines.push_back(bytes.substr(i, end - i));
    i = end + 1;
  }
  // 20 is the length of the prefix with its blank. Checking it first also makes the substr(20)
  // below valid.
  if (lines.empty() || lines[0].compare(0, 20, "bindlet-record-info ") != 0) {
    *error = "the section does not start as bindlet writes it";
    return false;
  }
  if (lines[0] != format_line) {
    *error = "the section is of another format (" + lines[0].substr(20) +
             ") than this bindlet reads (1)";
    return false;
  }
  bool seen_version = false, seen_call_type = false, seen_key = false, seen_program = false,
       seen_image = false, seen_linked = false;
  for (size_t n = 1; n < lines.size(); ++n) {
    std::vector<std::string> w = words_of(lines[n]);
    // A line of blanks alone has no w[0] to look at.
    if (w.empty()) continue;
    bool ok = true;
    if (w[0] == "version") {
      // The flag is tested before it is set, so the first line passes and a second one of the same
      // field is malformed.
      ok = w.size() == 2 && unescaped(w[1], &info->version) && !seen_version;
      seen_version = true;
    } else if (w[0] == "call-type") {
      ok = w.size() == 2 && (w[1] == "subroutine" || w[1] == "command") && !seen_call_type;
      // The line may be the bare field word, in which case there is no w[1].
      info->call_type = w.size() > 1 ? w[1] : "";
      seen_call_type = true;
    } else if (w[0] == "key") {
      ok = w.size() == 2 && (w[1] == "set" || w[1] == "none") && !seen_key;
      info->key_set = w.size() > 1 && w[1] == "set";
      seen_key = true;
    } else if (w[0] == "program") {
      ok = read_text(w, false, &info->program) && !seen_program;
      seen_program = true;
    } else if (w[0] == "routine") {
      packed_text_info r;
      ok = read_text(w, true, &r);
      info->routines.push_back(r);
    } else if (w[0] == "data") {
      packed_text_info d;
      ok = read_text(w, false, &d);
      info->data.push_back(d);
    } else if (w[0] == "image") {
      // Zero stands for no image in record_info, so a line that states it is malformed.
      ok = w.size() == 3 && read_size(w[1], &info->image_size) &&
           read_size(w[2], &info->image_block_size) && info->image_size > 0 &&
           info->image_block_size > 0 && !seen_image;
      seen_image = true;
    } else if (w[0] == "linked") {
      ok = w.size() > 1 && !seen_linked;
      // Stops at the first malformed id, keeping ok false for the check below.
      for (size_t k = 1; ok && k < w.size(); ++k) {
        std::string id;
        ok = unescaped(w[k], &id);
        info->linked.push_back(id);
      }
      seen_linked = true;
    }
    // A field that no branch knows leaves ok true and is passed over. Since n counts from 0 at the
    // format line, n + 1 is the line's number counted from 1.
    if (!ok) {
      *error = "its line " + std::to_string(n + 1) + " is malformed";
      return false;
    }
  }
  // Names the first absent field in this order; routine, data, image and linked lines may be
  // absent.
  const char *missing = !seen_version     ? "version"
                        : !seen_call_type ? "call-type"
                        : !seen_key       ? "key"
                        : !seen_program   ? "program"
                                          : nullptr;
  if (missing != nullptr) {
    *error = std::string("it has no ") + missing + " line";
    return false;
  }
  return true;
}
