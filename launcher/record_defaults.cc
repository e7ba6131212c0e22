// The fields a record may leave out, each with the value that stands in for
// it; a record's own definition replaces it. Kept apart from the code that
// reads the fields, which must not see the values.
#include "record.h"

// Without the field, every argument is one of its own.
__attribute__((weak)) extern const int32_t call_type = call_type_subroutine;
