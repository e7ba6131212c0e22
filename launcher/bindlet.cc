// Expansion of the embedded program record into program text, and its 6-bit
// decoder.
#include "bindlet.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "os.h"
#include "record.h"

// decode reads 8 characters as one word, in either byte order.
#if !defined(__BYTE_ORDER__) || \
    (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__ && __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__)
#error "the launcher needs a little-endian or a big-endian machine"
#endif

const char *const command_environment = "SYSTEM";

// One group of 4 characters into 3 bytes, by the formula for any character.
static inline void decode_group(unsigned char *out, const unsigned char *in) {
  unsigned char a = in[0] - 0x20, b = in[1] - 0x20, c = in[2] - 0x20, d = in[3] - 0x20;
  out[0] = static_cast<unsigned char>((a << 2) | ((b >> 4) & 0x03));
  out[1] = static_cast<unsigned char>(((b & 0x0F) << 4) + (c >> 2));
  out[2] = static_cast<unsigned char>(((c & 0x03) << 6) | (d & 0x3F));
}

// Eight characters of 0x20 to 0x5F into 6 bytes, storing 8; false, with
// nothing stored, when one of them is outside that range.
static inline bool decode_word(unsigned char *out, const unsigned char *in) {
  const uint64_t high = 0x8080808080808080ULL, spaces = 0x2020202020202020ULL;
  uint64_t w;
  memcpy(&w, in, 8);
  // Each byte minus 0x20 modulo 256, with no borrow between the bytes.
  uint64_t v = ((w | high) - spaces) ^ (~w & high);
  if ((v & 0xC0C0C0C0C0C0C0C0ULL) != 0) return false;
    // 6-bit values into 12-bit pairs, the pairs into the 24 bits of a group:
    // the earlier character of each pair holds the high bits.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The first character is the word's lowest byte.
  uint64_t p = ((v & 0x00FF00FF00FF00FFULL) << 6) | ((v >> 8) & 0x00FF00FF00FF00FFULL);
  uint64_t q = ((p & 0x0000FFFF0000FFFFULL) << 12) | ((p >> 16) & 0x0000FFFF0000FFFFULL);
  uint64_t r =
      (__builtin_bswap32(static_cast<uint32_t>(q)) >> 8) |
      (static_cast<uint64_t>(__builtin_bswap32(static_cast<uint32_t>(q >> 32)) >> 8) << 24);
#else
  // The first character is the word's highest byte, and so is the first byte
  // stored: each group's 24 bits go to the top of its half, the first group's first.
  uint64_t p = (((v >> 8) & 0x00FF00FF00FF00FFULL) << 6) | (v & 0x00FF00FF00FF00FFULL);
  uint64_t q = (((p >> 16) & 0x0000FFFF0000FFFFULL) << 12) | (p & 0x0000FFFF0000FFFFULL);
  uint64_t r = ((q >> 32) << 40) | ((q & 0xFFFFFFULL) << 16);
#endif
  memcpy(out, &r, 8);
  return true;
}

int32_t decode(unsigned char *out, const char *in, int32_t count) {
  const unsigned char *src = reinterpret_cast<const unsigned char *>(in);
  int32_t i = 0, o = 0;
  // Eight characters at a time as one word while another group follows them:
  // the 8-byte store writes 2 bytes past the 6 it makes, which that group
  // overwrites. A word with a character outside 0x20 to 0x5F, where the
  // formula is no plain bit packing, takes the group path.
  for (; count - i >= 20; i += 16, o += 12) {
    // Two words at once: their work is independent and overlaps in the CPU.
    bool first = decode_word(out + o, src + i);
    bool second = decode_word(out + o + 6, src + i + 8);
    if (!first || !second) {
      decode_group(out + o, src + i);
      decode_group(out + o + 3, src + i + 4);
      decode_group(out + o + 6, src + i + 8);
      decode_group(out + o + 9, src + i + 12);
    }
  }
  for (; count - i >= 12; i += 8, o += 6) {
    if (!decode_word(out + o, src + i)) {
      decode_group(out + o, src + i);
      decode_group(out + o + 3, src + i + 4);
    }
  }
  for (; count - i >= 4; i += 4, o += 3) decode_group(out + o, src + i);
  if (i < count) {
    // A short last group: the characters that are not there count as spaces.
    unsigned char group[4] = {0x20, 0x20, 0x20, 0x20};
    for (int k = 0; i + k < count; ++k) group[k] = src[i + k];
    decode_group(out + o, group);
    o += 3;
  }
  return o;
}

