// Fuzz target for the record generator: arbitrary program bytes, names, key
// digests, call types, routines and data files must come back whole from the
// generated source, a data file's bytes through the launcher's own expansion.
// The source is read with the rules a C++ compiler applies to it, so no
// compiler runs.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "bindlet.h"
#include "common/record_info.h"
#include "data_files.h"
#include "packing/record_writer.h"
#include "record.h"

// The record that the launcher code links with; decode never reads it.
progline_entry progline[] = {{0, nullptr}};
int32_t original_length = 0;
int32_t compressed_length = 0;
int32_t encrypted_length = 0;
int32_t encoded_length = 0;
const char *const ProgramName = "generator-fuzz";
int32_t key_length = 0;
const char key_digest[] = "";
const int32_t call_type = call_type_subroutine;
extern const data_record data_table[] = {{nullptr, nullptr, 0, 0, 0, 0, 0}};
extern const int32_t data_count = 0;

static void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "generator_fuzz: %s\n", what);
    abort();
  }
}

// The generated source, read strictly from the front: anything but what is
// expected next aborts.
struct source_reader {
  const std::string &s;
  size_t at;
};

static void expect(source_reader *r, const char *text) {
  size_t n = strlen(text);
  if (r->s.compare(r->at, n, text) != 0) {
    fprintf(stderr, "generator_fuzz: expected '%s' at offset %zu\n", text, r->at);
    abort();
  }
  r->at += n;
}

// A decimal integer of up to 20 digits, which holds every 64-bit value; the
// value modulo 2^64 as a compiler converts it.
static int64_t read_integer(source_reader *r) {
  bool negative = r->at < r->s.size() && r->s[r->at] == '-';
  if (negative) ++r->at;
  size_t start = r->at;
  uint64_t v = 0;
  while (r->at < r->s.size() && r->s[r->at] >= '0' && r->s[r->at] <= '9' && r->at - start < 20) {
    v = v * 10 + static_cast<uint64_t>(r->s[r->at++] - '0');
  }
  check(r->at > start, "expected a number");
  return static_cast<int64_t>(negative ? 0 - v : v);
}

// N integers separated by ", ", as a row of a table holds them.
template <size_t N>
static std::array<int64_t, N> read_integers(source_reader *r) {
  std::array<int64_t, N> values;
  for (size_t k = 0; k < N; ++k) {
    if (k > 0) expect(r, ", ");
    values[k] = read_integer(r);
  }
  return values;
}

// A narrow string literal as the compiler reads it. Only the forms the
// generator promises are accepted: printable ASCII other than the quote, the
// backslash and '?', and three-digit octal escapes. A raw line end, a line
// splice, a trigraph or any other escape is a failure.
static std::string read_literal(source_reader *r) {
  expect(r, "\"");
  std::string out;
  for (;;) {
    check(r->at < r->s.size(), "literal not closed");
    unsigned char c = static_cast<unsigned char>(r->s[r->at++]);
    if (c == '"') return out;
    if (c == '\\') {
      check(r->at + 3 <= r->s.size(), "escape cut off");
      int v = 0;
      for (int k = 0; k < 3; ++k) {
        char d = r->s[r->at++];
        check(d >= '0' && d <= '7', "escape that is not three octal digits");
        v = v * 8 + (d - '0');
      }
      check(v <= 0xFF, "escape beyond a byte");
      out += static_cast<char>(v);
    } else {
      check(c >= 0x20 && c < 0x7F && c != '?', "raw byte in a literal");
      out += static_cast<char>(c);
    }
  }
}

// A table of pieces, up to and including its end: the 6-bit text it holds.
static std::string read_pieces(source_reader *r) {
  std::string text;
  for (;;) {
    expect(r, "    {");
    int64_t length = read_integer(r);
    if (length == 0) {
      expect(r, ", nullptr},\n};\n\n");
      return text;
    }
    expect(r, ", ");
    std::string piece = read_literal(r);
    expect(r, "},\n");
    check(length == static_cast<int64_t>(piece.size()), "piece length disagrees with its text");
    check(piece.size() <= piece_length, "piece longer than 100 characters");
    check(text.size() % piece_length == 0, "a piece shorter than 100 before the last");
    for (unsigned char c : piece) check(c >= 0x20 && c <= 0x5F, "character outside 0x20 to 0x5F");
    text += piece;
  }
}

