// Unit tests of the 6-bit decoder, the record expansion and the clause check,
// on records that each test builds for itself.
#include "bindlet.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "packing/record_writer.h"
#include "record_test.h"
#include "rexx_text.h"

namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

std::string run_decode(const std::string &in, int32_t count) {
  std::string out(in.size() / 4 * 3 + 16, '\x77');
  int32_t n = decode(reinterpret_cast<unsigned char *>(&out[0]), in.data(), count);
  EXPECT_EQ(n, count <= 0 ? 0 : (count + 3) / 4 * 3);
  if (n < 0) n = 0;
  EXPECT_EQ(out.substr(n), std::string(out.size() - n, '\x77')) << "wrote past its output";
  return out.substr(0, n);
}

TEST(Decode, GroupsIncludingBackquotesAndLowCodes) {
  struct {
    const char *in;
    std::string out;
  } cases[] = {
      {"    ", bytes({0x00, 0x00, 0x00})},
      {"____", bytes({0xFF, 0xFF, 0xFF})},
      {"!\"#$", bytes({0x04, 0x20, 0xC4})},
      // A backquote reads as a space in the first, second and fourth place...
      {"`   ", bytes({0x00, 0x00, 0x00})},
      {" `  ", bytes({0x00, 0x00, 0x00})},
      {"   `", bytes({0x00, 0x00, 0x00})},
      // ...and adds 0x10 to the second byte in the third place.
      {"  ` ", bytes({0x00, 0x10, 0x00})},
      {"__`_", bytes({0xFF, 0x00, 0x3F})},  // 0xF0 + 0x10 wraps to 0x00
      // Codes below 0x20 wrap to values 0xE0 to 0xFF; codes above 0x60 keep their bits.
      {"\x1f   ", bytes({0xFC, 0x00, 0x00})},
      {"  \x1f ", bytes({0x00, 0x3F, 0xC0})},
      {"~   ", bytes({0x78, 0x00, 0x00})},
      {"  ~ ", bytes({0x00, 0x17, 0x80})},
      {"0 +,", bytes({0x40, 0x02, 0xCC})},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(run_decode(c.in, 4), c.out) << "input '" << c.in << "'";
  }
}

TEST(Decode, CountsOfZeroAndBelowWriteNothing) {
  for (int32_t count : {0, -1, -4, INT32_MIN}) {
    std::string out(8, '\x77');
    EXPECT_EQ(decode(reinterpret_cast<unsigned char *>(&out[0]), "!!!!!!!!", count), 0);
    EXPECT_EQ(out, std::string(8, '\x77')) << "count " << count;
  }
}

TEST(Decode, ShortLastGroupReadsSpacesForWhatIsMissing) {
  // Only 5 characters are readable: the sixth to eighth must count as spaces.
  std::string in = "!\"#$!";
  EXPECT_EQ(run_decode(in, 5), bytes({0x04, 0x20, 0xC4, 0x04, 0x00, 0x00}));
}

TEST(Decode, InvertsTheGeneratorsEncoderAtManyLengths) {
  std::mt19937 rng(20261221);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 64; ++n) lengths.push_back(n);
  for (size_t n : {99, 100, 101, 255, 256, 257, 4095, 4096, 65537}) lengths.push_back(n);
  for (size_t n : lengths) {
    std::string data(n, '\0');
    for (char &c : data) c = static_cast<char>(rng());
    std::string text = encode_6bit(data);
    ASSERT_EQ(text.size(), (n + 2) / 3 * 4);
    for (char c : text) ASSERT_TRUE(c >= 0x20 && c <= 0x5F) << "character " << int(c);
    std::string back = run_decode(text, static_cast<int32_t>(text.size()));
    ASSERT_EQ(back.size(), text.size() / 4 * 3);
    EXPECT_EQ(back.substr(0, n), data) << "length " << n;
  }
}

// The decoding formula, one group at a time, for any characters.
std::string decode_by_formula(const std::string &in) {
  std::string out;
  for (size_t i = 0; i < in.size(); i += 4) {
    unsigned char v[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < 4 && i + k < in.size(); ++k) {
      v[k] = static_cast<unsigned char>(static_cast<unsigned char>(in[i + k]) - 0x20);
    }
    out += static_cast<char>((v[0] << 2) | ((v[1] >> 4) & 0x03));
    out += static_cast<char>(((v[1] & 0x0F) << 4) + (v[2] >> 2));
    out += static_cast<char>(((v[2] & 0x03) << 6) | (v[3] & 0x3F));
  }
  return out;
}

