// The check and expansion of a tokenized image made at build time; see
// precompiled.h. Everything here fails silently: the caller then runs the
// program from its text, as without an image.
#include "precompiled.h"

#include <lz4.h>
#include <rexxsaa.h>
#include <stdlib.h>
#include <string.h>

#include "bindlet.h"
#include "os.h"
#include "precompiled_check.h"
#include "record.h"

const char precompiled_support[] = "precompiled";

namespace {

// The head of the interpreter's image, as far as the launcher reads it; the
// interpreter keeps this part the same across its versions and machines.
struct image_head {
  char magic[32];    // "Regina's Internal Format\r\n", padded with NULs
  char version[64];  // the interpreter's version string, padded with NULs
  union {
    char ignore[128];  // room for machines of up to 256 bits
    struct {
      unsigned long one, two;
      void *three, *four;
    } s;
  } machine;
  unsigned long overall_size;
  unsigned long format;
  unsigned long source_lines;
  unsigned long source;  // offset of the table of source lines
};

struct source_line {
  unsigned long length;
  unsigned long offset;
};

const char image_magic[] = "Regina's Internal Format\r\n";

uint32_t read_u32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// True when the interpreter linked is the one whose version string the image
// carries (64 bytes, padded with NULs).
bool made_by_this_interpreter(const char *version) {
  char buffer[128];
  RXSTRING v;
  MAKERXSTRING(v, buffer, sizeof buffer - 1);
  ReginaVersion(&v);
  if (v.strlength >= sizeof buffer) return false;
  size_t n = strnlen(buffer, v.strlength);
  return n > 0 && n < 64 && memcmp(version, buffer, n) == 0 && version[n] == '\0';
}

// True when the image is whole as the interpreter reads it, for this machine,
// and its table of source lines lies inside text_length and ends where it
// does, which the interpreter needs to keep the text for SOURCELINE and
// TRACE: it copies each line from the text as the table says, unchecked.
bool image_fits(const char *image, size_t length, size_t text_length) {
  if (length < sizeof(image_head) + 32) return false;
  image_head head;
  memcpy(&head, image, sizeof head);
  char magic[32] = {};
  memcpy(magic, image_magic, sizeof image_magic - 1);
  if (memcmp(head.magic, magic, 32) != 0 || memcmp(image + length - 32, magic, 32) != 0)
    return false;
  if (head.machine.s.one != 1 || head.machine.s.two != 2 ||
      head.machine.s.three != reinterpret_cast<void *>(3) ||
      head.machine.s.four != reinterpret_cast<void *>(4) || head.overall_size != length)
    return false;
  if (!made_by_this_interpreter(head.version)) return false;
  if (head.source_lines == 0) return true;
  if (head.source > length || head.source_lines > (length - head.source) / sizeof(source_line))
    return false;
  unsigned long end = 0;
  for (unsigned long i = 0; i < head.source_lines; ++i) {
    source_line line;
    memcpy(&line, image + head.source + i * sizeof(source_line), sizeof line);
    if (line.offset > text_length || line.length > text_length - line.offset) return false;
    end = line.offset + line.length;
  }
  return end + 3 >= text_length;
}

}  // namespace

char *expand_precompiled(const unsigned char *block, size_t size, size_t text_length,
                         uint32_t text_check, size_t *image_length) {
  if (block == nullptr || size < precompiled_header_size ||
      memcmp(block, precompiled_magic, precompiled_magic_size) != 0)
    return nullptr;
  uint32_t length = read_u32(block + 16), text = read_u32(block + 20),
           compressed = read_u32(block + 24);
  if (length == 0 || length > max_precompiled_image || text != text_length ||
      text > static_cast<uint32_t>(INT32_MAX) - length ||
      compressed != size - precompiled_header_size || compressed > static_cast<uint32_t>(INT32_MAX))
    return nullptr;
  if (read_u32(block + 28) != text_check ||
      precompiled_check(block, compressed) != read_u32(block + 32))
    return nullptr;
  size_t whole = static_cast<size_t>(length) + text;
  char *image = static_cast<char *>(malloc(whole + 1));
  if (image == nullptr) return nullptr;
  int made = LZ4_decompress_safe(reinterpret_cast<const char *>(block + precompiled_header_size),
                                 image, static_cast<int>(compressed), static_cast<int>(whole));
  if (made != static_cast<int>(whole) || !image_fits(image, length, text_length)) {
    free(image);
    return nullptr;
  }
  image[whole] = '\0';
  *image_length = length;
  return image;
}

char *expand_precompiled_record(size_t text_length, size_t *image_length) {
  if (precompiled_record_size < 0) return nullptr;
  size_t size = static_cast<size_t>(precompiled_record_size);
  uint32_t text_check = 0;
  char *image =
      record_text_check(progline, encrypted_length, encoded_length, &text_check)
          ? expand_precompiled(precompiled_record, size, text_length, text_check, image_length)
          : nullptr;
  // Read once: the pages go back to the system.
  os_release_pages(precompiled_record, size);
  return image;
}