// Checks that the 6-bit text of a record with the given stage lengths decodes
// and decompresses to original, as the launcher reads it.
static void check_text(const std::string &text, int64_t original_back, int64_t compressed,
                       int64_t encrypted, int64_t encoded, const std::string &original) {
  check(original_back == static_cast<int64_t>(original.size()), "wrong original_length");
  check(compressed == encrypted, "compressed_length differs from encrypted_length");
  check(encoded == static_cast<int64_t>(text.size()), "encoded_length is not the text's");
  check(encoded == 4 * ((encrypted + 2) / 3), "encoded_length disagrees with encrypted_length");
  std::string stream(text.size() / 4 * 3 + 10, '\0');
  decode(reinterpret_cast<unsigned char *>(&stream[0]), text.data(),
         static_cast<int32_t>(text.size()));
  std::string back(original.size() + 1, '\0');
  uLongf length = static_cast<uLongf>(original.size());
  int rc =
      uncompress(reinterpret_cast<Bytef *>(&back[0]), &length,
                 reinterpret_cast<const Bytef *>(stream.data()), static_cast<uLong>(encrypted));
  check(rc == Z_OK && length == original.size(), "stream does not decompress");
  check(back.compare(0, length, original) == 0, "text does not come back");
}

// The data files' literals and their table, up to the reference to the data
// code: each name back byte for byte, the table in the order the launcher's
// search needs, and each text expanded by the launcher to the file's bytes.
static void read_data_files(source_reader *r, const std::vector<data_source> &data) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < data.size(); ++i) {
    expect(r, ("\n// The data file '" + comment_safe(data[i].name) + "'.\n").c_str());
    expect(r, ("static const char data_" + std::to_string(i) + "_text[] =\n").c_str());
    std::string text;
    for (;;) {
      expect(r, "    ");
      if (r->at < r->s.size() && r->s[r->at] == ';') break;
      std::string piece = read_literal(r);
      check(text.size() % piece_length == 0, "a piece shorter than 100 before the last");
      check(piece.size() <= piece_length, "piece longer than 100 characters");
      for (unsigned char c : piece) check(c >= 0x20 && c <= 0x5F, "character outside 0x20 to 0x5F");
      text += piece;
      if (piece.empty()) {
        check(text.empty(), "an empty piece after others");
        break;
      }
      expect(r, "\n");
    }
    expect(r, ";\n");
    texts.push_back(text);
  }
  expect(r, "\nextern const data_record data_table[] = {\n");
  for (size_t i = 0; i < data.size(); ++i) {
    const data_source &file = data[i];
    expect(r, "    {");
    std::string name = read_literal(r);
    check(name == file.name, "data file name does not come back");
    check(i == 0 || strcmp(data[i - 1].name.c_str(), name.c_str()) < 0,
          "data table not in the order of strcmp");
    expect(r, (", data_" + std::to_string(i) + "_text, ").c_str());
    auto [original, compressed, encoded, modified, check_value] = read_integers<5>(r);
    expect(r, "u},\n");
    check(original == static_cast<int64_t>(file.bytes.size()), "wrong data original_length");
    check(encoded == static_cast<int64_t>(texts[i].size()),
          "data encoded_length is not the text's");
    check(modified == file.modified, "data modification time does not come back");
    // The literal as the compiler lays it out, in a buffer of its own length.
    char *literal = static_cast<char *>(malloc(texts[i].size() + 1));
    memcpy(literal, texts[i].data(), texts[i].size());
    literal[texts[i].size()] = '\0';
    data_record d = {name.c_str(),
                     literal,
                     static_cast<int32_t>(original),
                     static_cast<int32_t>(compressed),
                     static_cast<int32_t>(encoded),
                     modified,
                     static_cast<uint32_t>(check_value)};
    std::vector<char> bytes(file.bytes.size());
    check(expand_data(&d, bytes.data()), "the launcher refuses a data file's record");
    check(std::string(bytes.begin(), bytes.end()) == file.bytes,
          "data file bytes do not come back");
    free(literal);
  }
  expect(r, "    {nullptr, nullptr, 0, 0, 0, 0, 0},\n};\n");
  expect(r, ("extern const int32_t data_count = " + std::to_string(data.size()) + ";\n").c_str());
  expect(r, "extern const char *const data_code = data_support;\n");
}

// What the generator is given, as one input describes it.
struct generator_case {
  std::string name, digest;
  record_key key;
  int32_t type;
  std::vector<routine_source> routines;
  std::vector<data_source> data_files;
  std::string program;
  packed_image image;
};