TEST(Decode, LongTextsWithStrayCharactersFollowTheFormula) {
  // Valid text with one character from outside 0x20 to 0x5F at every place,
  // and text of all byte values: each must decode group by group as the formula says.
  std::mt19937 rng(4099);
  std::vector<std::string> inputs;
  std::string valid(64, ' ');
  for (char &c : valid) c = static_cast<char>(0x20 + rng() % 64);
  for (size_t at = 0; at < valid.size(); ++at) {
    for (int stray : {0x00, 0x1F, 0x60, 0x7F, 0x80, 0xFF}) {
      std::string s = valid;
      s[at] = static_cast<char>(stray);
      inputs.push_back(s);
    }
  }
  for (size_t n : {12, 16, 20, 23, 24, 33, 1000}) {
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(rng());
    inputs.push_back(s);
  }
  for (const std::string &in : inputs) {
    EXPECT_EQ(run_decode(in, static_cast<int32_t>(in.size())), decode_by_formula(in))
        << "length " << in.size();
  }
}

// Pieces live here while a test's record points at them.
std::vector<std::string> piece_store;

// Installs text as the record's 6-bit text, cut into pieces of the given
// lengths in turn (the last length repeats), with the given stage lengths.
void install_text(const std::string &text, std::vector<size_t> cuts, int32_t original,
                  int32_t encrypted) {
  piece_store.clear();
  size_t at = 0, k = 0;
  while (at < text.size()) {
    size_t n = std::min(cuts[std::min(k, cuts.size() - 1)], text.size() - at);
    piece_store.push_back(text.substr(at, n));
    at += n;
    ++k;
  }
  ASSERT_LT(piece_store.size(), test_record_entries);
  for (size_t i = 0; i < piece_store.size(); ++i) {
    progline[i].length = static_cast<int32_t>(piece_store[i].size());
    progline[i].text = piece_store[i].c_str();
  }
  progline[piece_store.size()] = {0, nullptr};
  original_length = original;
  compressed_length = -1;  // expand_program sets it from encrypted_length
  encrypted_length = encrypted;
  encoded_length = static_cast<int32_t>(text.size());
}

std::string compress_text(const std::string &text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef *>(&out[0]), &size,
                      reinterpret_cast<const Bytef *>(text.data()), text.size(), 9),
            Z_OK);
  out.resize(size);
  return out;
}

void install_stream(const std::string &stream, int32_t original, std::vector<size_t> cuts = {100}) {
  install_text(encode_6bit(stream), cuts, original, static_cast<int32_t>(stream.size()));
}

void install_program(const std::string &program, std::vector<size_t> cuts = {100}) {
  install_stream(compress_text(program), static_cast<int32_t>(program.size()), cuts);
}

// Runs expand_program and returns its text ("<null>" for a null result) with
// what it printed on standard error.
struct expansion {
  std::string text;
  std::string err;
  int32_t length;
};

expansion expand() {
  expansion e{"", "", -12345};
  testing::internal::CaptureStderr();
  char *p = expand_program(&e.length);
  e.err = testing::internal::GetCapturedStderr();
  if (p == nullptr) {
    e.text = "<null>";
  } else {
    EXPECT_EQ(p[e.length], '\0') << "no terminator after the text";
    e.text.assign(p, static_cast<size_t>(e.length));
    free(p);
  }
  return e;
}

const char sample_program[] =
    "/* a sample */\n"
    "parse arg first, second\n"
    "do i = 1 to 3\n"
    "  say 'line' i first second\n"
    "end\n"
    "exit 0\n";

TEST(ExpandProgram, FollowsTheTableWhateverThePieceLengths) {
  const std::vector<std::vector<size_t>> cuts = {{100}, {1},   {4},      {7},
                                                 {99},  {101}, {100000}, {3, 1, 50, 2, 9}};
  for (const auto &c : cuts) {
    install_program(sample_program, c);
    expansion e = expand();
    EXPECT_EQ(e.text, sample_program) << "first piece length " << c[0];
    EXPECT_EQ(e.length, static_cast<int32_t>(strlen(sample_program)));
    EXPECT_EQ(e.err, "");
    EXPECT_EQ(compressed_length, encrypted_length);
  }
}

