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
#include <zlib.h>

#include "bindlet.h"
#include "memory_files.h"
#include "os.h"
#include "record.h"
#include "record_check.h"

const char data_support[] = "data";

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

// Whether the packed name a (longer than n) begins with the n characters of name, as the
// system takes names: byte for byte, or (Windows) as os_same_file_name.
static bool begins_with(const char *a, const char *name, size_t n) {
  if (os_file_names_exact) return strncmp(a, name, n) == 0;
  char *start = static_cast<char *>(malloc(n + 1));
  if (start == nullptr) return false;
  memcpy(start, a, n);
  start[n] = '\0';
  bool same = os_same_file_name(start, name);
  free(start);
  return same;
}

// The data file that name names: its very name first; where the system
// takes other names for the same file (Windows: another case, '\\' for '/'),
// the first of the table that is one of those. Else the folder that name
// names, when a data file is in it: its time is the newest of theirs.
static bool describe(const char *name, memory_data_file *file, char *canonical) {
  int i = find_data_file(name);
  for (int32_t j = 0; i < 0 && !os_file_names_exact && j < data_count; ++j) {
    if (os_same_file_name(name, data_table[j].name)) i = static_cast<int>(j);
  }
  size_t n = strlen(name);
  if (i >= 0) {
    file->index = i;
    file->is_folder = false;
    file->size = static_cast<unsigned long long>(data_table[i].original_length);
    file->modified = data_table[i].modified;
    if (canonical != nullptr) memcpy(canonical, data_table[i].name, n + 1);
    return true;
  }
  bool found = false;
  for (int32_t j = 0; j < data_count; ++j) {
    const char *packed = data_table[j].name;
    if (strlen(packed) <= n || (packed[n] != '/' && packed[n] != os_folder_separator) ||
        !begins_with(packed, name, n))
      continue;
    if (!found) {
      file->index = -1;
      file->is_folder = true;
      file->size = 4096;
      file->modified = data_table[j].modified;
      if (canonical != nullptr) {
        memcpy(canonical, packed, n);
        canonical[n] = '\0';
      }
      found = true;
    } else if (data_table[j].modified > file->modified) {
      file->modified = data_table[j].modified;
    }
  }
  return found;
}

