// What an executable tells of itself without running: bindlet's version, the
// call type, whether a key is set, and the size and SHA-256 of each text
// packed, written by the record source into a section of its own (.bindlet)
// that `bindlet inspect` reads back.
#ifndef BINDLET_RECORD_INFO_H
#define BINDLET_RECORD_INFO_H

#include <stdint.h>

#include <string>
#include <vector>

// The section's name: eight characters at most, as PE keeps in an image.
extern const char record_info_section[];

// One text packed: the program, a routine or a data file.
struct packed_text_info {
  std::string name;       // the program's name, or the routine's in upper case
  std::string file_name;  // a routine's file, without folder; "" for the program
  uint64_t size = 0;      // bytes of text
  std::string sha256;     // of the text, 64 lower-case hexadecimal digits
};

struct record_info {
  std::string version;    // bindlet's
  std::string call_type;  // "subroutine" or "command"
  bool key_set = false;   // never the key's digest
  packed_text_info program;
  std::vector<packed_text_info> routines;  // in the order the disclosure prints them
  // The data files (bindlet build --data), in name order: a name is the
  // file's path relative to the program's folder.
  std::vector<packed_text_info> data;
  // The size of the tokenized image of bindlet build --precompile, and of
  // the block (header and compressed image) that the executable holds; both
  // 0 when there is none.
  uint64_t image_size = 0;
  uint64_t image_block_size = 0;
  // The ids of the parts linked in beside the record (linked_parts.h), in
  // the table's order; empty in the sections of older bindlets.
  std::vector<std::string> linked;
};

// The SHA-256 of text as 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string &text);

// The section's contents: lines of "field value ...", each ended by a NUL,
// then an empty one. Values are separated by blanks; in a name, every byte
// below 0x21, 0x7F and '%' is written as %XX.
std::string record_info_bytes(const record_info &info);

// Reads the section's contents back into *info. Lines of fields it does not
// know are left aside, for sections of later versions. Returns false with the
// reason in *error when a field is missing or malformed.
bool parse_record_info(const std::string &bytes, record_info *info, std::string *error);

#endif
