// Fuzz target for expand_program: records built from the input, whose piece
// lengths, table and stage lengths may disagree with each other and with the
// text, over streams that may be corrupt. Each result is checked against what
// the record's fields say it must be.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "bindlet.h"
#include "fuzz_input.h"
#include "packing/record_writer.h"
#include "test_record.h"

// The most pieces an input's record has; each input fills in the record's
// table (test_record.h) with them and its end.
static const size_t max_entries = 1 << 16;
static_assert(max_entries < test_record_entries,
              "the record's table holds every piece and its end");

// What the launcher prints goes to a memory stream that stands in for stderr.
static FILE *real_stderr;
static FILE *captured;
static char *captured_text;
static size_t captured_size;

static void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(real_stderr, "expand_fuzz: %s\n", what);
    abort();
  }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  real_stderr = stderr;
  captured = open_memstream(&captured_text, &captured_size);
  stderr = captured;
  return 0;
}

// The formula one group at a time, as the record's text is read.
static std::string reference_decode(const std::string &text) {
  std::string out;
  for (size_t i = 0; i + 4 <= text.size(); i += 4) {
    unsigned v[4];
    for (int k = 0; k < 4; ++k) v[k] = (static_cast<unsigned char>(text[i + k]) - 0x20u) & 0xFF;
    out += static_cast<char>(((v[0] << 2) | ((v[1] >> 4) & 0x03)) & 0xFF);
    out += static_cast<char>((((v[1] & 0x0F) << 4) + (v[2] >> 2)) & 0xFF);
    out += static_cast<char>((((v[2] & 0x03) << 6) | (v[3] & 0x3F)) & 0xFF);
  }
  return out;
}

// The outcome the record's fields call for: the text, or the exact message.
struct outcome {
  bool ok;
  std::string text;
  std::string message;
};

static outcome expected_outcome() {
  const char damaged[] = "Embedded program record is damaged.\n";
  bool consistent = original_length >= 0 && encrypted_length >= 0 && encoded_length >= 0 &&
                    static_cast<int64_t>(encoded_length) ==
                        4 * ((static_cast<int64_t>(encrypted_length) + 2) / 3);
  int64_t total = 0;
  std::string text;
  for (const progline_entry *e = progline; consistent && e->length != 0; ++e) {
    // A piece is a NUL-terminated string: a length beyond its terminator lies.
    consistent =
        e->length > 0 && e->text != nullptr && static_cast<size_t>(e->length) <= strlen(e->text);
    if (consistent) text.append(e->text, static_cast<size_t>(e->length));
    total += e->length;
  }
  if (!consistent || total != encoded_length) return {false, "", damaged};

  std::string stream = reference_decode(text).substr(0, static_cast<size_t>(encrypted_length));
  // Deflate expands at most 1032 times: a larger stated length changes nothing
  // but the size of the buffer, so the reference need not allocate it.
  uint64_t bound = static_cast<uint64_t>(encrypted_length) * 1040 + 4096;
  uint64_t capacity = static_cast<uint64_t>(original_length);
  if (capacity > bound) capacity = bound;
  std::string program(static_cast<size_t>(capacity), '\0');
  uLongf length = static_cast<uLongf>(capacity);
  int rc =
      uncompress(reinterpret_cast<Bytef *>(&program[0]), &length,
                 reinterpret_cast<const Bytef *>(stream.data()), static_cast<uLong>(stream.size()));
  char message[200];
  if (rc != Z_OK) {
    snprintf(message, sizeof message, "Error (%d) decompressing program code.\n", rc);
    return {false, "", message};
  }
  if (length != static_cast<uLongf>(original_length)) {
    snprintf(message, sizeof message,
             "Error decompressing program code. Original length: %ld Decompressed length: %ld\n",
             static_cast<long>(original_length), static_cast<long>(length));
    return {false, "", message};
  }
  program.resize(length);
  return {true, program, ""};
}