// The index-th name in folder ("" for the data folder): the table is in
// name order, so that the files of a folder inside it come one after
// another, and each such folder is named once.
static bool list_folder(const char *folder, int index, const char **name, size_t *length,
                        bool *is_folder) {
  size_t n = strlen(folder);
  const char *last = nullptr;
  size_t last_length = 0;
  int found = -1;
  for (int32_t j = 0; j < data_count; ++j) {
    const char *rest = data_table[j].name;
    if (n > 0) {
      if (strncmp(rest, folder, n) != 0 || rest[n] != '/') continue;
      rest += n + 1;
    }
    const char *slash = strchr(rest, '/');
    size_t length_here = slash != nullptr ? static_cast<size_t>(slash - rest) : strlen(rest);
    if (last != nullptr && length_here == last_length && memcmp(last, rest, length_here) == 0)
      continue;
    last = rest;
    last_length = length_here;
    if (++found == index) {
      *name = rest;
      *length = length_here;
      *is_folder = slash != nullptr;
      return true;
    }
  }
  return false;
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

// One expansion: the record, where it goes (a buffer, or a file in memory),
// where each chunk is and each chunk's check.
struct expansion {
  const data_record *record;
  char *bytes;  // the buffer; null for the file
  int fd;       // the file in memory
  int32_t chunks;
  int64_t *starts;   // each chunk's LZ4 block, in bytes of the text
  uint32_t *sizes;   // and its size
  uint32_t *checks;  // the CRC-32 of each chunk's bytes
  uint32_t largest;  // the largest size
  int32_t next;      // the next chunk that no worker has taken
  bool failed;
  int error;
};

static void fail_expansion(expansion *e, int error) {
  __atomic_store_n(&e->error, error, __ATOMIC_RELAXED);
  __atomic_store_n(&e->failed, true, __ATOMIC_RELAXED);
}

// A worker: takes the chunks no other has taken, expands each, checks it and
// puts it where it goes: straight into the buffer, or a window of the file,
// else into a buffer of its own that is then written.
static void expand_chunks(void *context) {
  expansion *e = static_cast<expansion *>(context);
  const data_record *d = e->record;
  // Room for the largest block, not for the largest LZ4 makes: a small
  // file's worker takes a few bytes, not a megabyte of fresh pages.
  unsigned char *packed = static_cast<unsigned char *>(malloc(e->largest + size_t{6}));
  // For a chunk that has no window: untouched, it costs no pages.
  size_t chunk = d->original_length < data_chunk_size ? static_cast<size_t>(d->original_length)
                                                      : size_t{data_chunk_size};
  char *out = e->bytes == nullptr ? static_cast<char *>(malloc(chunk)) : nullptr;
  // A worker takes a run of chunks at a time, and one window for the run:
  // each window closed costs every processor of the process a flush.
  const int32_t run = 8;
  // A worker without memory takes no chunk and leaves them to the others
  // (check_expansion tells when no worker had any).
  bool ready = packed != nullptr && (e->bytes != nullptr || out != nullptr);
  while (ready && !__atomic_load_n(&e->failed, __ATOMIC_RELAXED)) {
    int32_t first = __atomic_fetch_add(&e->next, run, __ATOMIC_RELAXED);
    if (first >= e->chunks) break;
    int32_t last = first + run < e->chunks ? first + run : e->chunks;
    int64_t start = static_cast<int64_t>(first) * data_chunk_size;
    int64_t end =
        last == e->chunks ? d->original_length : static_cast<int64_t>(last) * data_chunk_size;
    size_t span = static_cast<size_t>(end - start);
    char *window = e->bytes == nullptr ? os_memory_file_window(e->fd, start, span) : nullptr;
    for (int32_t i = first; i < last && !__atomic_load_n(&e->failed, __ATOMIC_RELAXED); ++i) {
      int64_t done = static_cast<int64_t>(i) * data_chunk_size, left = d->original_length - done;
      int expected = static_cast<int>(left < data_chunk_size ? left : data_chunk_size);
      size_t n = static_cast<size_t>(expected);
      char *to = e->bytes != nullptr ? e->bytes + done
                 : window != nullptr ? window + (done - start)
                                     : out;
      bool expanded = read_text(d->text, d->encoded_length, e->starts[i], packed, e->sizes[i]) &&
                      LZ4_decompress_safe(reinterpret_cast<const char *>(packed), to,
                                          static_cast<int>(e->sizes[i]), expected) == expected;
      if (!expanded) {
        fail_expansion(e, EIO);
        break;
      }
      e->checks[i] = static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef *>(to), static_cast<uInt>(expected)));
      if (e->bytes == nullptr && window == nullptr && !os_write_memory_file(e->fd, done, to, n))
        fail_expansion(e, errno);
    }
    if (window != nullptr) os_close_memory_file_window(window, start, span);
  }
  free(packed);
  free(out);
}

// After the workers: whether every chunk expanded and the file's bytes are
// the ones packed, as the record's check says; false with errno.
static bool check_expansion(void *context) {
  expansion *e = static_cast<expansion *>(context);
  if (e->failed) {
    errno = e->error;
    return false;
  }
  if (__atomic_load_n(&e->next, __ATOMIC_RELAXED) < e->chunks) {
    errno = ENOMEM;
    return false;
  }
  uLong check = 0;
  for (int32_t i = 0; i < e->chunks; ++i) {
    int64_t left = e->record->original_length - static_cast<int64_t>(i) * data_chunk_size;
    check = crc32_combine(check, e->checks[i], left < data_chunk_size ? left : data_chunk_size);
  }
  if (static_cast<uint32_t>(check) != e->record->check) {
    errno = EIO;
    return false;
  }
  return true;
}

