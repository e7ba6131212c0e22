// The record's structural checks (record_check.h). They take the tables as
// arguments rather than naming them, so that an executable links the routine
// and data tables only where its record has them, and the tests can hand
// over tables of their own.
#include "record_check.h"

#include <lz4.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "os.h"

static char damage_text[256];

// The phrase, formatted into damage_text.
__attribute__((format(printf, 1, 2))) static const char *damage(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(damage_text, sizeof damage_text, format, args);
  va_end(args);
  return damage_text;
}

// True when the n bytes at p lie in the executable's image.
static bool in_image(const void *p, size_t n) { return p != nullptr && os_image_room(p) >= n; }

// True when s is a string that ends inside the image.
static bool string_in_image(const char *s) {
  size_t room = s != nullptr ? os_image_room(s) : 0;
  return room > 0 && memchr(s, '\0', room) != nullptr;
}

// Deflate makes no stream smaller than this many bytes of what it holds.
static const int64_t deflate_most_ratio = 1032;
// A zlib stream holds at least its 2-byte header and its 4-byte check.
static const int32_t zlib_least_stream = 6;

static int64_t encoded_size(int64_t bytes) { return 4 * ((bytes + 2) / 3); }

const char *program_fields_damage() {
  if (call_type != call_type_command && call_type != call_type_subroutine)
    return damage("call_type is %ld, neither call_type_command nor call_type_subroutine",
                  static_cast<long>(call_type));
  if (key_length < 0) return damage("key_length is %ld", static_cast<long>(key_length));
  if (key_length > 0 && key_digest[0] == '\0')
    return damage("key_length is %ld, but key_digest is empty", static_cast<long>(key_length));
  if (!string_in_image(ProgramName)) return damage("ProgramName lies outside the executable");
  return nullptr;
}

const char *text_record_damage(const char *prefix, const progline_entry *pieces,
                               int32_t original_length, int32_t compressed_length,
                               int32_t encrypted_length, int32_t encoded_length) {
  if (encrypted_length < zlib_least_stream)
    return damage("%sencrypted_length is %ld, shorter than any zlib stream", prefix,
                  static_cast<long>(encrypted_length));
  if (compressed_length != encrypted_length)
    return damage("%scompressed_length is %ld, not encrypted_length %ld", prefix,
                  static_cast<long>(compressed_length), static_cast<long>(encrypted_length));
  if (encoded_length != encoded_size(encrypted_length))
    return damage("%sencoded_length is %ld, not the %lld characters of encrypted_length %ld",
                  prefix, static_cast<long>(encoded_length),
                  static_cast<long long>(encoded_size(encrypted_length)),
                  static_cast<long>(encrypted_length));
  if (original_length < 0 ||
      static_cast<int64_t>(original_length) > deflate_most_ratio * encrypted_length)
    return damage("%soriginal_length is %ld, more than a zlib stream of %ld bytes holds", prefix,
                  static_cast<long>(original_length), static_cast<long>(encrypted_length));
  int64_t total = 0;
  for (int32_t k = 0;; ++k) {
    const progline_entry *p = pieces + k;
    if (!in_image(p, sizeof *p))
      return damage("%sprogline[%ld] lies outside the executable", prefix, static_cast<long>(k));
    if (p->length == 0 && p->text == nullptr) break;
    if (p->length <= 0)
      return damage("%sprogline[%ld] has the length %ld", prefix, static_cast<long>(k),
                    static_cast<long>(p->length));
    if (total + p->length > encoded_length)
      return damage("%sprogline[%ld] runs past encoded_length %ld", prefix, static_cast<long>(k),
                    static_cast<long>(encoded_length));
    // A piece is a string of 6-bit text, which holds no NUL, and its
    // terminator comes right after its length; memchr stops at a string's
    // terminator, before its length if it is shorter.
    if (!in_image(p->text, static_cast<size_t>(p->length) + 1) ||
        memchr(p->text, '\0', static_cast<size_t>(p->length)) != nullptr ||
        p->text[p->length] != '\0')
      return damage("%sprogline[%ld] is not a piece of %ld characters", prefix,
                    static_cast<long>(k), static_cast<long>(p->length));
    total += p->length;
  }
  if (total != encoded_length)
    return damage("%sprogline holds %lld characters, not encoded_length %ld", prefix,
                  static_cast<long long>(total), static_cast<long>(encoded_length));
  return nullptr;
}

// The damage of a table whose count is count, and whose first entry
// without a name (its end) is entry end, or whose entry end lies outside the
// image when past is true.
static const char *count_damage(const char *table, const char *count_name, int32_t count,
                                int32_t end, bool past) {
  if (past)
    return damage("%s has no end within the executable, past %s %ld", table, count_name,
                  static_cast<long>(count));
  return damage("%s is %ld, but %s ends at entry %ld", count_name, static_cast<long>(count), table,
                static_cast<long>(end));
}