// Input: a flags byte, original_length, encrypted_length and encoded_length
// (32-bit little-endian; original_length is folded below 128 KiB), a count and
// that many piece sizes (0 means 100; the last repeats), a count and that many
// table overrides (a 16-bit entry index and a 32-bit length), then the payload.
// Flags: 1, the payload is a zlib stream that is encoded as the record's text
// (else it is the text itself); 2, keep the input's encrypted_length and 4,
// its encoded_length even for an encoded stream; 8, overridden entries lose
// their text pointer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input r = {data, size};
  uint8_t flags = r.byte();
  int32_t original = static_cast<int32_t>(r.number(4)),
          encrypted = static_cast<int32_t>(r.number(4)),
          encoded = static_cast<int32_t>(r.number(4));
  std::vector<size_t> cuts(r.byte());
  for (size_t &c : cuts) c = r.byte();
  struct override {
    size_t index;
    int32_t length;
  };
  std::vector<override> overrides(r.byte());
  for (override &o : overrides) {
    o.index = r.byte();
    o.index |= static_cast<size_t>(r.byte()) << 8;
    o.length = static_cast<int32_t>(r.number(4));
  }
  std::string payload(reinterpret_cast<const char *>(r.p), r.left);
  // A huge original_length changes nothing but the size of one allocation,
  // which costs the sanitizer a second per run; the unit tests try one of
  // 2,000,000,000 bytes. Here it stays below 128 KiB, where the allocator
  // still serves the buffer from its own pools, not from fresh pages that
  // the kernel must fault in (half of the time at 16 MiB). A payload can
  // still inflate past it, for the length messages.
  if (original >= (1 << 17)) original %= (1 << 17);

  std::string text = payload;
  if (flags & 1) {
    text = encode_6bit(payload);
    if (!(flags & 2)) encrypted = static_cast<int32_t>(payload.size());
    if (!(flags & 4)) encoded = static_cast<int32_t>(text.size());
  }

  // Every piece in a buffer of its own, exactly as long as the piece and its NUL.
  std::vector<char *> pieces;
  std::vector<size_t> sizes;
  for (size_t at = 0, k = 0; at < text.size(); ++k) {
    size_t cut = cuts.empty() ? 100 : cuts[k < cuts.size() ? k : cuts.size() - 1];
    if (cut == 0) cut = 100;
    size_t n = cut < text.size() - at ? cut : text.size() - at;
    char *piece = static_cast<char *>(malloc(n + 1));
    memcpy(piece, text.data() + at, n);
    piece[n] = '\0';
    pieces.push_back(piece);
    sizes.push_back(n);
    at += n;
  }
  if (pieces.size() <= max_entries) {
    for (size_t i = 0; i < pieces.size(); ++i) {
      // A NUL byte in the text makes a piece whose string ends before its length.
      progline[i].length = static_cast<int32_t>(sizes[i]);
      progline[i].text = pieces[i];
    }
    progline[pieces.size()] = {0, nullptr};
    for (const override &o : overrides) {
      if (o.index >= pieces.size()) continue;
      progline[o.index].length = o.length;
      if (flags & 8) progline[o.index].text = nullptr;
    }
    original_length = original;
    encrypted_length = encrypted;
    encoded_length = encoded;
    const int32_t untouched = -77;
    compressed_length = untouched;

    outcome want = expected_outcome();
    fseek(captured, 0, SEEK_SET);
    int32_t length = -1;
    char *program = expand_program(&length);
    fflush(captured);
    std::string err(captured_text, static_cast<size_t>(ftell(captured)));

    check(err == want.message, "message differs from the one the record calls for");
    if (want.ok) {
      check(program != nullptr, "no text for a sound record");
      check(length == original_length, "length differs from original_length");
      check(program[length] == '\0', "no NUL after the text");
      check(memcmp(program, want.text.data(), want.text.size()) == 0, "text differs");
      check(compressed_length == encrypted_length, "compressed_length not set");
    } else {
      check(program == nullptr, "text for a record that cannot give one");
      check(length == -1, "length_out changed on failure");
      if (want.message.compare(0, 9, "Embedded ") == 0) {
        check(compressed_length == untouched, "a damaged record was changed");
      }
    }
    free(program);
  }
  for (char *piece : pieces) free(piece);
  return 0;
}