// Expands d into e's buffer or file.
static bool expand(const data_record *d, expansion *e) {
  if (d->original_length < 0 || d->compressed_length < 0 || d->encoded_length < 0 ||
      (static_cast<int64_t>(d->compressed_length) + 2) / 3 * 4 != d->encoded_length) {
    errno = EIO;
    return false;
  }
  e->record = d;
  e->chunks = static_cast<int32_t>(
      (static_cast<int64_t>(d->original_length) + data_chunk_size - 1) / data_chunk_size);
  if (e->chunks == 0) {
    if (d->check == 0) return true;
    errno = EIO;
    return false;
  }
  // The text is a string, and 6-bit text holds no NUL: lengths that run into
  // its terminator claim characters it does not have. memchr stops at the
  // terminator, so this reads nothing beyond the text.
  if (d->text == nullptr ||
      memchr(d->text, '\0', static_cast<size_t>(d->encoded_length)) != nullptr) {
    errno = EIO;
    return false;
  }
  size_t chunks = static_cast<size_t>(e->chunks);
  e->starts = static_cast<int64_t *>(malloc(chunks * sizeof *e->starts));
  e->sizes = static_cast<uint32_t *>(malloc(chunks * sizeof *e->sizes));
  e->checks = static_cast<uint32_t *>(malloc(chunks * sizeof *e->checks));
  bool ok = e->starts != nullptr && e->sizes != nullptr && e->checks != nullptr;
  errno = ENOMEM;
  // Where each chunk is: its length, then its block.
  const uint32_t most = static_cast<uint32_t>(LZ4_compressBound(data_chunk_size));
  int64_t at = 0;
  for (int32_t i = 0; ok && i < e->chunks; ++i) {
    unsigned char size[4 + 6];
    ok = read_text(d->text, d->encoded_length, at, size, 4);
    uint32_t n =
        ok ? size[0] | size[1] << 8 | size[2] << 16 | static_cast<uint32_t>(size[3]) << 24 : 0;
    ok = ok && n <= most && at + 4 + n <= d->compressed_length;
    if (!ok) errno = EIO;
    e->starts[i] = at + 4;
    e->sizes[i] = n;
    if (ok && n > e->largest) e->largest = n;
    at += 4 + static_cast<int64_t>(n);
  }
  // Workers apart from the caller write files only.
  if (ok && e->bytes == nullptr) {
    ok = os_in_parallel(e->chunks, expand_chunks, check_expansion, e);
  } else if (ok) {
    expand_chunks(e);
    ok = check_expansion(e);
  }
  int error = errno;
  free(e->starts);
  free(e->sizes);
  free(e->checks);
  errno = error;
  return ok;
}

bool expand_data(const data_record *d, char *bytes) {
  expansion e = {};
  e.bytes = bytes;
  e.fd = -1;
  return expand(d, &e);
}

bool expand_data_to_file(const data_record *d, int fd) {
  expansion e = {};
  e.fd = fd;
  return expand(d, &e);
}

// Each file's file in memory, kept from its first open, which later opens
// open again: -1 until then, and where it cannot be opened again.
static int *expanded;
// The system opens no file in memory again (Linux without /proc): each open
// then expands its own.
static bool expanded_each_time;

// Closes the kept files but keep, which later opens expand again; false when
// none was kept.
static bool release_kept(int32_t keep) {
  bool any = false;
  for (int32_t i = 0; i < data_count; ++i) {
    if (i == keep || expanded[i] < 0) continue;
    os_close_memory_file(expanded[i]);
    expanded[i] = -1;
    any = true;
  }
  return any;
}

// The index-th file, expanded into a new, read-only file in memory; -1 with
// errno (data_damaged_errno when its bytes are not the ones packed).
static int expand_file(int index) {
  const data_record *d = &data_table[index];
  int fd = os_new_memory_file(d->original_length > 0 ? static_cast<size_t>(d->original_length) : 0);
  if (fd < 0) return -1;
  if (!expand_data_to_file(d, fd) || !os_finish_memory_file(fd, d->modified)) {
    int error = errno == EIO ? data_damaged_errno : errno;
    os_close_memory_file(fd);
    errno = error;
    return -1;
  }
  return fd;
}

static FILE *try_open(int index) {
  if (!expanded_each_time && expanded[index] >= 0) {
    FILE *f = os_open_memory_file(expanded[index]);
    if (f != nullptr || errno != ENOSYS) return f;
    expanded_each_time = true;
    release_kept(-1);
  }
  int fd = expand_file(index);
  if (fd < 0) return nullptr;
  if (!expanded_each_time) {
    FILE *f = os_open_memory_file(fd);
    if (f != nullptr) {
      expanded[index] = fd;
      return f;
    }
    if (errno != ENOSYS) {
      int error = errno;
      os_close_memory_file(fd);
      errno = error;
      return nullptr;
    }
    expanded_each_time = true;
    release_kept(-1);
  }
  return os_memory_file_stream(fd);
}

// Each file kept holds a descriptor: when the process has none left, the
// others' are given back (their open streams read on) and the open is
// tried again, so that a program reads as many files as it could on disk.
static FILE *open_data(int index) {
  FILE *f = try_open(index);
  if (f == nullptr && (errno == EMFILE || errno == ENFILE) && release_kept(index))
    f = try_open(index);
  return f;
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
  if (served) list_memory_data(list_folder);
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
