// Fuzz target for the launcher's expansion of a data file (expand_data):
// records whose lengths, chunk lengths, LZ4 blocks and text may disagree with
// each other, each result checked against what the record's fields call for.
#include <errno.h>
#include <lz4.h>
#include <sanitizer/asan_interface.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <string>

#include "bindlet.h"
#include "data_files.h"
#include "fuzz_input.h"
#include "packing/record_writer.h"
#include "record.h"

// The record that the launcher code links with; expand_data reads only the
// record it is given.
progline_entry progline[] = {{0, nullptr}};
int32_t original_length = 0;
int32_t compressed_length = 0;
int32_t encrypted_length = 0;
int32_t encoded_length = 0;
const char *const ProgramName = "data-fuzz";
int32_t key_length = 0;
const char key_digest[] = "";
const int32_t call_type = call_type_subroutine;
extern const data_record data_table[] = {{nullptr, nullptr, 0, 0, 0, 0, 0}};
extern const int32_t data_count = 0;

// A whole chunk and a short last one, expanded on two threads: more chunks
// take the same paths, at a millisecond each.
static const int32_t max_original = data_chunk_size + 4096;

// The launcher's file and the reference's. The launcher's is poisoned but for
// the original_length bytes of the input at hand, so that a byte written
// beyond them is a sanitizer report, as a write past the file in memory is.
static char *file_bytes;
static char *reference_bytes;

static void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "data_fuzz: %s\n", what);
    abort();
  }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  file_bytes = static_cast<char *>(malloc(max_original));
  reference_bytes = static_cast<char *>(malloc(max_original));
  check(file_bytes != nullptr && reference_bytes != nullptr, "no memory for the files");
  ASAN_POISON_MEMORY_REGION(file_bytes, max_original);
  return 0;
}

// The formula one group at a time, as the record's text is read.
static std::string reference_decode(const char *text, size_t characters) {
  std::string out;
  for (size_t i = 0; i + 4 <= characters; i += 4) {
    unsigned v[4];
    for (int k = 0; k < 4; ++k) v[k] = (static_cast<unsigned char>(text[i + k]) - 0x20u) & 0xFF;
    out += static_cast<char>(((v[0] << 2) | ((v[1] >> 4) & 0x03)) & 0xFF);
    out += static_cast<char>((((v[1] & 0x0F) << 4) + (v[2] >> 2)) & 0xFF);
    out += static_cast<char>((((v[2] & 0x03) << 6) | (v[3] & 0x3F)) & 0xFF);
  }
  return out;
}

// Whether the record can give its file, as its fields describe it: lengths
// that agree, a text that holds its encoded_length characters before its
// terminator, and every chunk's length and LZ4 block inside the stream and
// expanding to exactly its share. The file goes to reference_bytes.
static bool reference_expand(const data_record &d, size_t text_characters) {
  int64_t original = d.original_length, compressed = d.compressed_length,
          encoded = d.encoded_length;
  if (original < 0 || compressed < 0 || encoded < 0 || (compressed + 2) / 3 * 4 != encoded)
    return false;
  if (original == 0) return true;
  if (static_cast<int64_t>(text_characters) < encoded) return false;
  std::string stream = reference_decode(d.text, static_cast<size_t>(encoded));
  const int64_t most = LZ4_compressBound(data_chunk_size);
  int64_t at = 0;
  for (int64_t done = 0; done < original; done += data_chunk_size) {
    if (at + 4 > compressed) return false;
    uint32_t n = 0;
    for (int k = 0; k < 4; ++k)
      n |= static_cast<uint32_t>(static_cast<uint8_t>(stream[at + k])) << (8 * k);
    if (n > most || at + 4 + n > compressed) return false;
    int expected =
        static_cast<int>(original - done < data_chunk_size ? original - done : data_chunk_size);
    if (LZ4_decompress_safe(stream.data() + at + 4, reference_bytes + done, static_cast<int>(n),
                            expected) != expected)
      return false;
    at += 4 + n;
  }
  return true;
}

// The CRC-32 of n bytes at bytes, as the generator writes it.
static uint32_t file_check(const char *bytes, size_t n) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(bytes), static_cast<uInt>(n)));
}

// One input as read: the flags, the record's lengths as given, the length of
// the file to pack, the edits and the payload.
struct data_case {
  uint8_t flags;
  int32_t original, compressed, encoded;
  bool whole_chunk;
  uint32_t length;
  struct edit {
    uint32_t at;
    char value;
  } edits[16];
  int edit_count;
  std::string payload;
};

// Input: a flags byte; original_length, compressed_length and
// encoded_length (32-bit little-endian; original_length, when not negative,
// folded as the length below); a 24-bit length and a count of edits, each a 24-bit place
// and a byte; then the payload.
// Flags: 1, the payload is the file's bytes, repeated to the 24-bit length
// (folded to 4 KiB, and a whole chunk more with flags 32 and 64) and packed into
// chunks as the generator packs them (else it is the chunks with their
// lengths as they stand); 2, the
// payload is the 6-bit text itself; 4, keep the input's compressed_length,
// 8, its encoded_length and 16, its original_length (for packed bytes).
// The edits set bytes of the chunks, or of the text when the payload is one.
static void read_case(const uint8_t *data, size_t size, data_case *c) {
  fuzz_input r = {data, size};
  c->flags = r.byte();
  c->original = static_cast<int32_t>(r.number(4));
  c->compressed = static_cast<int32_t>(r.number(4));
  c->encoded = static_cast<int32_t>(r.number(4));
  // Any length up to 4 KiB shows the paths of a short chunk; a whole one more
  // only where two bits of the flags ask: an input of two chunks takes thirty
  // times as long as one of a few bytes, and a random length would mostly be
  // one.
  c->whole_chunk = (c->flags & 96) == 96;
  c->length = r.number(3) % (max_original - data_chunk_size + 1);
  if (c->whole_chunk) c->length += data_chunk_size;
  c->edit_count = r.byte() % 17;
  for (int i = 0; i < c->edit_count; ++i) {
    c->edits[i].at = r.number(3);
    c->edits[i].value = static_cast<char>(r.byte());
  }
  c->payload.assign(reinterpret_cast<const char *>(r.p), r.left);
  // As the length: a file of more than one chunk where the flags ask.
  if (c->original >= 0) {
    c->original %= max_original - data_chunk_size + 1;
    if (c->whole_chunk) c->original += data_chunk_size;
  }
}