// Input: a 16-bit name length, the name, an 8-bit digest length, the digest,
// a 32-bit key length (little-endian), a byte whose lowest bit asks for the
// command call type and whose next bit for a tokenized image (its sizes made
// from the program's) and whose third for data files, a byte whose lowest two
// bits give the number of routines, each an 8-bit name length, the name, an
// 8-bit file name length, the file name, a 16-bit text length and the text;
// for data files, a byte whose lowest two bits give their number, each an
// 8-bit name length, the name, a 16-bit length and the bytes, and a 64-bit
// modification time; then the program. Lengths beyond what is left are cut
// to it. The data files go in name order, each name once and without a NUL,
// as bindlet build collects them.
static void read_case(const uint8_t *data, size_t size, generator_case *c) {
  size_t at = 0;
  auto take = [&](size_t n) {
    if (n > size - at) n = size - at;
    std::string s(reinterpret_cast<const char *>(data) + at, n);
    at += n;
    return s;
  };
  auto take_number = [&](size_t bytes) {
    std::string b = take(bytes);
    uint32_t v = 0;
    for (size_t k = 0; k < b.size(); ++k)
      v |= static_cast<uint32_t>(static_cast<unsigned char>(b[k])) << (8 * k);
    return v;
  };
  c->name = take(take_number(2));
  c->digest = take(take_number(1));
  c->key = {static_cast<int32_t>(take_number(4)), c->digest};
  uint32_t flags = take_number(1);
  c->type = (flags & 1) != 0 ? call_type_command : call_type_subroutine;
  c->routines.resize(take_number(1) & 3);
  for (routine_source &routine : c->routines) {
    routine.name = take(take_number(1));
    routine.file_name = take(take_number(1));
    routine.text = take(take_number(2));
  }
  std::vector<data_source> &data_files = c->data_files;
  data_files.resize((flags & 4) != 0 ? take_number(1) & 3 : 0);
  for (data_source &file : data_files) {
    file.name = take(take_number(1));
    // No file name holds a NUL, so neither does a data file's.
    file.name.erase(std::remove(file.name.begin(), file.name.end(), '\0'), file.name.end());
    file.bytes = take(take_number(2));
    uint64_t low = take_number(4), high = take_number(4);
    file.modified = static_cast<int64_t>(high << 32 | low);
  }
  std::sort(data_files.begin(), data_files.end(),
            [](const data_source &a, const data_source &b) { return a.name < b.name; });
  data_files.erase(
      std::unique(data_files.begin(), data_files.end(),
                  [](const data_source &a, const data_source &b) { return a.name == b.name; }),
      data_files.end());
  c->program = take(size - at);
  if ((flags & 2) != 0) c->image = {c->program.size() * 20 + 1, c->program.size() * 3 + 29};
}

// Checks the first line, a line comment: one line of harmless characters,
// with nothing that could end it early or splice the next line onto it, that
// names the program. Returns where the next line starts.
static size_t check_header_line(const std::string &source, const std::string &name) {
  size_t line_end = source.find('\n');
  check(line_end != std::string::npos, "no line end");
  std::string first = source.substr(0, line_end);
  check(first.compare(0, 24, "// Generated by bindlet ") == 0, "first line is not the header");
  for (unsigned char c : first) check(c >= 0x20 && c < 0x7F, "control byte in the header");
  check(first.back() != '\\' && first.find("??") == std::string::npos, "header splices a line");
  std::string quoted = "'" + comment_safe(name) + "'";
  check(first.find(quoted) != std::string::npos, "header does not name the program");
  return line_end + 1;
}

// The main program's record as the source gives it back.
struct main_record {
  std::string text;
  int64_t original, compressed, encrypted, encoded;
  std::string name, digest;
  int64_t key_length;
};

// The main program's pieces and fields, up to its call type, which must be
// c's, as must the reference to the key code when c has a key.
static main_record read_main_record(source_reader *r, const generator_case &c) {
  main_record m;
  expect(r, "#include \"record.h\"\n\nprogline_entry progline[] = {\n");
  m.text = read_pieces(r);
  auto field = [&](const char *prefix) {
    expect(r, prefix);
    int64_t v = read_integer(r);
    expect(r, ";\n");
    return v;
  };
  m.original = field("int32_t original_length = ");
  m.compressed = field("int32_t compressed_length = ");
  m.encrypted = field("int32_t encrypted_length = ");
  m.encoded = field("int32_t encoded_length = ");
  expect(r, "const char *const ProgramName = ");
  m.name = read_literal(r);
  expect(r, ";\n");
  m.key_length = field("int32_t key_length = ");
  expect(r, "const char key_digest[] = ");
  m.digest = read_literal(r);
  expect(r, ";\n");
  // A key links the disclosure in.
  if (c.key.length != 0) expect(r, "extern const char *const key_code = key_support;\n");
  expect(r, "const int32_t call_type = ");
  expect(r, c.type == call_type_command ? "call_type_command" : "call_type_subroutine");
  expect(r, ";\n");
  return m;
}