// The buffers of an expansion, by the number that the out-of-memory message
// gives for each: fixed texts, which say which buffer could not be had.
enum allocation_site {
  encoded_text_buffer = 409,
  decoded_stream_buffer = 416,
  program_text_buffer = 468,
};

// Every buffer that holds record data is this much larger than its data.
static const size_t record_buffer_slack = 10;

// A buffer for size bytes of record data, or null after the message that
// names site.
static void *allocate(size_t size, allocation_site site) {
  void *p = malloc(size + record_buffer_slack);
  if (p == nullptr) fprintf(stderr, "No memory at line %d\n", static_cast<int>(site));
  return p;
}

// True when a record's lengths agree with each other, with its table and
// with the pieces, so that every copy below stays inside its buffer; prints
// the message if not.
static bool record_is_consistent(const progline_entry *pieces, int32_t original_length,
                                 int32_t encrypted_length, int32_t encoded_length) {
  bool ok = pieces != nullptr && original_length >= 0 && encrypted_length >= 0 &&
            encoded_length >= 0 &&
            static_cast<int64_t>(encoded_length) ==
                4 * ((static_cast<int64_t>(encrypted_length) + 2) / 3);
  int64_t total = 0;
  for (const progline_entry *p = pieces; ok && p->length != 0; ++p) {
    ok = p->length > 0 && p->text != nullptr;
    total += p->length;
    if (total > encoded_length) ok = false;
    // A piece is a string, and 6-bit text holds no NUL: a length that runs
    // into the terminator claims characters the piece does not have. memchr
    // stops at the terminator, so this reads nothing beyond the piece.
    if (ok && memchr(p->text, '\0', static_cast<size_t>(p->length)) != nullptr) ok = false;
  }
  if (ok && total != encoded_length) ok = false;
  if (!ok) fputs("Embedded program record is damaged.\n", stderr);
  return ok;
}

size_t text_pages_size(int32_t length) { return static_cast<size_t>(length) + record_buffer_slack; }

// The program's buffer, in the heap or in pages of its own.
static char *allocate_text(int32_t length, bool in_pages) {
  if (!in_pages)
    return static_cast<char *>(allocate(static_cast<size_t>(length), program_text_buffer));
  char *p = os_new_pages(text_pages_size(length));
  if (p == nullptr)
    fprintf(stderr, "No memory at line %d\n", static_cast<int>(program_text_buffer));
  return p;
}

void free_program_text(char *text, int32_t length, bool in_pages) {
  if (in_pages)
    os_free_pages(text, text_pages_size(length));
  else
    free(text);
}

