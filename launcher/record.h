// The embedded program record: the data that `bindlet record` generates for one
// REXX program and that the launcher reads back. Every executable links exactly
// one record; its lengths count bytes, or characters of the 6-bit text.
#ifndef BINDLET_RECORD_H
#define BINDLET_RECORD_H

#include <stdint.h>

// One piece of the encoded text. The table ends with { 0, nullptr }.
struct progline_entry {
  int32_t length;    // characters in the piece, terminator not counted
  const char *text;  // NUL-terminated piece; the terminator is never read
};

extern progline_entry progline[];
extern int32_t original_length;    // bytes of program text
extern int32_t compressed_length;  // bytes of the zlib stream
extern int32_t encrypted_length;   // equals compressed_length: no cipher stage
extern int32_t encoded_length;     // characters of 6-bit text, 4 * ceil(encrypted_length / 3)
extern const char *const ProgramName;
extern int32_t key_length;       // characters of the disclosure key; 0 when none was set
extern const char key_digest[];  // password hash of the key, NUL-terminated; "" when none
// A record with a key also refers to key_support, which links the launcher's
// disclosure in (disclosure.h).
extern const char key_support[];

// How the program receives its command line, as the interpreter's call type:
// call_type_subroutine, every argument as one of its own (the default);
// call_type_command, all of them joined into one string, as when the
// interpreter runs a program file. The values are RXSUBROUTINE and RXCOMMAND.
const int32_t call_type_command = 0;
const int32_t call_type_subroutine = 1;
// A record may leave it out: the launcher's weak definition,
// call_type_subroutine, then stands in (record_defaults.cc).
extern const int32_t call_type;

// An external routine packed beside the main program: a record of the same
// form, its own table of pieces and stage lengths. The launcher only ever
// writes compressed_length, as for the main program.
struct routine_record {
  const char *name;       // the routine's name in upper case; null ends the table
  const char *file_name;  // the file it was packed from, without its folder
  const progline_entry *progline;
  int32_t original_length;
  int32_t compressed_length;
  int32_t encrypted_length;
  int32_t encoded_length;
};

// The routines in the order they were given, ending with an entry whose name
// is null, and their number. A record without routines leaves both out; one
// with routines also refers to routine_support, which links the launcher's
// routine code in (routines.h).
extern routine_record routine_table[];
extern int32_t routine_count;
extern const char routine_support[];

// A data file packed beside the program (bindlet build --data): its name,
// its path relative to the program's folder with '/' between folders, and
// its bytes in 6-bit text as LZ4 blocks, one for each data_chunk_size bytes
// (the last for what is left), each after its length in 4 bytes, least
// significant first. The launcher expands it when the program first opens
// it, a chunk at a time, which stays in the processor's cache.
const int32_t data_chunk_size = 1 << 20;

struct data_record {
  const char *name;  // null ends the table
  const char *text;  // the block's 6-bit text, encoded_length characters
  int32_t original_length;
  int32_t compressed_length;  // bytes of the chunks with their lengths
  int32_t encoded_length;
  int64_t modified;  // its modification time when packed, in seconds since 1970
  uint32_t check;    // the CRC-32 of its bytes (zlib's crc32)
};

// The data files in name order, ending with an entry whose name is null,
// and their number. A record without data leaves both out; one with data
// also refers to data_support, which links the launcher's data code in
// (data_files.h).
extern const data_record data_table[];
extern const int32_t data_count;
extern const char data_support[];

#endif
