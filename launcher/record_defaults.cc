// What a record made before a field existed leaves out. A record's own
// definition replaces each of these; one without it keeps the meaning it was
// made with. Kept apart from the code that reads the fields, which must not
// see the values.
#include "record.h"

// Records from before the call type gave every argument as one of its own.
__attribute__((weak)) extern const int32_t call_type = call_type_subroutine;
