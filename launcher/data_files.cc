// Data files packed beside the program, served to its stream functions
// (memory_files.h) in the folder of the name it runs under, which is where a
// program run by the interpreter finds the files beside it. A file is
// expanded at its first open into a file in memory, kept to the end, and
// each open reads it from the start on its own.
#define BINDLET_DATA_DEFINED_HERE
#include "data_files.h"

#include <errno.h>
#include <stdint.h>
#include <lz4.h>
#include <stdlib.h>
#include <string.h>

#include "bindlet.h"
#include "memory_files.h"
#include "os.h"
#include "record.h"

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

static bool describe(const char *name, memory_data_file *file) {
  int i = find_data_file(name);
  if (i < 0) return false;
  file->index = i;
  file->size = static_cast<unsigned long long>(data_table[i].original_length);
  file->modified = data_table[i].modified;
  return true;
}

// The record's 6-bit text, read a few bytes at a time.
struct text_reader {
  const char *text;
  int32_t characters;
  int64_t at;  // bytes read so far
};

// Reads n bytes of the text into out, which holds n + 6; false when the text
// ends first.
static bool read_text(text_reader *r, unsigned char *out, size_t n) {
  int64_t first = r->at / 3, last = (r->at + static_cast<int64_t>(n) + 2) / 3;
  if (last * 4 > r->characters) return false;
  // Whole groups from the one that holds the first byte, then the bytes wanted.
  int skip = static_cast<int>(r->at % 3);
  decode(out, r->text + first * 4, static_cast<int32_t>((last - first) * 4));
  if (skip > 0) memmove(out, out + skip, n);
  r->at += static_cast<int64_t>(n);
  return true;
}

// Expands the record's chunks, one at a time, into the file in memory fd;
// false when the record is damaged or there is no memory, with errno set.
static bool expand_into(int fd, void *context) {
  const data_record *d = static_cast<const data_record *>(context);
  if (d->original_length < 0 || d->compressed_length < 0 || d->encoded_length < 0 ||
      (static_cast<int64_t>(d->compressed_length) + 2) / 3 * 4 != d->encoded_length) {
    errno = EIO;
    return false;
  }
  const size_t chunk = static_cast<size_t>(data_chunk_size);
  const size_t most = static_cast<size_t>(LZ4_compressBound(data_chunk_size));
  unsigned char *packed = static_cast<unsigned char *>(malloc(most + 6));
  char *plain = static_cast<char *>(malloc(chunk));
  bool ok = packed != nullptr && plain != nullptr;
  errno = ENOMEM;
  text_reader r = {d->text, d->encoded_length, 0};
  for (int64_t done = 0; ok && done < d->original_length;) {
    int64_t left = d->original_length - done;
    int expected = static_cast<int>(left < data_chunk_size ? left : data_chunk_size);
    unsigned char size[4 + 6];
    ok = read_text(&r, size, 4);
    uint32_t n = ok ? size[0] | size[1] << 8 | size[2] << 16 | static_cast<uint32_t>(size[3]) << 24
                    : 0;
    ok = ok && n <= most && r.at + n <= d->compressed_length && read_text(&r, packed, n) &&
         LZ4_decompress_safe(reinterpret_cast<const char *>(packed), plain, static_cast<int>(n),
                             expected) == expected;
    if (!ok) errno = EIO;
    ok = ok && os_write_memory_file(fd, plain, static_cast<size_t>(expected));
    done += expected;
  }
  int error = errno;
  free(packed);
  free(plain);
  errno = error;
  return ok;
}

static FILE *open_data(int index) {
  const data_record *d = &data_table[index];
  if (expanded[index] < 0) {
    expanded[index] = os_memory_file(d->modified, expand_into, const_cast<data_record *>(d));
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
