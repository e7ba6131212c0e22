// Fuzz target for the tokenized image's block (precompiled.h): images the
// linked interpreter made, changed by the input, put in blocks made as bindlet
// makes them (a right CRC, so that the changes get past it) or damaged after.
// What the launcher accepts must come back whole, and must run or fail in the
// interpreter as a program does, never crash it.
#include <fcntl.h>
#include <lz4.h>
#include <rexxsaa.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "packing/precompile.h"
#include "precompiled.h"
#include "precompiled_check.h"

// The launcher's code links with a record (test_record.cc) that has no image
// and an empty text, which no input reaches: the harness passes its blocks
// to expand_precompiled itself.

static void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "image_fuzz: %s\n", what);
    abort();
  }
}

// Programs whose images the input starts from: the source lines read back,
// a routine, a condition and an error, so that running them touches the
// parts of the image the launcher checks.
static const char *const programs[] = {
    "/* lines */\nsay sourceline(1)\nsay sourceline()\nexit 0\n",
    "do i = 1 to 3\n  say i * 2 'is' twice(i)\nend\nexit 0\ntwice: return arg(1) * 2\n",
    "signal on syntax\nx = 'a' + 1\nsyntax: say 'line' sigl sourceline(sigl)\n",
    "parse arg a\nsay a\n",
};
static const size_t program_count = sizeof programs / sizeof programs[0];

struct pristine {
  std::string text, image;
  size_t table_begin = 0, table_end = 0;  // the table of source lines
};
static std::vector<pristine> images;

// The image's head as far as the launcher reads it (precompiled.cc): 32
// bytes of magic, 64 of version, 128 of machine, four words.
static const size_t head_size = 32 + 64 + 128 + 4 * sizeof(unsigned long);

static unsigned long head_word(const std::string &image, size_t n) {
  unsigned long v;
  memcpy(&v, image.data() + 32 + 64 + 128 + n * sizeof v, sizeof v);
  return v;
}

static int null_fd = -1;

// The block of image and text as precompiled.h lays it out, made with LZ4's
// fast mode in a state kept from one input to the next: bindlet's own maker
// (make_precompiled_block) takes a fresh high-compression state of 256 KiB
// each time, which here was most of the time. The launcher reads either the same.
static std::string make_block(const std::string &image, const std::string &text) {
  static LZ4_stream_t state;
  std::string whole = image + text;
  int bound = LZ4_compressBound(static_cast<int>(whole.size()));
  std::string b(precompiled_header_size + static_cast<size_t>(bound), '\0');
  int made = LZ4_compress_fast_extState(&state, whole.data(), &b[precompiled_header_size],
                                        static_cast<int>(whole.size()), bound, 1);
  check(made > 0, "LZ4 made no block");
  b.resize(precompiled_header_size + static_cast<size_t>(made));
  memcpy(&b[0], precompiled_magic, precompiled_magic_size);
  uint32_t fields[] = {static_cast<uint32_t>(image.size()), static_cast<uint32_t>(text.size()),
                       static_cast<uint32_t>(made),
                       precompiled_text_check(text.data(), text.size())};
  for (int f = 0; f < 4; ++f) {
    for (int k = 0; k < 4; ++k) b[16 + 4 * f + k] = static_cast<char>(fields[f] >> (8 * k));
  }
  uint32_t crc = precompiled_check(reinterpret_cast<const unsigned char *>(b.data()),
                                   static_cast<size_t>(made));
  for (int k = 0; k < 4; ++k) b[32 + k] = static_cast<char>(crc >> (8 * k));
  return b;
}

// The image and text that block expands to for a record of text, or "" when
// the launcher refuses it.
static std::string expanded(const std::string &block, const std::string &text) {
  size_t length = 0;
  char *e =
      expand_precompiled(reinterpret_cast<const unsigned char *>(block.data()), block.size(),
                         text.size(), precompiled_text_check(text.data(), text.size()), &length);
  if (e == nullptr) return "";
  std::string s(e, length + text.size());
  free(e);
  return s;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (const char *program : programs) {
    pristine p;
    p.text = program;
    std::string error;
    if (!make_tokenized_image(p.text, &p.image, &error)) {
      fprintf(stderr, "image_fuzz: no image of a program: %s\n", error.c_str());
      abort();
    }
    check(p.image.size() > head_size + 32, "an image shorter than its head");
    unsigned long lines = head_word(p.image, 2), source = head_word(p.image, 3);
    p.table_begin = source;
    p.table_end = source + lines * 2 * sizeof(unsigned long);
    // The harness's blocks must be the ones bindlet makes, as the launcher reads them.
    std::string block;
    check(make_precompiled_block(p.image, p.text, &block, &error), "no block of an image");
    std::string want = expanded(block, p.text);
    check(!want.empty() && expanded(make_block(p.image, p.text), p.text) == want,
          "the harness's block differs from bindlet's");
    images.push_back(p);
  }
  return 0;
}

// Runs image with text as the launcher does, its output thrown away (its
// messages stay: a sanitizer's report must reach the log); the handlers the
// interpreter sets on signals are put back after.
static void run_image(const char *image, size_t image_length, char *text, size_t text_length) {
  static const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
  struct sigaction saved[sizeof signals / sizeof signals[0]];
  for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
    sigaction(signals[i], nullptr, &saved[i]);
  fflush(stdout);
  fflush(stderr);
  int out = dup(1);
  dup2(null_fd, 1);
  RXSTRING instore[2];
  MAKERXSTRING(instore[0], text, text_length);
  MAKERXSTRING(instore[1], const_cast<char *>(image), image_length);
  char argument[] = "word";
  RXSTRING arg;
  MAKERXSTRING(arg, argument, 4);
  char buffer[256];
  RXSTRING result;
  MAKERXSTRING(result, buffer, sizeof buffer);
  short rc = 0;
  RexxStart(1, &arg, const_cast<char *>("image"), instore, "SYSTEM", RXSUBROUTINE, nullptr, &rc,
            &result);
  if (result.strptr != nullptr && result.strptr != buffer) RexxFreeMemory(result.strptr);
  fflush(stdout);
  fflush(stderr);
  dup2(out, 1);
  close(out);
  for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i)
    sigaction(signals[i], &saved[i], nullptr);
}

