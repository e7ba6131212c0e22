// Unit tests of the record generator's escaping and of the record it writes.
#include "packing/record_writer.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>
#include <stdio.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/record_info.h"
#include "version.h"

namespace {

// Builds record sources in memory, finds fields, tables and literals in that text by their exact
// layout, and compares what they decode to with the inputs or with streams made directly by zlib
// and LZ4. The helpers undo the generator's steps in turn: unescape restores bytes, pieces_of
// joins a table, unpack decodes and decompresses it, and info_bytes feeds parse_record_info. They
// rely on the generator's spacing and names, so a change of layout there needs a change here. The
// first test pins the escapes, which have three octal digits each, so that a digit after one
// cannot be read as part of it.
TEST(CStringLiteral, EscapesEverythingThatCouldChangeTheSource) {
  struct {
    std::string in;
    const char *out;
  } cases[] = {
      {"plain name", "\"plain name\""},
      {"\"", "\"\\042\""},
      {"\\", "\"\\134\""},
      {"?\?=", "\"\\077\\077=\""},
      {"a\nb\r", "\"a\\012b\\015\""},
      {std::string("\0\x01\x7f\xff", 4), "\"\\000\\001\\177\\377\""},
      {"*/ //", "\"*/ //\""},
      {"", "\"\""},
  };
  for (const auto &c : cases) EXPECT_EQ(c_string_literal(c.in), c.out);
}

TEST(CommentSafe, KeepsOnlyHarmlessCharacters) {
  EXPECT_EQ(comment_safe("hello.rexx"), "hello.rexx");
  EXPECT_EQ(comment_safe("a*/b\\\nc d"), "a__b__c_d");
}

// The values of one field of a record source, such as "int32_t original_length = ".
std::string field(const std::string &source, const std::string &prefix) {
  size_t at = source.find(prefix);
  // A comparison then fails with a readable value, and std::stoi throws on this text, which fails
  // the test too.
  if (at == std::string::npos) return "<missing>";
  at += prefix.size();
  return source.substr(at, source.find(";\n", at) - at);
}

// The lines hold the numbers 0 to 999 in scattered order, each twice, so that the compressed
// program still needs more than one piece. With the key given as {0, ""}, the encrypted length
// must equal the compressed one.
TEST(MakeRecordSource, WritesPiecesOfAHundredAndTheStageLengths) {
  std::string program;
  for (int i = 0; i < 2000; ++i) program += "say 'line " + std::to_string(i * 7919 % 1000) + "'\n";
  std::string source, error;
  ASSERT_TRUE(
      make_record_source(program, "prog.rexx", {0, ""}, call_type_subroutine, &source, &error))
      << error;
  EXPECT_EQ(field(source, "int32_t original_length = "), std::to_string(program.size()));
  int compressed = std::stoi(field(source, "int32_t compressed_length = "));
  EXPECT_EQ(field(source, "int32_t encrypted_length = "), std::to_string(compressed));
  int encoded = std::stoi(field(source, "int32_t encoded_length = "));
  // Three bytes become four characters, and a partial group counts as a whole one: 10 bytes make
  // (10 + 2) / 3 = 4 groups, so 16 characters.
  EXPECT_EQ(encoded, (compressed + 2) / 3 * 4);
  EXPECT_EQ(field(source, "const char *const ProgramName = "), "\"prog.rexx\"");
  EXPECT_EQ(field(source, "int32_t key_length = "), "0");
  EXPECT_EQ(field(source, "const char key_digest[] = "), "\"\"");
  EXPECT_EQ(field(source, "const int32_t call_type = "), "call_type_subroutine");

  // Every table entry but the last two holds 100 characters; they add up.
  size_t at = 0;
  int total = 0, entries = 0, last = -1;
  // The search begins at the top of the source, so the program's table must come before other rows
  // laid out this way. std::stoi stops at the comma after the count, and a count of 0 ends the
  // table.
  while ((at = source.find("    {", at)) != std::string::npos) {
    at += 5;
    int n = std::stoi(source.substr(at));
    if (n == 0) break;
    // An entry is checked only once another follows it, which leaves the final piece free to be
    // shorter; the checks after the loop hold that one to 1 to 100.
    if (last >= 0) {
      EXPECT_EQ(last, 100) << "entry " << entries;
    }
    last = n;
    total += n;
    ++entries;
  }
  EXPECT_EQ(total, encoded);
  EXPECT_GE(last, 1);
  EXPECT_LE(last, 100);
  // Rounded up: 250 characters need (250 + 99) / 100 = 3 entries, of 100, 100 and 50.
  EXPECT_EQ(entries, (encoded + 99) / 100);
}

// Nothing that varies between two calls, such as the time or what the first call left behind, may
// get into the source.
TEST(MakeRecordSource, SameInputsGiveTheSameBytes) {
  std::string a, b, error;
  ASSERT_TRUE(make_record_source("say 1\n", "p", {0, ""}, call_type_subroutine, &a, &error));
  ASSERT_TRUE(make_record_source("say 1\n", "p", {0, ""}, call_type_subroutine, &b, &error));
  EXPECT_EQ(a, b);
}

// The bytes of a C string literal as c_string_literal writes it.
std::string unescape(const std::string &literal) {
  std::string out;
  // The bounds skip the two quotes. For \042 the digits give 34, the double quote; i moves to the
  // last digit and the loop's own step passes it.
  for (size_t i = 1; i + 1 < literal.size(); ++i) {
    if (literal[i] == '\\') {
      out += static_cast<char>(std::stoi(literal.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += literal[i];
    }
  }
  return out;
}

// The source less the definition of the .bindlet section, which comes last,
// and that section's bytes.
const char info_comment[] = "\n// What 'bindlet inspect' reads, without running the program.\n";
std::string without_info(const std::string &source) {
  // Without the comment, find gives npos and substr returns the whole source.
  return source.substr(0, source.find(info_comment));
}
std::string info_bytes(const std::string &source) {
  size_t at = source.find(info_comment);
  if (at == std::string::npos) return "<missing>";
  std::string bytes;
  // Each turn takes one line of the literal. at + 5 is its opening quote, after a newline and four
  // spaces, and the next quote closes it, because quotes in the text are written as \042. A
  // semicolon after the closing quote marks the last line.
  at = source.find("\n    \"", at);
  while (at != std::string::npos) {
    size_t end = source.find("\"", at + 6) + 1;
    bytes += unescape(source.substr(at + 5, end - at - 5));
    at = source[end] == ';' ? std::string::npos : source.find("\n    \"", end);
  }
  // The array that a literal defines also holds a terminating null byte, which the source does not
  // show.
  return bytes + '\0';
}

// The subroutine source with its call_type line swapped must equal the command source. The
// .bindlet section is left out of that comparison because it tells the call type too; parsing it
// checks the value there.
TEST(MakeRecordSource, CallTypeHasAFieldOfItsOwn) {
  std::string subroutine, command, error;
  ASSERT_TRUE(
      make_record_source("say 1\n", "p", {0, ""}, call_type_subroutine, &subroutine, &error));
  ASSERT_TRUE(make_record_source("say 1\n", "p", {0, ""}, call_type_command, &command, &error));
  EXPECT_EQ(field(command, "const int32_t call_type = "), "call_type_command");
  // Nothing else changes: the program's fields keep their values.
  std::string line = "const int32_t call_type = call_type_subroutine;\n";
  size_t at = subroutine.find(line);
  ASSERT_NE(at, std::string::npos);
  subroutine.replace(at, line.size(), "const int32_t call_type = call_type_command;\n");
  EXPECT_EQ(without_info(subroutine), without_info(command));
  record_info info;
  std::string reason;
  ASSERT_TRUE(parse_record_info(info_bytes(command), &info, &reason)) << reason;
  EXPECT_EQ(info.call_type, "command");
}

// The text of the table of pieces called table in source: the entries'
// pieces end to end, each checked against its stated length.
std::string pieces_of(const std::string &source, const std::string &table) {
  size_t at = source.find(table + "[] = {\n");
  if (at == std::string::npos) return "<missing>";
  std::string text;
  while ((at = source.find("\n    {", at)) != std::string::npos) {
    at += 6;
    size_t comma = source.find(", ", at);
    int n = std::stoi(source.substr(at, comma - at));
    if (n == 0) break;
    size_t end = source.find("},\n", comma);
    std::string piece = unescape(source.substr(comma + 2, end - comma - 2));
    // The stated length counts characters after unescaping: a backslash takes four characters in
    // the source but is one in the piece.
    EXPECT_EQ(piece.size(), static_cast<size_t>(n));
    text += piece;
  }
  return text;
}

// What 6-bit text of stream_length bytes decompresses to.
std::string unpack(const std::string &encoded, size_t stream_length, size_t original) {
  std::string stream;
  // Takes whole groups, so the size of encoded must be a multiple of 4. A character less 0x20 is a
  // value from 0 to 63: the characters 8 and 0 are 24 and 16, and 24 << 2 | 16 >> 4 gives 97, the
  // first byte. Passing stream_length to uncompress leaves out the padding of the last group.
  for (size_t i = 0; i < encoded.size(); i += 4) {
    unsigned v[4];
    for (int k = 0; k < 4; ++k) v[k] = static_cast<unsigned char>(encoded[i + k]) - 0x20u;
    stream += static_cast<char>((v[0] << 2) | (v[1] >> 4));
    stream += static_cast<char>(((v[1] & 0x0F) << 4) | (v[2] >> 2));
    stream += static_cast<char>(((v[2] & 0x03) << 6) | v[3]);
  }
  std::string text(original, '\0');
  // uncompress reads the buffer's size from length and stores there the size it wrote. A text that
  // comes out too short still returns Z_OK, hence the second comparison.
  uLongf length = original;
  if (uncompress(reinterpret_cast<Bytef *>(&text[0]), &length,
                 reinterpret_cast<const Bytef *>(stream.data()), stream_length) != Z_OK ||
      length != original)
    return "<does not decompress>";
  return text;
}

// The routines are a short text, one that needs more than one piece, and an empty one, whose zlib
// stream is still not empty. Rows of routine_table are matched to routines by position, then the
// table each row names is decoded back to the routine's text.
TEST(MakeRecordSource, RoutinesHaveRecordsOfTheSameFormInATableOfTheirOwn) {
  std::string big;
  for (int i = 0; i < 300; ++i) big += "say 'routine line " + std::to_string(i * 31 % 97) + "'\n";
  std::vector<routine_source> routines = {
      {"ISPRIME", "isPrime.rexx", "return arg(1) // 2\n"},
      {"BIG", "big.cmd", big},
      {"EMPTY", "empty.rexx", ""},
  };
  std::string alone, source, error;
  ASSERT_TRUE(make_record_source("say 1\n", "p", {0, ""}, call_type_subroutine, &alone, &error));
  ASSERT_TRUE(
      make_record_source("say 1\n", "p", {0, ""}, call_type_subroutine, routines, &source, &error))
      << error;
  // The main program's record is the record of the program alone; without
  // routines the source is exactly that, and the .bindlet section.
  EXPECT_EQ(without_info(source).compare(0, without_info(alone).size(), without_info(alone)), 0);
  EXPECT_EQ(alone.find("routine_"), std::string::npos);
  EXPECT_EQ(field(source, "int32_t routine_count = "), "3");

  size_t at = source.find("routine_record routine_table[] = {\n");
  ASSERT_NE(at, std::string::npos);
  for (size_t i = 0; i < routines.size(); ++i) {
    // at only moves forward, so that after the loop it stands in the last routine's row and the
    // closing row of nulls and zeros is looked for behind it.
    at = source.find("\n    {", at) + 6;
    std::string entry = source.substr(at, source.find("},\n", at) - at);
    std::string table = "routine_" + std::to_string(i) + "_progline";
    std::string prefix = c_string_literal(routines[i].name) + ", " +
                         c_string_literal(routines[i].file_name) + ", " + table + ", " +
                         std::to_string(routines[i].text.size()) + ", ";
    ASSERT_EQ(entry.compare(0, prefix.size(), prefix), 0) << entry;
    int compressed = 0, encrypted = 0, encoded = 0;
    // The prefix ends with the original length, so what remains of the row is the three stage
    // lengths; sscanf must convert all of them.
    ASSERT_EQ(
        sscanf(entry.c_str() + prefix.size(), "%d, %d, %d", &compressed, &encrypted, &encoded), 3);
    EXPECT_EQ(compressed, encrypted);
    EXPECT_EQ(encoded, (compressed + 2) / 3 * 4);
    std::string text = pieces_of(source, table);
    EXPECT_EQ(text.size(), static_cast<size_t>(encoded));
    EXPECT_EQ(unpack(text, compressed, routines[i].text.size()), routines[i].text) << table;
  }
  EXPECT_NE(source.find("\n    {nullptr, nullptr, nullptr, 0, 0, 0, 0},\n};\n", at),
            std::string::npos);
}

// The quotes and the space in the names must survive both escaping and parsing. That a key is set
// must be told, while its digest must not appear in the section.
TEST(MakeRecordSource, TheBindletSectionTellsEachTextsSizeAndDigestButNotTheKey) {
  std::vector<routine_source> routines = {{"ISPRIME", "is Prime.rexx", "return 1\n"},
                                          {"EMPTY", "empty.rexx", ""}};
  const std::string digest = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA";
  std::string source, error;
  ASSERT_TRUE(make_record_source("say 1\n", "the \"prog\"", {4, digest}, call_type_subroutine,
                                 routines, &source, &error))
      << error;
  EXPECT_NE(source.find("\nstatic const char bindlet_record_info[] =\n"), std::string::npos);
  EXPECT_NE(source.find("__attribute__((used, retain, section(\".bindlet\")))"), std::string::npos);
  EXPECT_NE(source.find("__attribute__((used, section(\".bindlet\")))"), std::string::npos);
  const std::string bytes = info_bytes(source);
  EXPECT_EQ(bytes.find("argon2id"), std::string::npos);
  record_info info;
  ASSERT_TRUE(parse_record_info(bytes, &info, &error)) << error;
  EXPECT_EQ(info.version, BINDLET_VERSION);
  EXPECT_EQ(info.call_type, "subroutine");
  EXPECT_TRUE(info.key_set);
  EXPECT_EQ(info.program.name, "the \"prog\"");
  EXPECT_EQ(info.program.size, 6u);
  EXPECT_EQ(info.program.sha256, sha256_hex("say 1\n"));
  ASSERT_EQ(info.routines.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(info.routines[i].name, routines[i].name);
    EXPECT_EQ(info.routines[i].file_name, routines[i].file_name);
    EXPECT_EQ(info.routines[i].size, routines[i].text.size());
    EXPECT_EQ(info.routines[i].sha256, sha256_hex(routines[i].text));
  }
  ASSERT_TRUE(make_record_source("say 1\n", "p", {0, ""}, call_type_command, &source, &error));
  // info still holds the first parse's results, so the checks below also show that parsing
  // replaces key_set and the routines.
  ASSERT_TRUE(parse_record_info(info_bytes(source), &info, &error)) << error;
  EXPECT_FALSE(info.key_set);
  EXPECT_TRUE(info.routines.empty());
}

// The one deflate state that every text is packed with gives each text the
// stream zlib's own one-call compress2 gives it, whatever was packed before:
// records stay the same bytes.
TEST(CompressProgram, EachTextGetsTheStreamOfAFreshCompression) {
  std::string large;
  for (int i = 0; i < 20000; ++i) large += "say 'line " + std::to_string(i * 7919 % 1000) + "'\n";
  // The order matters: the short text returns after larger ones, and the last text is the start of
  // the long one, so that a window or match table left from an earlier text could change a later
  // stream.
  const std::string texts[] = {"say 'hello'\n",          large,           "",
                               std::string(100000, 'x'), "say 'hello'\n", large.substr(0, 777)};
  for (const std::string &text : texts) {
    // compressBound gives the worst-case size; compress2 then stores the real one in length, to
    // which want is cut.
    std::string want(compressBound(static_cast<uLong>(text.size())), '\0');
    uLongf length = static_cast<uLongf>(want.size());
    ASSERT_EQ(compress2(reinterpret_cast<Bytef *>(&want[0]), &length,
                        reinterpret_cast<const Bytef *>(text.data()),
                        static_cast<uLong>(text.size()), Z_BEST_COMPRESSION),
              Z_OK);
    want.resize(length);
    std::string stream;
    ASSERT_TRUE(compress_program(text, &stream));
    EXPECT_TRUE(stream == want) << text.size() << " bytes";
  }
}

// The literal of the index-th data file in source, its escapes undone.
std::string data_text(const std::string &source, size_t index) {
  std::string head = "static const char data_" + std::to_string(index) + "_text[] =\n";
  size_t at = source.find(head);
  if (at == std::string::npos) return "<missing>";
  std::string text;
  // Each outer turn reads one line of the literal, until a line does not start with four spaces
  // and a quote. The inner loop can stop at a bare quote because quotes in the data are escaped.
  for (at += head.size(); source.compare(at, 5, "    \"") == 0;) {
    for (at += 5; source[at] != '"'; ++at) {
      if (source[at] != '\\') {
        text += source[at];
        continue;
      }
      text += static_cast<char>(std::stoi(source.substr(at + 1, 3), nullptr, 8));
      at += 3;
    }
    at = source.find('\n', at) + 1;
  }
  return text;
}

// The LZ4 states that the chunks are packed with, one a thread, give each
// chunk the block a fresh compression gives it, whatever was packed before
// and whichever thread packed it: records stay the same bytes. The large file
// has chunks enough for several threads.
TEST(MakeRecordSource, EachDataChunkIsThatOfAFreshCompression) {
  std::string large;
  for (long long i = 0; large.size() <= 5 * static_cast<size_t>(data_chunk_size) + 4321; ++i)
    large += "line " + std::to_string(i * 7919 % 100000) + "\n";
  const std::vector<data_source> data = {
      {"a.txt", large, 0}, {"b.txt", "hello\n", 0}, {"c.txt", large.substr(0, 777), 0}};
  std::string source, error;
  ASSERT_TRUE(make_record_source("say 1\n", "p.rexx", {0, ""}, call_type_subroutine, {}, &source,
                                 &error, packed_image(), data))
      << error;
  for (size_t i = 0; i < data.size(); ++i) {
    const std::string &bytes = data[i].bytes;
    std::string block;
    for (size_t at = 0; at < bytes.size(); at += data_chunk_size) {
      int n = static_cast<int>(std::min(bytes.size() - at, static_cast<size_t>(data_chunk_size)));
      std::string chunk(static_cast<size_t>(LZ4_compressBound(n)), '\0');
      int made = LZ4_compress_HC(bytes.data() + at, &chunk[0], n, static_cast<int>(chunk.size()),
                                 LZ4HC_CLEVEL_DEFAULT);
      ASSERT_GT(made, 0);
      for (int shift = 0; shift < 32; shift += 8)
        block += static_cast<char>((made >> shift) & 0xFF);
      block.append(chunk, 0, static_cast<size_t>(made));
    }
    EXPECT_TRUE(data_text(source, i) == encode_6bit(block)) << data[i].name;
  }
}

}  // namespace
