// Fuzz target for decode: arbitrary characters and counts, checked against a
// plain group-by-group reading of the formula and, for text the generator could
// have written, against the generator's encoder.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bindlet.h"
#include "packing/record_writer.h"
#include "record.h"

// The record that the launcher code links with; decode never reads it.
progline_entry progline[] = {{0, nullptr}};
int32_t original_length = 0;
int32_t compressed_length = 0;
int32_t encrypted_length = 0;
int32_t encoded_length = 0;
const char *const ProgramName = "decode-fuzz";
int32_t key_length = 0;
const char key_digest[] = "";
const int32_t call_type = call_type_subroutine;

static void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "decode_fuzz: %s\n", what);
    abort();
  }
}

// The formula one group at a time; characters past count read as spaces.
static std::string reference_decode(const unsigned char *in, int32_t count) {
  std::string out;
  for (int32_t i = 0; i < count; i += 4) {
    unsigned v[4];
    for (int k = 0; k < 4; ++k) v[k] = ((i + k < count ? in[i + k] : 0x20u) - 0x20u) & 0xFF;
    out += static_cast<char>(((v[0] << 2) | ((v[1] >> 4) & 0x03)) & 0xFF);
    out += static_cast<char>((((v[1] & 0x0F) << 4) + (v[2] >> 2)) & 0xFF);
    out += static_cast<char>((((v[2] & 0x03) << 6) | (v[3] & 0x3F)) & 0xFF);
  }
  return out;
}

// Input: a 32-bit count (little-endian), then the characters. A count beyond
// the characters given is folded back into their number, so that decode is
// never told to read more than exists; zero and negative counts stay.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  uint32_t raw = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                 static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  int32_t count = static_cast<int32_t>(raw);
  size_t n = size - 4;
  if (count > 0 && static_cast<size_t>(count) > n) {
    count = static_cast<int32_t>(static_cast<size_t>(count) % (n + 1));
  }
  // Buffers of exactly the size the contract gives, so that any byte read or
  // written beyond them is the sanitizer's to report.
  unsigned char *in = static_cast<unsigned char *>(malloc(n == 0 ? 1 : n));
  memcpy(in, data + 4, n);
  size_t expected = count <= 0 ? 0 : (static_cast<size_t>(count) + 3) / 4 * 3;
  unsigned char *out = static_cast<unsigned char *>(malloc(expected == 0 ? 1 : expected));

  int32_t written = decode(out, reinterpret_cast<const char *>(in), count);
  check(written >= 0 && static_cast<size_t>(written) == expected, "wrong byte count");
  std::string want = reference_decode(in, count);
  check(want.size() == expected && memcmp(out, want.data(), expected) == 0,
        "bytes differ from the formula");

  bool printable = true;
  for (int32_t i = 0; i < count; ++i) printable = printable && in[i] >= 0x20 && in[i] <= 0x5F;
  if (printable && count >= 0 && count % 4 == 0) {
    std::string back = encode_6bit(std::string(reinterpret_cast<char *>(out), expected));
    check(back.size() == static_cast<size_t>(count) && memcmp(back.data(), in, back.size()) == 0,
          "encoding the decoded bytes does not give the text back");
  }
  free(out);
  free(in);
  return 0;
}