// expand_record, with the text in pages of its own when in_pages.
static char *expand_into(const progline_entry *pieces, int32_t original_length,
                         int32_t *compressed_length, int32_t encrypted_length,
                         int32_t encoded_length, int32_t *length_out, bool in_pages) {
  if (!record_is_consistent(pieces, original_length, encrypted_length, encoded_length))
    return nullptr;

  char *text =
      static_cast<char *>(allocate(static_cast<size_t>(encoded_length), encoded_text_buffer));
  if (text == nullptr) return nullptr;
  unsigned char *stream = static_cast<unsigned char *>(
      allocate(static_cast<size_t>(encrypted_length), decoded_stream_buffer));
  if (stream == nullptr) {
    free(text);
    return nullptr;
  }

  size_t offset = 0;
  const char *lowest = pieces->text, *highest = pieces->text;
  for (const progline_entry *p = pieces; p->length != 0; ++p) {
    memcpy(text + offset, p->text, static_cast<size_t>(p->length));
    offset += static_cast<size_t>(p->length);
    if (p->text < lowest) lowest = p->text;
    if (p->text + p->length > highest) highest = p->text + p->length;
  }
  // Read once: the pages that hold the pieces, side by side in the
  // executable's constant data, go back to the system.
  os_release_read_only_pages(lowest, static_cast<size_t>(highest - lowest));
  decode(stream, text, encoded_length);
  free(text);
  *compressed_length = encrypted_length;

  char *program = allocate_text(original_length, in_pages);
  if (program == nullptr) {
    free(stream);
    return nullptr;
  }
  uLongf program_length = static_cast<uLongf>(original_length);
  int rc = uncompress(reinterpret_cast<Bytef *>(program), &program_length, stream,
                      static_cast<uLong>(*compressed_length));
  free(stream);
  if (rc != Z_OK) {
    fprintf(stderr, "Error (%d) decompressing program code.\n", rc);
    free_program_text(program, original_length, in_pages);
    return nullptr;
  }
  if (program_length != static_cast<uLongf>(original_length)) {
    fprintf(stderr,
            "Error decompressing program code. Original length: %ld Decompressed length: %ld\n",
            static_cast<long>(original_length), static_cast<long>(program_length));
    free_program_text(program, original_length, in_pages);
    return nullptr;
  }
  program[original_length] = '\0';
  *length_out = original_length;
  return program;
}

char *expand_record(const progline_entry *pieces, int32_t original_length,
                    int32_t *compressed_length, int32_t encrypted_length, int32_t encoded_length,
                    int32_t *length_out) {
  return expand_into(pieces, original_length, compressed_length, encrypted_length, encoded_length,
                     length_out, false);
}

bool record_text_check(const progline_entry *pieces, int32_t encrypted_length,
                       int32_t encoded_length, uint32_t *check) {
  // A zlib stream is at least its 2-byte header and its 4-byte check.
  if (pieces == nullptr || encrypted_length < 6 ||
      static_cast<int64_t>(encoded_length) !=
          4 * ((static_cast<int64_t>(encrypted_length) + 2) / 3))
    return false;
  // The groups of 4 characters that hold the stream's last 4 bytes.
  const int64_t last = encrypted_length - 4;
  const int64_t first = last / 3 * 4,
                end = (static_cast<int64_t>(encrypted_length) - 1) / 3 * 4 + 4;
  char chars[8];
  int64_t at = 0;
  for (const progline_entry *p = pieces; p->length != 0 && at < end; ++p) {
    if (p->length < 0 || p->text == nullptr) return false;
    int64_t piece_end = at + p->length;
    if (piece_end > first) {
      // As record_is_consistent: a piece shorter than its length is read no further.
      if (memchr(p->text, '\0', static_cast<size_t>(p->length)) != nullptr) return false;
      for (int64_t k = at > first ? at : first; k < piece_end && k < end; ++k)
        chars[k - first] = p->text[k - at];
    }
    at = piece_end;
  }
  if (at < end) return false;
  unsigned char stream[6];
  decode(stream, chars, static_cast<int32_t>(end - first));
  const unsigned char *c = stream + (last - first / 4 * 3);
  *check = static_cast<uint32_t>(c[0]) << 24 | static_cast<uint32_t>(c[1]) << 16 |
           static_cast<uint32_t>(c[2]) << 8 | c[3];
  return true;
}

char *expand_program(int32_t *length_out) {
  return expand_record(progline, original_length, &compressed_length, encrypted_length,
                       encoded_length, length_out);
}

char *expand_program_to_pages(int32_t *length_out) {
  return expand_into(progline, original_length, &compressed_length, encrypted_length,
                     encoded_length, length_out, true);
}
