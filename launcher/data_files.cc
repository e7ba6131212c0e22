// Data files packed beside the program, served to its stream functions
// (memory_files.h) in the folder of the name it runs under, which is where a
// program run by the interpreter finds the files beside it. A file is
// expanded at its first open into a file in memory, kept to the end, and
// each open reads it from the start on its own.
#define BINDLET_DATA_DEFINED_HERE
#include "data_files.h"

#include <errno.h>
#include <lz4.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bindlet.h"
#include "memory_files.h"
#include "os.h"
#include "record.h"
#include "record_check.h"

const char data_support[] = "data";

// Each file's file in memory, -1 until its first open.
static int *expanded;

int find_data_file(const char *name) {
  // The table is in name order.
  int32_t low = 0, high = data_count;
  while (low < high) {
    int32_t mid = low + (high - low) / 2;
    int c = strcmp(name, data_table[mid].name);
    if (c == 0) return static_cast<int>(mid);
    if (c < 0) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return -1;
}

// The data file that name names: its very name first; where the system
// takes other names for the same file (Windows: another case, '\\' for '/'),
// the first of the table that is one of those.
static bool describe(const char *name, memory_data_file *file) {
  int i = find_data_file(name);
  for (int32_t j = 0; i < 0 && !os_file_names_exact && j < data_count; ++j) {
    if (os_same_file_name(name, data_table[j].name)) i = static_cast<int>(j);
  }
  if (i < 0) return false;
  file->index = i;
  file->size = static_cast<unsigned long long>(data_table[i].original_length);
  file->modified = data_table[i].modified;
  return true;
}

// Reads n bytes of the record's 6-bit text (characters of it) from byte at
// into out, which holds n + 6; false when the text ends first.
static bool read_text(const char *text, int32_t characters, int64_t at, unsigned char *out,
                      size_t n) {
  int64_t first = at / 3, last = (at + static_cast<int64_t>(n) + 2) / 3;
  if (last * 4 > characters) return false;
  // Whole groups from the one that holds the first byte, then the bytes wanted.
  int skip = static_cast<int>(at % 3);
  decode(out, text + first * 4, static_cast<int32_t>((last - first) * 4));
  if (skip > 0) memmove(out, out + skip, n);
  return true;
}

// One expansion: the record, its file in memory and where each chunk is.
struct expansion {
  const data_record *record;
  char *bytes;  // the file's, mapped
  int32_t chunks;
  int64_t *starts;   // each chunk's LZ4 block, in bytes of the text
  uint32_t *sizes;   // and its size
  uint32_t largest;  // the largest size
  int32_t next;      // the next chunk that no worker has taken
  bool failed;
  int error;
};

static void fail_expansion(expansion *e, int error) {
  __atomic_store_n(&e->error, error, __ATOMIC_RELAXED);
  __atomic_store_n(&e->failed, true, __ATOMIC_RELAXED);
}

// A worker: takes the chunks no other has taken, and writes each where it
// goes in the file.
static void expand_chunks(void *context) {
  expansion *e = static_cast<expansion *>(context);
  const data_record *d = e->record;
  // Room for the largest block, not for the largest LZ4 makes: a small
  // file's worker takes a few bytes, not a megabyte of fresh pages.
  unsigned char *packed = static_cast<unsigned char *>(malloc(e->largest + size_t{6}));
  if (packed == nullptr) fail_expansion(e, ENOMEM);
  while (!__atomic_load_n(&e->failed, __ATOMIC_RELAXED)) {
    int32_t i = __atomic_fetch_add(&e->next, 1, __ATOMIC_RELAXED);
    if (i >= e->chunks) break;
    int64_t done = static_cast<int64_t>(i) * data_chunk_size, left = d->original_length - done;
    int expected = static_cast<int>(left < data_chunk_size ? left : data_chunk_size);
    if (!read_text(d->text, d->encoded_length, e->starts[i], packed, e->sizes[i]) ||
        LZ4_decompress_safe(reinterpret_cast<const char *>(packed), e->bytes + done,
                            static_cast<int>(e->sizes[i]), expected) != expected) {
      fail_expansion(e, EIO);
    }
  }
  free(packed);
}

bool expand_data(const data_record *d, char *bytes) {
  if (d->original_length < 0 || d->compressed_length < 0 || d->encoded_length < 0 ||
      (static_cast<int64_t>(d->compressed_length) + 2) / 3 * 4 != d->encoded_length) {
    errno = EIO;
    return false;
  }
  expansion e = {d, bytes, 0, nullptr, nullptr, 0, 0, false, 0};
  e.chunks = static_cast<int32_t>((static_cast<int64_t>(d->original_length) + data_chunk_size - 1) /
                                  data_chunk_size);
  if (e.chunks == 0) return true;
  // The text is a string, and 6-bit text holds no NUL: lengths that run into
  // its terminator claim characters it does not have. memchr stops at the
  // terminator, so this reads nothing beyond the text.
  if (d->text == nullptr ||
      memchr(d->text, '\0', static_cast<size_t>(d->encoded_length)) != nullptr) {
    errno = EIO;
    return false;
  }
  e.starts = static_cast<int64_t *>(malloc(static_cast<size_t>(e.chunks) * sizeof *e.starts));
  e.sizes = static_cast<uint32_t *>(malloc(static_cast<size_t>(e.chunks) * sizeof *e.sizes));
  bool ok = e.starts != nullptr && e.sizes != nullptr;
  errno = ENOMEM;
  // Where each chunk is: its length, then its block.
  const uint32_t most = static_cast<uint32_t>(LZ4_compressBound(data_chunk_size));
  int64_t at = 0;
  for (int32_t i = 0; ok && i < e.chunks; ++i) {
    unsigned char size[4 + 6];
    ok = read_text(d->text, d->encoded_length, at, size, 4);
    uint32_t n =
        ok ? size[0] | size[1] << 8 | size[2] << 16 | static_cast<uint32_t>(size[3]) << 24 : 0;
    ok = ok && n <= most && at + 4 + n <= d->compressed_length;
    if (!ok) errno = EIO;
    e.starts[i] = at + 4;
    e.sizes[i] = n;
    if (ok && n > e.largest) e.largest = n;
    at += 4 + static_cast<int64_t>(n);
  }
  if (ok) {
    os_in_parallel(e.chunks, expand_chunks, &e);
    ok = !e.failed;
    if (!ok) errno = e.error;
  }
  int error = errno;
  free(e.starts);
  free(e.sizes);
  errno = error;
  return ok;
}

static bool expand_into(char *bytes, void *context) {
  return expand_data(static_cast<const data_record *>(context), bytes);
}

static FILE *open_data(int index) {
  const data_record *d = &data_table[index];
  if (expanded[index] < 0) {
    expanded[index] = os_memory_file(static_cast<size_t>(d->original_length), d->modified,
                                     expand_into, const_cast<data_record *>(d));
    if (expanded[index] < 0) return nullptr;
  }
  return os_open_memory_file(expanded[index]);
}

// The folder part of program_name, with its last separator.
static char *folder_of(const char *program_name) {
  const char *last = strrchr(program_name, os_folder_separator);
  size_t n = last != nullptr ? static_cast<size_t>(last - program_name) + 1 : 0;
  char *folder = static_cast<char *>(malloc(n + 1));
  if (folder == nullptr) return nullptr;
  memcpy(folder, program_name, n);
  folder[n] = '\0';
  return folder;
}

bool data_files_are_sound() { return record_is_sound(data_table_damage(data_table, data_count)); }

bool serve_data_files(const char *program_name) {
  if (data_count <= 0) return true;
  expanded = static_cast<int *>(malloc(static_cast<size_t>(data_count) * sizeof *expanded));
  char *folder = folder_of(program_name);
  if (expanded == nullptr || folder == nullptr) {
    fputs("No memory for the program's data\n", stderr);
    free(expanded);
    free(folder);
    expanded = nullptr;
    return false;
  }
  for (int32_t i = 0; i < data_count; ++i) expanded[i] = -1;
  bool served = serve_memory_data(folder, describe, open_data);
  free(folder);
  if (!served) {
    free(expanded);
    expanded = nullptr;
  }
  return served;
}

void release_data_files() {
  if (expanded == nullptr) return;
  stop_serving_memory_data();
  for (int32_t i = 0; i < data_count; ++i) os_close_memory_file(expanded[i]);
  free(expanded);
  expanded = nullptr;
}
