// The launcher: expansion of the embedded program record and the 6-bit decoder
// (the key-gated disclosure is disclosure.h's). main, in bindlet_main.cc, is the
// run path; it sits in a file of its own so that the tests link this code with
// a main of theirs.
#ifndef BINDLET_LAUNCHER_BINDLET_H
#define BINDLET_LAUNCHER_BINDLET_H

#include <stddef.h>
#include <stdint.h>

// The command environment that commands of the embedded program go to: under
// Regina on Linux "SYSTEM" is the shell, as when the interpreter runs a file.
extern const char *const command_environment;

// Turns count characters of 6-bit text at in into 3 * ceil(count / 4) bytes at
// out and returns that number; a count of 0 or less writes nothing. A last group
// of fewer than 4 characters reads no further than count and takes spaces for
// the missing ones. The characters are not validated.
int32_t decode(unsigned char *out, const char *in, int32_t count);

struct progline_entry;

// Rebuilds the text of one record, the main program's or a routine's, from
// its table of pieces and its stage lengths: a malloc'd buffer of
// original_length bytes and a NUL, owned by the caller, with *length_out set
// to original_length. On failure prints its message on standard error, leaves
// *length_out alone and returns null. Sets *compressed_length to encrypted_length.
char *expand_record(const progline_entry *pieces, int32_t original_length,
                    int32_t *compressed_length, int32_t encrypted_length, int32_t encoded_length,
                    int32_t *length_out);

// The checksum of a record's text that its zlib stream ends with (the
// Adler-32 of the text), read from the few characters of the 6-bit text that
// hold it, without expanding the rest. False when the lengths disagree, the
// stream is too short to be one or the table does not reach its end.
bool record_text_check(const progline_entry *pieces, int32_t encrypted_length,
                       int32_t encoded_length, uint32_t *check);

// Rebuilds the program text from the record: a malloc'd buffer of
// original_length bytes and a NUL, owned by the caller, with *length_out set
// to original_length. On failure prints its message on standard error, leaves
// *length_out alone and returns null. Overwrites compressed_length.
char *expand_program(int32_t *length_out);

// As expand_program, but the text lies in text_pages_size(original_length)
// bytes of pages of their own (os_new_pages), which the caller hands back
// with free_program_text or gives to os_read_once_stream.
char *expand_program_to_pages(int32_t *length_out);
size_t text_pages_size(int32_t length);

// Hands back the text of length bytes that expand_program (in_pages false)
// or expand_program_to_pages made; null is none.
void free_program_text(char *text, int32_t length, bool in_pages);

#endif