TEST(ExpandProgram, PadBytesDoNotMatter) {
  // Grow the program until its stream needs padding, then try pad values.
  std::string program = sample_program;
  std::string stream = compress_text(program);
  while (stream.size() % 3 == 0) {
    program += "say 'more'\n";
    stream = compress_text(program);
  }
  for (int pad : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
    std::string padded = stream + std::string(2, static_cast<char>(pad));
    padded.resize((stream.size() + 2) / 3 * 3);
    install_text(encode_6bit(padded), {100}, static_cast<int32_t>(program.size()),
                 static_cast<int32_t>(stream.size()));
    EXPECT_EQ(expand().text, program) << "pad byte " << pad;
  }
}

TEST(ExpandProgram, TextWithNulBytesComesBackWhole) {
  std::string program("say 'a'\0\0x\n\0", 13);
  install_program(program);
  expansion e = expand();
  EXPECT_EQ(e.length, 13);
  EXPECT_EQ(e.text, program);
}

TEST(ExpandProgram, EmptyProgram) {
  install_program("");
  expansion e = expand();
  EXPECT_EQ(e.text, "");
  EXPECT_EQ(e.length, 0);
  EXPECT_EQ(e.err, "");
}

std::string with_dictionary(const std::string &text) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  const char dict[] = "parse arg say exit";
  EXPECT_EQ(deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(dict), sizeof dict), Z_OK);
  std::string out(text.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef *>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(ExpandProgram, FailuresPrintTheirMessageAndLeaveLengthAlone) {
  std::string hundred(100, 'x'), sixty(60, 'y');
  std::string good = compress_text(hundred);
  std::string bad_check = good;
  bad_check.back() = static_cast<char>(bad_check.back() ^ 0x01);
  struct {
    const char *what;
    std::string stream;
    int32_t original;
    const char *err;
  } cases[] = {
      {"shorter than stated", compress_text(sixty), 100,
       "Error decompressing program code. Original length: 100 Decompressed length: 60\n"},
      {"longer than stated", good, 60, "Error (-5) decompressing program code.\n"},
      {"bad check value", bad_check, 100, "Error (-3) decompressing program code.\n"},
      {"preset dictionary", with_dictionary(hundred), 100,
       "Error (-3) decompressing program code.\n"},
      {"cut inside its data", good.substr(0, good.size() / 2), 100,
       "Error (-3) decompressing program code.\n"},
      // All the text is there, so the output is full before the stream ends.
      {"cut inside its check value", good.substr(0, good.size() - 2), 100,
       "Error (-5) decompressing program code.\n"},
      {"cut to its header", good.substr(0, 2), 100, "Error (-3) decompressing program code.\n"},
      {"not a zlib stream", "this is no zlib stream", 100,
       "Error (-3) decompressing program code.\n"},
  };
  for (const auto &c : cases) {
    install_stream(c.stream, c.original);
    expansion e = expand();
    EXPECT_EQ(e.text, "<null>") << c.what;
    EXPECT_EQ(e.err, c.err) << c.what;
    EXPECT_EQ(e.length, -12345) << c.what;
  }
}

// The check read from the record's last characters is the text's Adler-32,
// whatever the stream's length modulo 3 and wherever the pieces are cut.
TEST(RecordTextCheck, IsTheTextsAdler32ReadFromTheStreamsEnd) {
  std::string program;
  for (int lines = 0; lines < 12; ++lines) {
    program += "say 'line " + std::to_string(lines * 37) + "'\n";
    for (const std::vector<size_t> &cuts :
         std::vector<std::vector<size_t>>{{100}, {1}, {3}, {5, 2, 1}, {100000}}) {
      install_program(program, cuts);
      uint32_t check = 0;
      ASSERT_TRUE(record_text_check(progline, encrypted_length, encoded_length, &check))
          << lines << " lines, cut " << cuts[0];
      EXPECT_EQ(check,
                adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(program.data()),
                        static_cast<uInt>(program.size())))
          << lines << " lines, cut " << cuts[0];
    }
  }
  // What it cannot read: a table short of the stream's end, lengths that
  // disagree, a stream too short to be zlib's, a piece shorter than its length.
  uint32_t check = 0;
  install_program(sample_program, {40});
  const int32_t encrypted = encrypted_length, encoded = encoded_length;
  EXPECT_FALSE(record_text_check(progline, encrypted + 3, encoded + 4, &check));
  EXPECT_FALSE(record_text_check(progline, encrypted + 1, encoded, &check) &&
               encoded != (encrypted + 3) / 3 * 4);
  EXPECT_FALSE(record_text_check(progline, 5, 8, &check));
  EXPECT_FALSE(record_text_check(nullptr, encrypted, encoded, &check));
  size_t pieces = piece_store.size();
  std::string cut = piece_store[pieces - 1];
  cut[cut.size() / 2] = '\0';
  progline[pieces - 1].text = cut.c_str();
  EXPECT_FALSE(record_text_check(progline, encrypted, encoded, &check));
  // The record must not point at cut once it is gone: later tests of the
  // same process read it.
  install_program(sample_program, {40});
}

