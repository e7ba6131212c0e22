// The record generator: turns a REXX program into the C++ source of its
// embedded program record (zlib stream, 6-bit text, 100-character pieces).
#ifndef BINDLET_TOOL_PACKING_RECORD_WRITER_H
#define BINDLET_TOOL_PACKING_RECORD_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "record.h"

// The largest program the record's 32-bit signed lengths can describe.
const uint64_t max_program_bytes = INT32_MAX;
const size_t piece_length = 100;

// Compresses text into *stream as a zlib stream at zlib's best level, as the
// record holds it; returns false when zlib fails.
bool compress_program(const std::string &text, std::string *stream);

// Pads bytes to a multiple of 3 with zero bytes and encodes every group of 3
// as 4 characters from 0x20 to 0x5F.
std::string encode_6bit(const std::string &bytes);

// bytes as a C++ narrow string literal, quotes included. Only printable ASCII
// other than the quote, the backslash and '?' stands as itself; every other
// byte is a three-digit octal escape, so no input can end the literal, splice a
// line, form a trigraph or change what the source around it does.
std::string c_string_literal(const std::string &bytes);

// name reduced to characters that are safe in a line comment.
std::string comment_safe(const std::string &name);

struct record_key {
  int32_t length;      // characters of the key; 0 for none
  std::string digest;  // the key's password hash; empty for none
};

// An external routine to pack beside the main program.
struct routine_source {
  std::string name;       // the name it is called by, in upper case
  std::string file_name;  // the file it comes from, without its folder
  std::string text;
};

// A data file to pack beside the program (bindlet build --data).
struct data_source {
  std::string name;  // its path relative to the program's folder, '/' between folders
  std::string bytes;
  int64_t modified = 0;  // its modification time, in seconds since 1970
};

// The largest data file a record holds: the most that LZ4 compresses in one
// block.
extern const uint64_t max_data_bytes;

// A tokenized image packed beside the program (bindlet build --precompile):
// its size and that of its block in the executable, for the .bindlet section.
struct packed_image {
  uint64_t size = 0;
  uint64_t block_size = 0;
};

// Writes the record source for program, and for its routines in the order
// given and its data files (in name order, each name once), into *source;
// call_type is call_type_command or call_type_subroutine, from record.h. Without routines the
// source is that of a program alone. Returns false with the reason in *error when the program, a
// routine or a stream is too large for the record (the reason then names the routine's file).
// linked names the parts that the executable links in beside the record, for
// the .bindlet section (linked_parts.h).
bool make_record_source(const std::string &program, const std::string &name, const record_key &key,
                        int32_t call_type, std::string *source, std::string *error);
bool make_record_source(const std::string &program, const std::string &name, const record_key &key,
                        int32_t call_type, const std::vector<routine_source> &routines,
                        std::string *source, std::string *error,
                        const packed_image &image = packed_image(),
                        const std::vector<data_source> &data = {},
                        const std::vector<std::string> &linked = {});

// The record's lines that make the executable take path for its own (what
// PARSE SOURCE gives, the folder of its data and routines) in place of the
// path the system tells (bindlet run).
std::string own_path_record_source(const std::string &path);

#endif
