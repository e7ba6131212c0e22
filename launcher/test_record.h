// The record that the launcher's unit tests, benchmarks and fuzz targets link
// in place of a generated one: no key, no image, and a table of pieces and
// stage lengths that each of them fills in before it expands the record.
#ifndef BINDLET_LAUNCHER_TEST_RECORD_H
#define BINDLET_LAUNCHER_TEST_RECORD_H

#include <stddef.h>

#include "record.h"

// The entries that progline holds, its end included: enough for the largest
// program the benchmarks cut into pieces.
const size_t test_record_entries = 1 << 18;

#endif