// Input: a byte that picks the program, then changes, each a byte of kind
// and its arguments:
//   0 a byte of the image set (16-bit offset, value)
//   1 a word of the image set (8-bit index of words from the head's machine
//     part on, which reaches the table of source lines; 32-bit value, shift)
//   2 the image cut (16-bit length), 3 bytes appended to it (a count, the bytes)
//   4 a byte of the text set (8-bit offset, value), 5 the text cut (8-bit length)
//   6 the text length the record gives changed (signed 8-bit difference),
//     and its text check too when the byte is odd
//   7 a byte of the finished block set (16-bit offset, value), the CRC left
//     as it was when the next byte is odd, else made right again
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input r = {data, size};
  const pristine &p = images[r.byte() % program_count];
  std::string image = p.image, text = p.text;
  long text_length_change = 0;
  uint32_t text_check_change = 0;
  // Whether every change lies where the launcher's own check looks: the
  // head, the end marker, the table of source lines, the text. Only then is
  // the interpreter to be trusted with the image; a change of its tree is
  // for the block's CRC to catch, which these blocks carry right.
  bool checked_parts_only = true;
  struct block_change {
    uint32_t at;
    uint8_t value;
    bool keep_crc;
  };
  std::vector<block_change> block_changes;
  for (int n = 0; r.left > 0 && n < 16; ++n) {
    uint8_t kind = r.byte() % 8;
    if (kind == 0) {
      size_t at = r.number(2) % image.size();
      image[at] = static_cast<char>(r.byte());
      bool in_table = at >= p.table_begin && at < p.table_end;
      checked_parts_only =
          checked_parts_only && (at < head_size || in_table || at >= image.size() - 32);
    } else if (kind == 1) {
      if (image.size() < 32 + 64 + sizeof(unsigned long)) continue;
      size_t words = (image.size() - 32 - 64) / sizeof(unsigned long);
      size_t at = 32 + 64 + (r.byte() % words) * sizeof(unsigned long);
      unsigned long value = static_cast<unsigned long>(r.number(4)) << (r.byte() % 40);
      memcpy(&image[at], &value, sizeof value);
      bool in_table = at + sizeof value > p.table_begin && at < p.table_end;
      checked_parts_only = checked_parts_only && (at + sizeof value <= head_size || in_table);
    } else if (kind == 2) {
      image.resize(r.number(2) % (image.size() + 1));
      checked_parts_only = false;
      if (image.empty()) image = "x";
    } else if (kind == 3) {
      size_t count = r.byte() % 64;
      while (count-- > 0) image += static_cast<char>(r.byte());
      checked_parts_only = false;
    } else if (kind == 4) {
      if (!text.empty()) text[r.byte() % text.size()] = static_cast<char>(r.byte());
    } else if (kind == 5) {
      text.resize(r.byte() % (text.size() + 1));
    } else if (kind == 6) {
      uint8_t b = r.byte();
      text_length_change = static_cast<int8_t>(b);
      text_check_change = b & 1u;
    } else {
      uint32_t at = r.number(2);
      uint8_t value = r.byte();
      block_changes.push_back({at, value, r.byte() % 2 == 1});
    }
  }

  std::string block = make_block(image, text);
  bool block_changed = false;
  for (const block_change &c : block_changes) {
    size_t at = c.at % block.size();
    block_changed = block_changed || block[at] != static_cast<char>(c.value);
    block[at] = static_cast<char>(c.value);
    if (!c.keep_crc && block.size() >= precompiled_header_size) {
      uint32_t crc = precompiled_check(reinterpret_cast<const unsigned char *>(block.data()),
                                       block.size() - precompiled_header_size);
      for (int k = 0; k < 4; ++k) block[32 + k] = static_cast<char>(crc >> (8 * k));
    }
  }
  long given = static_cast<long>(text.size()) + text_length_change;
  if (given < 0) return 0;
  size_t text_length = static_cast<size_t>(given);

  // A copy in a buffer of its own size, so that a read past it is reported.
  std::vector<unsigned char> exact(block.begin(), block.end());
  size_t image_length = 0;
  uint32_t text_check = precompiled_text_check(text.data(), text.size()) ^ text_check_change;
  char *expanded =
      expand_precompiled(exact.data(), exact.size(), text_length, text_check, &image_length);
  if (expanded == nullptr) return 0;
  if (!block_changed) {
    check(text_length == text.size(), "a block taken for a text of another length");
    check(text_check_change == 0, "a block taken for a text of another checksum");
    check(image_length == image.size() && memcmp(expanded, image.data(), image.size()) == 0,
          "the image does not come back whole");
    check(memcmp(expanded + image_length, text.data(), text.size()) == 0 &&
              expanded[image_length + text.size()] == '\0',
          "the text does not come back whole");
  }
  if (!block_changed && checked_parts_only) {
    run_image(expanded, image_length, expanded + image_length, text_length);
  }
  free(expanded);
  return 0;
}