TEST(ExpandProgram, RecordWhoseFieldsDisagreeIsRefused) {
  const char damaged[] = "Embedded program record is damaged.\n";
  struct {
    const char *what;
    int32_t delta_encoded, delta_encrypted, original, piece0;
  } cases[] = {
      {"table holds fewer characters", 4, 3, 0, 0},
      {"table holds more characters", -4, -3, 0, 0},
      {"encoded_length disagrees with encrypted_length", 0, 3, 0, 0},
      {"negative original_length", 0, 0, -1, 0},
      {"negative piece length", 0, 0, 0, -5},
  };
  for (const auto &c : cases) {
    install_program(sample_program, {40});
    encoded_length += c.delta_encoded;
    encrypted_length += c.delta_encrypted;
    if (c.original != 0) original_length = c.original;
    if (c.piece0 != 0) progline[0].length = c.piece0;
    expansion e = expand();
    EXPECT_EQ(e.text, "<null>") << c.what;
    EXPECT_EQ(e.err, damaged) << c.what;
  }
  install_program(sample_program);
  encoded_length = encrypted_length = -3;
  EXPECT_EQ(expand().err, damaged) << "negative lengths";
}

TEST(ExpandProgram, PieceThatEndsBeforeItsLengthIsRefusedWithoutReadingPastIt) {
  // The table still adds up to encoded_length, but the first piece's string
  // ends before the 40 characters its entry claims.
  struct {
    const char *what;
    size_t size;  // bytes of the piece's own buffer, its NUL included
    size_t nul_at;
  } cases[] = {
      {"string shorter than its length", 37, 36},
      {"NUL byte inside the length", 41, 10},
  };
  for (const auto &c : cases) {
    install_program(sample_program, {40});
    // A buffer of exactly this size: a read beyond it is the sanitizer's to report.
    char *piece = static_cast<char *>(malloc(c.size));
    memcpy(piece, piece_store[0].data(), c.size - 1);
    piece[c.size - 1] = '\0';
    piece[c.nul_at] = '\0';
    progline[0].text = piece;
    compressed_length = -1;
    expansion e = expand();
    EXPECT_EQ(e.text, "<null>") << c.what;
    EXPECT_EQ(e.err, "Embedded program record is damaged.\n") << c.what;
    EXPECT_EQ(e.length, -12345) << c.what;
    EXPECT_EQ(compressed_length, -1) << c.what << ": the record was changed";
    free(piece);
  }
}

#ifndef BINDLET_SANITIZED_BUILD
// Caps the address space at what the process uses now plus extra bytes, so
// that larger allocations fail for real.
void limit_memory(size_t extra) {
  long pages = 0;
  FILE *f = fopen("/proc/self/statm", "r");
  if (f != nullptr) {
    if (fscanf(f, "%ld", &pages) != 1) pages = 0;
    fclose(f);
  }
  size_t used = static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  struct rlimit r = {used + extra, used + extra};
  setrlimit(RLIMIT_AS, &r);
}

