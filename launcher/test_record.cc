// The record's fields for the builds that test or measure the launcher's code
// on records of their own (test_record.h).
#include "test_record.h"

#include "precompiled.h"

progline_entry progline[test_record_entries];
int32_t original_length;
int32_t compressed_length;
int32_t encrypted_length;
int32_t encoded_length;
const char *const ProgramName = "test-program";
int32_t key_length = 0;
const char key_digest[] = "";
const int32_t call_type = call_type_subroutine;

// No tokenized image: a reader of blocks passes its own to expand_precompiled.
extern const unsigned char precompiled_record[] = "";
extern const int32_t precompiled_record_size = 0;
