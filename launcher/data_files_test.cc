// Unit tests of the expansion of a data file's chunks (expand_data): sound
// records come back byte for byte, damaged ones are refused with EIO, also
// when their lengths agree with each other but not with their text, or
// their chunks expand to bytes that the check was not made of.
#include "data_files.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <stdint.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os.h"
#include "packing/record_writer.h"
#include "record.h"

// The data table the launcher code links with; expand_data reads only the
// record it is given.
extern const data_record data_table[] = {{nullptr, nullptr, 0, 0, 0, 0, 0}};
extern const int32_t data_count = 0;

namespace {

void append_length(uint32_t n, std::string *block) {
  for (int shift = 0; shift < 32; shift += 8) *block += static_cast<char>((n >> shift) & 0xFF);
}

// bytes in chunks of data_chunk_size, each an LZ4 block after its length.
std::string chunks_of(const std::string &bytes) {
  std::string block;
  for (size_t at = 0; at < bytes.size(); at += data_chunk_size) {
    int n = static_cast<int>(std::min(bytes.size() - at, static_cast<size_t>(data_chunk_size)));
    std::string chunk(static_cast<size_t>(LZ4_compressBound(n)), '\0');
    int made =
        LZ4_compress_default(bytes.data() + at, &chunk[0], n, static_cast<int>(chunk.size()));
    append_length(static_cast<uint32_t>(made), &block);
    block.append(chunk, 0, static_cast<size_t>(made));
  }
  return block;
}

struct expansion_case {
  const char *what;
  std::string text;  // the record's literal, up to its first NUL for the launcher
  int32_t original_length, compressed_length, encoded_length;
  uint32_t check;
  bool expands;
  std::string bytes;  // what it expands to
};

std::string lines(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + "\n";
  s.resize(n);
  return s;
}

uint32_t check_of(const std::string &bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::vector<expansion_case> cases() {
  std::vector<expansion_case> c;
  auto sound = [&](const char *what, const std::string &bytes) {
    std::string block = chunks_of(bytes);
    std::string text = encode_6bit(block);
    c.push_back({what, text, static_cast<int32_t>(bytes.size()), static_cast<int32_t>(block.size()),
                 static_cast<int32_t>(text.size()), check_of(bytes), true, bytes});
  };
  sound("a few bytes", "hello\n");
  sound("an empty file", "");
  sound("a whole chunk and a short one", lines(data_chunk_size + 5));
  sound("three chunks", lines(3 * data_chunk_size));
  sound("five chunks, expanded apart", lines(5 * data_chunk_size));

  const std::string hello = chunks_of("hello\n");
  const int32_t hello_block = static_cast<int32_t>(hello.size());
  auto damaged = [&](const char *what, const std::string &block, int32_t original,
                     int32_t compressed) {
    std::string text = encode_6bit(block);
    c.push_back({what, text, original, compressed,
                 static_cast<int32_t>((static_cast<int64_t>(compressed) + 2) / 3 * 4),
                 check_of("hello\n"), false, ""});
  };
  damaged("a file longer than its chunk", hello, 7, hello_block);
  damaged("a file shorter than its chunk", hello, 5, hello_block);
  damaged("a second chunk missing", hello, data_chunk_size + 6, hello_block);
  std::string past = hello;
  past[0] = static_cast<char>(hello_block);  // the chunk's length runs past the block
  damaged("a chunk longer than the block", past, 6, hello_block);
  damaged("a negative original_length", hello, -1, hello_block);
  c.push_back({"encoded_length not that of compressed_length", encode_6bit(hello), 6, hello_block,
               static_cast<int32_t>(encode_6bit(hello).size()) + 4, check_of("hello\n"), false,
               ""});

  // Chunks that expand whole, but not to the bytes that were packed: a
  // byte of a literal changed, in the first chunk or the last of three.
  std::string jello = chunks_of("jello\n");
  c.push_back({"a chunk that expands to other bytes", encode_6bit(jello), 6,
               static_cast<int32_t>(jello.size()), static_cast<int32_t>(encode_6bit(jello).size()),
               check_of("hello\n"), false, ""});
  std::string five = lines(5 * data_chunk_size), other = five;
  other.back() = 'X';
  std::string block = chunks_of(other);
  c.push_back({"a last chunk that expands to other bytes", encode_6bit(block),
               static_cast<int32_t>(other.size()), static_cast<int32_t>(block.size()),
               static_cast<int32_t>(encode_6bit(block).size()), check_of(five), false, ""});
  c.push_back({"an empty file with a check of bytes", "", 0, 0, 0, check_of("x"), false, ""});

  // Lengths that agree with each other, a chunk that is whole, and a text
  // that ends at a NUL past that chunk but before its encoded_length: the
  // record claims characters it does not have, which no reader may look for.
  std::string two = chunks_of("hello\n") + chunks_of("world\n");
  std::string whole = encode_6bit(two);
  std::string cut = whole;
  cut[encode_6bit(hello).size()] = '\0';
  c.push_back({"a text that ends before its length", cut, 6, static_cast<int32_t>(two.size()),
               static_cast<int32_t>(whole.size()), check_of("hello\n"), false, ""});
  return c;
}

TEST(ExpandData, SoundRecordsExpandWholeAndDamagedOnesAreRefused) {
  for (const expansion_case &e : cases()) {
    SCOPED_TRACE(e.what);
    data_record d = {
        "file", e.text.c_str(), e.original_length, e.compressed_length, e.encoded_length,
        0,      e.check};
    size_t length = e.original_length > 0 ? static_cast<size_t>(e.original_length) : 0;
    std::string bytes(length, '\0');
    errno = 0;
    bool expanded = expand_data(&d, &bytes[0]);
    EXPECT_EQ(expanded, e.expands);
    if (e.expands) {
      EXPECT_TRUE(bytes == e.bytes);
    } else {
      EXPECT_EQ(errno, EIO);
    }
    // Into a file in memory, on workers apart where there are chunks enough.
    int fd = os_new_memory_file(length);
    ASSERT_GE(fd, 0);
    errno = 0;
    expanded = expand_data_to_file(&d, fd);
    EXPECT_EQ(expanded, e.expands);
    if (e.expands) {
      ASSERT_TRUE(os_finish_memory_file(fd, 0));
      FILE *f = os_open_memory_file(fd);
      ASSERT_NE(f, nullptr);
      std::string back(length + 1, '\0');
      back.resize(fread(&back[0], 1, back.size(), f));
      fclose(f);
      EXPECT_TRUE(back == e.bytes);
    } else {
      EXPECT_EQ(errno, EIO);
    }
    os_close_memory_file(fd);
  }
}

TEST(ExpandData, ANullTextIsRefused) {
  data_record d = {"file", nullptr, 6, 14, 20, 0, 0};
  char bytes[6];
  errno = 0;
  EXPECT_FALSE(expand_data(&d, bytes));
  EXPECT_EQ(errno, EIO);
}

}  // namespace
