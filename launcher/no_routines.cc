// The routine table of a record that has none. A record without routines
// leaves the table out, and the linker takes this empty one; a record's own
// table replaces it. Kept apart from the code that reads the table, which
// must not see the size of this one.
#include "record.h"

__attribute__((weak)) routine_record routine_table[] = {{nullptr, nullptr, nullptr, 0, 0, 0, 0}};
__attribute__((weak)) int32_t routine_count = 0;