// True when name is the name of a routine packed from file_name: the file
// name less its last extension, in upper case, as bindlet names it. A call
// reaches the routine by either, so a flip in one would send it elsewhere.
static bool names_its_file(const char *name, const char *file_name) {
  const char *dot = strrchr(file_name, '.');
  size_t n =
      dot != nullptr && dot != file_name ? static_cast<size_t>(dot - file_name) : strlen(file_name);
  for (size_t i = 0; i < n; ++i) {
    char c = file_name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (name[i] != c) return false;
  }
  return name[n] == '\0';
}

const char *routine_table_damage(const routine_record *table, int32_t count) {
  if (count < 0) return damage("routine_count is %ld", static_cast<long>(count));
  char prefix[48];
  for (int32_t i = 0;; ++i) {
    const routine_record *r = table + i;
    if (!in_image(r, sizeof *r))
      return count_damage("routine_table", "routine_count", count, i, true);
    if (r->name == nullptr) {
      if (i != count) return count_damage("routine_table", "routine_count", count, i, false);
      return nullptr;
    }
    if (i >= count)
      return damage("routine_count is %ld, but routine_table holds more routines",
                    static_cast<long>(count));
    snprintf(prefix, sizeof prefix, "routine_table[%ld].", static_cast<long>(i));
    if (!string_in_image(r->name) || r->name[0] == '\0')
      return damage("%sname is no name within the executable", prefix);
    if (!string_in_image(r->file_name) || r->file_name[0] == '\0')
      return damage("%sfile_name is no name within the executable", prefix);
    if (!names_its_file(r->name, r->file_name))
      return damage("%sname is not the name of %sfile_name", prefix, prefix);
    if (const char *d =
            text_record_damage(prefix, r->progline, r->original_length, r->compressed_length,
                               r->encrypted_length, r->encoded_length))
      return d;
  }
}

// A data file's lengths: its chunks, each its 4-byte length and an LZ4 block
// of at least one byte and at most LZ4's bound, which expands to at most 255
// times its size.
static const char *data_lengths_damage(const char *prefix, const data_record *d) {
  if (d->original_length < 0 || d->compressed_length < 0)
    return damage("%soriginal_length or compressed_length is below 0", prefix);
  if (d->encoded_length != encoded_size(d->compressed_length))
    return damage("%sencoded_length is %ld, not the %lld characters of compressed_length %ld",
                  prefix, static_cast<long>(d->encoded_length),
                  static_cast<long long>(encoded_size(d->compressed_length)),
                  static_cast<long>(d->compressed_length));
  int64_t chunks =
      (static_cast<int64_t>(d->original_length) + data_chunk_size - 1) / data_chunk_size;
  int64_t least = chunks * 5, most = chunks * (4 + LZ4_COMPRESSBOUND(data_chunk_size));
  if (d->compressed_length < least || d->compressed_length > most ||
      static_cast<int64_t>(d->original_length) > 255 * static_cast<int64_t>(d->compressed_length))
    return damage("%scompressed_length %ld cannot hold original_length %ld", prefix,
                  static_cast<long>(d->compressed_length), static_cast<long>(d->original_length));
  // The text's terminator comes right after its length; its characters are
  // the expansion's to check.
  if (!in_image(d->text, static_cast<size_t>(d->encoded_length) + 1) ||
      d->text[d->encoded_length] != '\0')
    return damage("%stext is no text of encoded_length %ld within the executable", prefix,
                  static_cast<long>(d->encoded_length));
  return nullptr;
}

const char *data_table_damage(const data_record *table, int32_t count) {
  if (count < 0) return damage("data_count is %ld", static_cast<long>(count));
  char prefix[48];
  for (int32_t i = 0;; ++i) {
    const data_record *d = table + i;
    if (!in_image(d, sizeof *d)) return count_damage("data_table", "data_count", count, i, true);
    if (d->name == nullptr) {
      if (i != count) return count_damage("data_table", "data_count", count, i, false);
      return nullptr;
    }
    if (i >= count)
      return damage("data_count is %ld, but data_table holds more files", static_cast<long>(count));
    snprintf(prefix, sizeof prefix, "data_table[%ld].", static_cast<long>(i));
    if (!string_in_image(d->name) || d->name[0] == '\0')
      return damage("%sname is no name within the executable", prefix);
    // The lookup halves the table by name.
    if (i > 0 && strcmp(table[i - 1].name, d->name) >= 0)
      return damage("%sname is not after data_table[%ld].name in name order", prefix,
                    static_cast<long>(i - 1));
    if (const char *e = data_lengths_damage(prefix, d)) return e;
  }
}

bool record_is_sound(const char *found) {
  if (found == nullptr) return true;
  fprintf(stderr, "Embedded program record is damaged: %s.\n", found);
  return false;
}
