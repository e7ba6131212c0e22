// The check of a tokenized image: an image made by the interpreter comes
// back whole, and every change or cut of its block in the record is refused.
#include "precompiled.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <string>

#include "packing/precompile.h"

namespace {

const std::string program =
    "/* a small program */\n"
    "say sourceline(1)\n"
    "do i = 1 to 3\n"
    "  say i * 2 'is' twice(i)\n"
    "end\n"
    "exit 0\n"
    "twice: return arg(1) * 2\n";

struct made_image {
  std::string image, block;
  made_image(const std::string &text = program) {
    std::string error;
    EXPECT_TRUE(make_tokenized_image(text, &image, &error)) << error;
    EXPECT_TRUE(make_precompiled_block(image, text, &block, &error)) << error;
  }
};

// The Adler-32 of text, which a record's zlib stream ends with.
uint32_t adler_of(const std::string &text) {
  return static_cast<uint32_t>(adler32_z(
      adler32_z(0, nullptr, 0), reinterpret_cast<const unsigned char *>(text.data()), text.size()));
}

// The image that expand_precompiled makes of block, or "" when it refuses it,
// for a record whose text is the program's first text_length bytes; the text
// that comes after the image must be that.
std::string expanded(const std::string &block, size_t text_length = program.size()) {
  size_t length = 0;
  char *image =
      expand_precompiled(reinterpret_cast<const unsigned char *>(block.data()), block.size(),
                         text_length, adler_of(program.substr(0, text_length)), &length);
  if (image == nullptr) return "";
  std::string s(image, length);
  EXPECT_EQ(std::string(image + length, text_length), program.substr(0, text_length));
  EXPECT_EQ(image[length + text_length], '\0');
  free(image);
  return s;
}

// The block of image and text with a valid CRC, as bindlet would write it.
std::string block_of(const std::string &image, const std::string &text = program) {
  std::string block, error;
  EXPECT_TRUE(make_precompiled_block(image, text, &block, &error)) << error;
  return block;
}

TEST(Precompiled, TheImageComesBackWhole) {
  made_image m;
  ASSERT_GT(m.image.size(), 256u);
  EXPECT_EQ(m.block.compare(0, precompiled_magic_size, precompiled_magic), 0);
  EXPECT_TRUE(expanded(m.block) == m.image);
}

TEST(Precompiled, ARecordWithoutAnImageGivesNone) {
  size_t length = 0;
  EXPECT_TRUE(expand_precompiled_record(program.size(), &length) == nullptr);
}

// The interpreter leaves gaps in the image unwritten: they must not carry
// what the heap of the process that made it held, which here, after the
// tests before, differs from one image to the next.
TEST(Precompiled, TheInterpreterMakesTheSameImageEachTime) {
  made_image a;
  // The interpreter started in this process, and blocks of every small size
  // written and freed: the next image's process starts with a heap full of them.
  EXPECT_FALSE(expanded(a.block).empty());
  for (size_t size = 8; size < 8192; size += 8) {
    void *volatile p = malloc(size);
    memset(p, 0xA5, size);
    free(p);
  }
  made_image b;
  EXPECT_TRUE(a.image == b.image);
  EXPECT_TRUE(a.block == b.block);
}

TEST(Precompiled, EveryOneByteChangeOfTheBlockIsRefused) {
  made_image m;
  std::string changed = m.block;
  size_t accepted = 0;
  for (size_t i = 0; i < changed.size(); ++i) {
    for (int delta = 1; delta < 256; ++delta) {
      changed[i] = static_cast<char>(m.block[i] + delta);
      if (!expanded(changed).empty()) ++accepted;
      changed[i] = m.block[i];
    }
  }
  EXPECT_EQ(accepted, 0u) << "of " << m.block.size() * 255 << " changes";
}

TEST(Precompiled, EveryCutOfTheBlockIsRefused) {
  made_image m;
  for (size_t n = 0; n < m.block.size(); ++n) {
    EXPECT_TRUE(expanded(m.block.substr(0, n)).empty()) << n << " bytes";
  }
  EXPECT_TRUE(expanded(m.block + '\0').empty());
  EXPECT_TRUE(expand_precompiled(nullptr, 0, program.size(), 0, nullptr) == nullptr);
}

TEST(Precompiled, AnImageOfAnotherInterpreterOrTextIsRefused) {
  made_image m;
  // A well-made block around an image that says another version made it.
  std::string other = m.image;
  other[32 + 6] ^= 1;  // inside "REXX-Regina_..."
  EXPECT_TRUE(expanded(block_of(other)).empty());
  // An image of another machine: the interpreter's detector of word sizes.
  other = m.image;
  other[96] ^= 1;
  EXPECT_TRUE(expanded(block_of(other)).empty());
  // A length that the image does not have, or no end marker.
  EXPECT_TRUE(expanded(block_of(m.image + std::string(8, '\0'))).empty());
  EXPECT_TRUE(expanded(block_of(m.image.substr(0, m.image.size() - 1))).empty());
  // A block of a text of another length than the record's.
  EXPECT_TRUE(expanded(m.block, program.size() + 10).empty());
  EXPECT_TRUE(expanded(m.block, program.size() - 1).empty());
  // An image with a text it was not made of.
  EXPECT_TRUE(expanded(block_of(m.image, program + "say 'more'\n"), program.size() + 11).empty());
  EXPECT_TRUE(expanded(block_of(m.image, program.substr(0, 20)), 20).empty());
  // The block of another program of the same length, whole and well made,
  // for a record of this program's text; and this block for the other's.
  std::string same_length = program;
  same_length.replace(same_length.find("* 2"), 3, "* 3");
  made_image other_program(same_length);
  ASSERT_EQ(same_length.size(), program.size());
  EXPECT_TRUE(expanded(other_program.block).empty());
  size_t length = 0;
  EXPECT_TRUE(expand_precompiled(reinterpret_cast<const unsigned char *>(m.block.data()),
                                 m.block.size(), program.size(), adler_of(same_length),
                                 &length) == nullptr);
  // A text that ends in a line end may be up to 3 bytes longer than its last line.
  EXPECT_FALSE(
      expanded(block_of(m.image, program.substr(0, program.size() - 1)), program.size() - 1)
          .empty());
}

// Every line of the image's table of source lines must lie inside the text:
// the interpreter copies each one from it as the table says. The block
// around each such image is well made, so only that check stands.
TEST(Precompiled, ASourceLineOutsideTheTextIsRefused) {
  made_image m;
  const size_t words = 32 + 64 + 128;  // the head's words, after its magic, version and machine
  unsigned long lines, source;
  memcpy(&lines, &m.image[words + 2 * sizeof(unsigned long)], sizeof lines);
  memcpy(&source, &m.image[words + 3 * sizeof(unsigned long)], sizeof source);
  ASSERT_GT(lines, 2u);
  ASSERT_LE(source + lines * 2 * sizeof(unsigned long), m.image.size());
  const unsigned long outside[][2] = {// length, offset
                                      {1, program.size()},
                                      {program.size() + 1, 0},
                                      {~0ul, 1},
                                      {1, ~0ul}};
  for (unsigned long line = 0; line < lines; ++line) {
    for (const auto &entry : outside) {
      std::string changed = m.image;
      memcpy(&changed[source + line * 2 * sizeof(unsigned long)], entry, sizeof entry);
      EXPECT_TRUE(expanded(block_of(changed)).empty())
          << "line " << line << " of length " << entry[0] << " at " << entry[1];
    }
  }
  // A line moved inside the text is the interpreter's to show.
  std::string moved = m.image;
  const unsigned long inside[2] = {2, 0};
  memcpy(&moved[source], inside, sizeof inside);
  EXPECT_FALSE(expanded(block_of(moved)).empty());
}

}  // namespace