// Each routine's table of pieces, then the routine table, each routine's
// names and text back as given.
static void read_routines(source_reader *r, const std::vector<routine_source> &routines) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < routines.size(); ++i) {
    expect(r, ("\n// The routine " + comment_safe(routines[i].name) + " from '" +
               comment_safe(routines[i].file_name) + "'.\n")
                  .c_str());
    expect(r, ("static progline_entry routine_" + std::to_string(i) + "_progline[] = {\n").c_str());
    texts.push_back(read_pieces(r));
  }
  if (routines.empty()) return;
  expect(r, "\nroutine_record routine_table[] = {\n");
  for (size_t i = 0; i < routines.size(); ++i) {
    expect(r, "    {");
    check(read_literal(r) == routines[i].name, "routine name does not come back");
    expect(r, ", ");
    check(read_literal(r) == routines[i].file_name, "file name does not come back");
    expect(r, (", routine_" + std::to_string(i) + "_progline, ").c_str());
    auto [original, compressed, encrypted, encoded] = read_integers<4>(r);
    expect(r, "},\n");
    check_text(texts[i], original, compressed, encrypted, encoded, routines[i].text);
  }
  expect(r, "    {nullptr, nullptr, nullptr, 0, 0, 0, 0},\n};\n");
  expect(r, ("int32_t routine_count = " + std::to_string(routines.size()) + ";\n").c_str());
  expect(r, "extern const char *const routine_code = routine_support;\n");
}

// The .bindlet section, last in the source: the bytes its literals hold.
static std::string read_info_section(source_reader *r) {
  expect(r, "\n// What 'bindlet inspect' reads, without running the program.\n");
  const char attributes[] =
      "#if defined(__ELF__) && defined(__has_attribute)\n#if __has_attribute(retain)\n"
      "__attribute__((used, retain, section(\".bindlet\")))\n"
      "#else\n__attribute__((used, section(\".bindlet\")))\n#endif\n"
      "#else\n__attribute__((used, section(\".bindlet\")))\n#endif\n"
      "static const char bindlet_record_info[] =\n";
  expect(r, attributes);
  std::string info_bytes;
  for (;;) {
    expect(r, "    ");
    info_bytes += read_literal(r);
    if (r->at < r->s.size() && r->s[r->at] == ';') break;
    expect(r, "\n");
  }
  expect(r, ";\n");
  return info_bytes;
}

// Checks that the section's lines tell what was packed.
static void check_record_info(const std::string &info_bytes, const generator_case &c) {
  record_info info;
  std::string error;
  check(parse_record_info(info_bytes + '\0', &info, &error), "section does not read back");
  check(info.program.name == c.name, "section's program name does not come back");
  check(info.program.size == c.program.size(), "section's program size is wrong");
  check(info.program.sha256 == sha256_hex(c.program), "section's program digest is wrong");
  check(info.key_set == (c.key.length > 0), "section's key is wrong");
  check(info.call_type == (c.type == call_type_command ? "command" : "subroutine"),
        "section's call type is wrong");
  check(info.routines.size() == c.routines.size(), "section's routines are not all there");
  for (size_t i = 0; i < c.routines.size(); ++i) {
    const routine_source &routine = c.routines[i];
    check(info.routines[i].name == routine.name, "section's routine name does not come back");
    check(info.routines[i].file_name == routine.file_name,
          "section's routine file does not come back");
    check(info.routines[i].size == routine.text.size() &&
              info.routines[i].sha256 == sha256_hex(routine.text),
          "section's routine size or digest is wrong");
  }
  check(info.image_size == c.image.size && info.image_block_size == c.image.block_size,
        "section's image sizes are wrong");
  check(info.data.size() == c.data_files.size(), "section's data files are not all there");
  for (size_t i = 0; i < c.data_files.size(); ++i) {
    const data_source &file = c.data_files[i];
    check(info.data[i].name == file.name, "section's data file name does not come back");
    check(info.data[i].size == file.bytes.size() && info.data[i].sha256 == sha256_hex(file.bytes),
          "section's data file size or digest is wrong");
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  generator_case c;
  read_case(data, size, &c);
  std::string source, error;
  check(make_record_source(c.program, c.name, c.key, c.type, c.routines, &source, &error, c.image,
                           c.data_files),
        "generation failed");

  source_reader r = {source, 0};
  r.at = check_header_line(source, c.name);
  main_record m = read_main_record(&r, c);
  read_routines(&r, c.routines);
  if (!c.data_files.empty()) read_data_files(&r, c.data_files);
  std::string info_bytes = read_info_section(&r);
  check(r.at == source.size(), "text after the record");
  check_record_info(info_bytes, c);

  check(m.name == c.name, "name does not come back");
  check(m.digest == c.digest, "digest does not come back");
  check(m.key_length == c.key.length, "key length does not come back");
  check_text(m.text, m.original, m.compressed, m.encrypted, m.encoded, c.program);
  return 0;
}
