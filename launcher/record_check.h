// Checks of the embedded record's structure before any of it is used: its
// counts, lengths and tables against each other, and every pointer of its
// tables against the executable's own image, so that walking, copying and
// searching them reads nothing outside it. What the texts hold is checked
// where they are expanded (zlib's check of the program and the routines).
#ifndef BINDLET_RECORD_CHECK_H
#define BINDLET_RECORD_CHECK_H

#include <stdint.h>

#include "record.h"

// Each returns the first damage found as a phrase that names the fields
// ("routine_count is 0, but routine_table holds 1 routine"), in a buffer
// that the next call reuses; null when the record is sound.

// The main program's fields besides its text: call_type, key_length and
// ProgramName.
const char *program_fields_damage();

// One text's pieces and stage lengths (the main program's, or a routine's),
// named after prefix ("" for the program's own fields, "routine_table[0]."
// for a routine's).
const char *text_record_damage(const char *prefix, const progline_entry *pieces,
                               int32_t original_length, int32_t compressed_length,
                               int32_t encrypted_length, int32_t encoded_length);

// The routine table against its count, and each routine's names and text.
const char *routine_table_damage(const routine_record *table, int32_t count);

// The data table against its count, its names (present, in name order) and
// each file's lengths and text, as far as they can be told apart from its
// bytes, which are checked when the file is expanded.
const char *data_table_damage(const data_record *table, int32_t count);

// Prints "Embedded program record is damaged: DAMAGE." on standard error
// when damage is not null; returns whether the record is sound.
bool record_is_sound(const char *damage);

#endif