// A consistent record whose 6-bit text is count characters of one shared piece.
std::string big_piece;
void install_huge_text(int32_t encrypted, int32_t original) {
  int32_t encoded = (encrypted + 2) / 3 * 4;
  const int32_t piece = 1 << 20;
  big_piece.assign(piece, ' ');
  int32_t left = encoded, i = 0;
  while (left > 0) {
    progline[i].length = std::min(left, piece);
    progline[i].text = big_piece.c_str();
    left -= progline[i].length;
    ++i;
  }
  progline[i] = {0, nullptr};
  encrypted_length = encrypted;
  encoded_length = encoded;
  original_length = original;
}

void expand_under_limit(size_t extra) {
  limit_memory(extra);
  int32_t length = 0;
  char *p = expand_program(&length);
  _exit(p == nullptr ? 3 : 0);
}
#endif

TEST(ExpandProgramDeathTest, RealAllocationFailuresNameTheirLine) {
#ifdef BINDLET_SANITIZED_BUILD
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#else
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const size_t mib = 1 << 20;
  // The text buffer (2,000,000,010 bytes) does not fit.
  install_huge_text(1500000000, 10);
  EXPECT_EXIT(expand_under_limit(1024 * mib), testing::ExitedWithCode(3),
              "^No memory at line 409\n$");
  // The text buffer (800 MB) fits, the decoded buffer (600 MB more) does not.
  install_huge_text(600000000, 10);
  EXPECT_EXIT(expand_under_limit(1100 * mib), testing::ExitedWithCode(3),
              "^No memory at line 416\n$");
  // A small stream that claims a program of 2,000,000,000 bytes.
  install_program(sample_program);
  original_length = 2000000000;
  EXPECT_EXIT(expand_under_limit(256 * mib), testing::ExitedWithCode(3),
              "^No memory at line 468\n$");
#endif
}

TEST(ProgramHasClause, OnlyBlanksCommentsAndSeparatorsHoldNone) {
  const std::string none[] = {
      "",
      " ",
      "\n",
      "\r\n",
      "\t\f\v",
      std::string("  \0 ", 4),
      ";",
      " ; ;\n",
      ",",
      "/* comment */",
      "/* a /* nested */ comment */\n",
      "-- line comment",
      "-- a\n-- b\n",
      "#!/usr/bin/regina\n",
      "#!/usr/bin/regina",
      "#!/x\n/* c */\n;\n",
      "/**/",
      "/*/ */",
      // The interpreter reads no further than the first NUL.
      std::string("\0say 'x'\n", 9),
      std::string("  \n\0x", 5),
      std::string("/* c */\0say 'x'", 15),
      std::string("#!/x\n\0y", 7),
      // The end-of-file character as the last byte at the start of a line.
      "\x1a",
      "\n\x1a",
      "\r\x1a",
      "\r\n\x1a",
      "/* c */\n\x1a",
      "-- c\r\x1a",
      ";\n\x1a",
      "#!/x\n\x1a",
      "#!/x\x1a",
      "/* \x1a */",
      std::string("\x1a\0say 'x'", 9),
      // A tab ends a line comment, and is a blank.
      "--\t",
      "-- a\t\n",
      "-- a\t-- b",
  };
  for (const std::string &t : none) {
    EXPECT_FALSE(program_has_clause(t.data(), t.size())) << "'" << t << "'";
  }
  const std::string some[] = {
      "nop",
      "say 1",
      "a:",
      ":",
      "-",
      "- 1",
      "/* c */ x",
      "/* open comment",
      "/* a /* b */",
      "#!/x\n#!/y\n",
      "\n#!/x",
      "*/",
      "/",
      "\xa0",
      "\x01",
      "-- c\nexit",
      std::string("x\0", 2),
      std::string(" y\0\0z", 5),
      // The interpreter's invalid character: 0x1A anywhere else.
      "\x1a\n",
      "\x1a\r",
      " \x1a",
      "\t\x1a",
      ";\x1a",
      "/* c */\x1a",
      "\x1a\x1a",
      "-- c\x1a",
      "-- c\x1a\n",
      std::string("\x1a\n\0", 3),
      // A carriage return ends a line comment and the "#!" line; so does
      // any other control byte, which is code (or an invalid character) then.
      "-- c\rexit",
      "#!/x\rexit",
      "--\texit",
      "-- c\vexit",
      "-- c\fexit",
      "-- c\x01",
      "--\t/* c */ x",
  };
  for (const std::string &t : some) {
    EXPECT_TRUE(program_has_clause(t.data(), t.size())) << "'" << t << "'";
  }
}

}  // namespace