// The chunks that the generator packs the file into: the payload repeated to
// length, which goes to *file. The room for a chunk is kept from one input
// to the next, as the caller keeps the file: fresh pages of a megabyte for
// each were a third of the time.
static std::string pack_as_generator(const std::string &payload, uint32_t length,
                                     std::string *file) {
  static std::string chunk;
  // Doubled by whole copies: a loop over each byte, instrumented, was most
  // of the time of a large file.
  file->assign(payload.empty() ? std::string(1, '\0') : payload, 0, length);
  while (file->size() < length) file->append(*file, 0, length - file->size());
  std::string block;
  chunk.resize(static_cast<size_t>(LZ4_compressBound(data_chunk_size)));
  for (size_t at = 0; at < file->size(); at += data_chunk_size) {
    int n =
        static_cast<int>(file->size() - at < data_chunk_size ? file->size() - at : data_chunk_size);
    int made =
        LZ4_compress_default(file->data() + at, &chunk[0], n, static_cast<int>(chunk.size()));
    check(made > 0, "LZ4 cannot pack a chunk");
    for (int shift = 0; shift < 32; shift += 8) block += static_cast<char>((made >> shift) & 0xFF);
    block.append(chunk, 0, static_cast<size_t>(made));
  }
  return block;
}

// Expands d (whose text has characters before its NUL) with the launcher's
// expand_data and checks the result against the reference's: the same
// verdict, the same bytes, EIO on a refusal. file is what the generator
// packed when packed, and untouched says that nothing of it was changed.
static void check_expansion(data_record *d, size_t characters, bool packed, const std::string &file,
                            bool untouched) {
  // The check is the generator's, of the file's bytes; chunks given as they
  // stand have the check of what they expand to, so that they can expand.
  size_t span = d->original_length > 0 ? static_cast<size_t>(d->original_length) : 0;
  bool chunks_sound = reference_expand(*d, characters);
  if (packed) {
    d->check = file_check(file.data(), file.size());
  } else if (chunks_sound) {
    d->check = file_check(reference_bytes, span);
  }
  bool want = chunks_sound && file_check(reference_bytes, span) == d->check;
  if (packed && chunks_sound && !want)
    check(memcmp(reference_bytes, file.data(), span) != 0 || span != file.size(),
          "the check refuses the bytes it was made of");
  ASAN_UNPOISON_MEMORY_REGION(file_bytes, span);
  errno = 0;
  bool got = expand_data(d, file_bytes);
  int error = errno;
  check(got == want, got ? "a damaged record expanded" : "a sound record refused");
  if (got) {
    check(memcmp(file_bytes, reference_bytes, span) == 0, "the file differs from its chunks");
  } else {
    check(error == EIO, "a damaged record refused without EIO");
  }
  // Packed as the generator packs, with nothing changed, the file comes back.
  if (packed && untouched) {
    check(got, "a file packed whole refused");
    check(memcmp(file_bytes, file.data(), file.size()) == 0, "a file packed whole differs");
  }
  ASAN_POISON_MEMORY_REGION(file_bytes, span);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  data_case c;
  read_case(data, size, &c);
  const uint8_t flags = c.flags;
  // The file's bytes as the generator packs them, when the payload gives
  // them; kept from one input to the next.
  static std::string file;
  file.clear();
  std::string block = c.payload;
  bool packed = (flags & 1) != 0 && (flags & 2) == 0;
  if (packed) {
    block = pack_as_generator(c.payload, c.length, &file);
    if (!(flags & 16)) c.original = static_cast<int32_t>(file.size());
  }
  std::string text = c.payload;
  std::string &edited = (flags & 2) ? text : block;
  for (int i = 0; i < c.edit_count && !edited.empty(); ++i)
    edited[c.edits[i].at % edited.size()] = c.edits[i].value;
  if (!(flags & 2)) {
    text = encode_6bit(block);
    if (!(flags & 4)) c.compressed = static_cast<int32_t>(block.size());
    if (!(flags & 8)) c.encoded = static_cast<int32_t>(text.size());
  }

  // The text as the compiler lays its literal out: its characters and a NUL.
  char *literal = static_cast<char *>(malloc(text.size() + 1));
  memcpy(literal, text.data(), text.size());
  literal[text.size()] = '\0';
  // A NUL in the text ends the literal there for every reader.
  size_t characters = strlen(literal);
  data_record d = {"file", literal, c.original, c.compressed, c.encoded, 0, 0};
  check_expansion(&d, characters, packed, file, c.edit_count == 0 && !(flags & (4 | 8 | 16)));
  free(literal);
  return 0;
}
