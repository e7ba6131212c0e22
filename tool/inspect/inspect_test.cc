// Unit tests of bindlet inspect: the .bindlet section's lines, and reading
// ELF and PE files made here byte by byte, whole, cut short and damaged.
#include "inspect/inspect.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config.h"

namespace {

// Both digests are 64 lower-case hex digits, the form the reader takes. They differ so that a
// digest read into the wrong program or routine shows in a comparison.
const std::string sha_a(64, 'a');
const std::string sha_0(64, '0');

// The program name puts a space, a percent sign, a newline and a two-byte UTF-8 letter through the
// writer's escaping, and the routines add a file name with a space and a size of 0. The tests
// below spell out these values in their expected lines, so a change here must be made there too.
record_info sample_info() {
  record_info info;
  info.version = "0.1.0";
  info.call_type = "command";
  info.key_set = true;
  info.program = {"my prog%\n\xc3\xa9", "", 12, sha_a};
  info.routines = {{"ISPRIME", "is Prime.rexx", 7, sha_0}, {"X", "x", 0, sha_a}};
  info.image_size = 4096;
  info.image_block_size = 600;
  return info;
}

// The program's file_name is not compared, since its line carries a size, a digest and one name.
// ASSERT_EQ on the routine counts leaves this helper early when they differ, which keeps the loop
// from indexing past the end of b.routines.
void expect_same(const record_info &a, const record_info &b) {
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a.call_type, b.call_type);
  EXPECT_EQ(a.key_set, b.key_set);
  EXPECT_EQ(a.program.name, b.program.name);
  EXPECT_EQ(a.program.size, b.program.size);
  EXPECT_EQ(a.program.sha256, b.program.sha256);
  ASSERT_EQ(a.routines.size(), b.routines.size());
  for (size_t i = 0; i < a.routines.size(); ++i) {
    EXPECT_EQ(a.routines[i].name, b.routines[i].name);
    EXPECT_EQ(a.routines[i].file_name, b.routines[i].file_name);
    EXPECT_EQ(a.routines[i].size, b.routines[i].size);
    EXPECT_EQ(a.routines[i].sha256, b.routines[i].sha256);
  }
  EXPECT_EQ(a.image_size, b.image_size);
  EXPECT_EQ(a.image_block_size, b.image_block_size);
}

TEST(RecordInfo, LinesReadBackAsWrittenWhateverTheNames) {
  record_info info = sample_info();
  std::string bytes = record_info_bytes(info);
  std::string lines;
  // Each line is closed by a NUL, and the empty string at the end adds one NUL more, the empty
  // line that closes the section. The plain literals are wrapped in std::string because a braced
  // list in a range for must have one element type.
  for (const std::string &line :
       {std::string("bindlet-record-info 1"), std::string("version 0.1.0"),
        std::string("call-type command"), std::string("key set"),
        "program 12 " + sha_a + " my%20prog%25%0A\xc3\xa9",
        "routine 7 " + sha_0 + " ISPRIME is%20Prime.rexx", "routine 0 " + sha_a + " X x",
        std::string("image 4096 600"), std::string()})
    lines += line + '\0';
  EXPECT_EQ(bytes, lines);
  record_info back;
  std::string error;
  ASSERT_TRUE(parse_record_info(bytes, &back, &error)) << error;
  expect_same(info, back);
  // The empty name, no image, and a line of a later version, left aside.
  info.program.name = "";
  // Two zero sizes stand for no image, the state that inspection_text prints as "none".
  info.image_size = info.image_block_size = 0;
  bytes = record_info_bytes(info);
  // The count of 18 takes in the NUL that ends the inserted line: 17 characters and one more.
  // Without it the new text would run into the program line. With the name now empty, the first
  // "program" found is the start of that line.
  bytes.insert(bytes.find("program"), std::string("signed by someone\0", 18));
  ASSERT_TRUE(parse_record_info(bytes, &back, &error)) << error;
  expect_same(info, back);
}

TEST(RecordInfo, Sha256IsTheStandardOne) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RecordInfo, RefusesWhatBindletDoesNotWrite) {
  const std::string good = record_info_bytes(sample_info());
  // Changes the first place where from occurs and leaves good as it was. from must occur in it:
  // otherwise find gives npos and replace throws std::out_of_range.
  auto replaced = [&](const std::string &from, const std::string &to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct {
    std::string bytes;
    const char *error;
  } cases[] = {
      {"", "the section ends inside a line"},
      {good.substr(0, good.size() - 1), "the section ends inside a line"},
      {std::string("\0", 1), "the section does not start as bindlet writes it"},
      {replaced("bindlet-record-info 1", "bindlet-record-info 2"),
       "the section is of another format (2) than this bindlet reads (1)"},
      {replaced("version 0.1.0", "version"), "its line 2 is malformed"},
      {replaced("call-type command", "call-type function"), "its line 3 is malformed"},
      {replaced("key set", "key maybe"), "its line 4 is malformed"},
      {replaced("program 12 ", "program 1x "), "its line 5 is malformed"},
      {replaced("program 12 " + sha_a, "program 12 " + sha_a.substr(1)), "its line 5 is malformed"},
      {replaced("program 12 " + sha_a, "program 12 " + std::string(64, 'A')),
       "its line 5 is malformed"},
      {replaced("my%20prog", "my%2"), "its line 5 is malformed"},
      {replaced("my%20prog", "my%zzprog"), "its line 5 is malformed"},
      {replaced(" ISPRIME is%20Prime.rexx", " ISPRIME"), "its line 6 is malformed"},
      {replaced("key set", std::string("key none\0key set", 16)), "its line 5 is malformed"},
      {replaced("call-type command", "unknown line"), "it has no call-type line"},
      {replaced("image 4096 600", "image 4096"), "its line 8 is malformed"},
      {replaced("image 4096 600", "image 0 600"), "its line 8 is malformed"},
      {replaced("image 4096 600", "image 4096 6x0"), "its line 8 is malformed"},
      {replaced("image 4096 600", std::string("image 1 1\0image 2 2", 19)),
       "its line 9 is malformed"},
  };
  for (const auto &c : cases) {
    record_info info;
    std::string error;
    EXPECT_FALSE(parse_record_info(c.bytes, &info, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// ---- Executables made byte by byte ---------------------------------------------

struct image {
  std::string bytes;
  bool big_endian = false;
  // Writes the low size bytes of value at offset at, growing the file with zeros if needed, so
  // fields can be filled in any order and patched later. The value 0x1234 in 2 bytes becomes 34
  // 12, or 12 34 when big_endian is set: there the first byte is shifted by 8 * (2 - 1 - 0) = 8.
  // Set big_endian before the first put.
  void put(size_t at, uint64_t value, unsigned size) {
    if (bytes.size() < at + size) bytes.resize(at + size, '\0');
    for (unsigned i = 0; i < size; ++i) {
      unsigned shift = 8 * (big_endian ? size - 1 - i : i);
      bytes[at + i] = static_cast<char>((value >> shift) & 0xFF);
    }
  }
  // Returns the offset at which data begins, which the callers store in the headers. No alignment
  // is added.
  size_t append(const std::string &data) {
    size_t at = bytes.size();
    bytes += data;
    return at;
  }
};

struct elf_spec {
  bool wide, big_endian;
  unsigned machine;
  uint32_t flags;
  std::vector<std::string> needed;  // DT_NEEDED libraries
  // Last and with a default, so that the test tables can leave it out of their braces.
  bool with_section = true;
};

// An ELF file with the sections .shstrtab, .dynstr, .dynamic and .bindlet.
std::string make_elf(const elf_spec &e, const std::string &section) {
  // The file is laid out as header, section names, .dynstr, .dynamic, the section's bytes and then
  // the section header table. Each offset is taken as its part is appended, and the header fields
  // that point to the table are patched at the end.
  image f;
  f.big_endian = e.big_endian;
  const unsigned word = e.wide ? 8 : 4, header = e.wide ? 64 : 52, entry = e.wide ? 64 : 40;
  // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
  // the E of ELF is one.
  f.bytes = std::string(
                "\x7f"
                "ELF",
                4) +
            char(e.wide ? 2 : 1) + char(e.big_endian ? 2 : 1) + char(1);
  // Grows the file to the full header, 64 or 52 bytes, before anything is appended. Otherwise the
  // names would start inside the header and later fields would overwrite them.
  f.put(header - 1, 0, 1);
  f.put(16, 2, 2);  // ET_EXEC
  f.put(18, e.machine, 2);
  f.put(e.wide ? 48 : 36, e.flags, 4);
  // The names start at offsets 1, 11, 19 and 28, the numbers used in the table of headers below.
  // Without with_section the last name becomes .other while its bytes stay in the file, so the
  // name alone makes the difference.
  std::string names = std::string("\0.shstrtab\0.dynstr\0.dynamic\0", 28) +
                      (e.with_section ? ".bindlet" : ".other") + std::string(1, '\0');
  size_t names_at = f.append(names);
  std::string dynstr(1, '\0');
  std::vector<uint64_t> offsets;
  // Offset 0 is the empty string, so the first library is at 1. For libregina.so.3 and libc.so.6
  // the offsets are 1 and 16, as the first name takes 14 characters and a NUL.
  for (const std::string &n : e.needed) {
    offsets.push_back(dynstr.size());
    dynstr += n + '\0';
  }
  size_t dynstr_at = f.append(dynstr);
  size_t dynamic_at = f.bytes.size();
  // Each entry is two words, a tag and a value. The loop runs one step past the libraries to write
  // the all-zero entry that ends the table, so two libraries in a 64-bit file take 3 * 16 = 48
  // bytes, and none at all still leave the closing entry.
  for (size_t i = 0; i <= offsets.size(); ++i) {
    size_t at = dynamic_at + i * 2 * word;
    f.put(at, i < offsets.size() ? 1 : 0, word);
    f.put(at + word, i < offsets.size() ? offsets[i] : 0, word);
  }
  size_t dynamic_size = (offsets.size() + 1) * 2 * word;
  size_t section_at = f.append(section);
  size_t shoff = f.bytes.size();
  // The first row is the null section that ELF keeps at index 0. The link of .dynamic is 2, the
  // index of .dynstr, where its name offsets are looked up: reordering the rows means changing
  // that link and the index of .shstrtab stored at the end.
  struct {
    uint32_t name, type;
    size_t offset, size;
    uint32_t link;
  } headers[] = {{0, 0, 0, 0, 0},
                 {1, 3, names_at, names.size(), 0},
                 {11, 3, dynstr_at, dynstr.size(), 0},
                 {19, 6, dynamic_at, dynamic_size, 2},
                 {28, 1, section_at, section.size(), 0}};
  for (size_t i = 0; i < 5; ++i) {
    size_t at = shoff + i * entry;
    // Writing the entry's last byte first gives it its full length. The fields not set below stay
    // zero, and the last entry is not cut off after its link.
    f.put(at + entry - 1, 0, 1);
    f.put(at, headers[i].name, 4);
    f.put(at + 4, headers[i].type, 4);
    f.put(at + (e.wide ? 24 : 16), headers[i].offset, word);
    f.put(at + (e.wide ? 32 : 20), headers[i].size, word);
    f.put(at + (e.wide ? 40 : 24), headers[i].link, 4);
  }
  f.put(e.wide ? 40 : 32, shoff, word);
  f.put(e.wide ? 58 : 46, entry, 2);
  f.put(e.wide ? 60 : 48, 5, 2);
  f.put(e.wide ? 62 : 50, 1, 2);
  return f.bytes;
}

TEST(ReadExecutable, TellsEachTargetByItsElfHeader) {
  const std::string section = record_info_bytes(sample_info());
  // The machine number alone does not settle the target: 40 is armhf or armel by its flags, 8 is
  // mips64el or mipsel by its width, and 21 is ppc64el when little-endian but has no name here
  // when big-endian. A combination without a name is described by number, width and byte order and
  // is still read.
  struct {
    elf_spec spec;
    const char *target;
    bool regina;
  } cases[] = {
      {{true, false, 62, 0, {"libregina.so.3", "libc.so.6"}}, "amd64", true},
      {{true, false, 183, 0, {"libc.so.6"}}, "arm64", false},
      {{false, false, 40, 0x5000400, {"libregina.so.3"}}, "armhf", true},
      {{false, false, 40, 0x5000200, {}}, "armel", false},
      {{false, false, 3, 0, {"libregina.so.3"}}, "i386", true},
      {{true, false, 8, 0x80000007, {}}, "mips64el", false},
      {{false, false, 8, 0x70001007, {}}, "mipsel", false},
      {{true, false, 21, 2, {"libregina.so.3"}}, "ppc64el", true},
      {{true, true, 22, 0, {"libregina.so.3"}}, "s390x", true},
      {{true, true, 21, 1, {}}, "ELF machine 21, 64-bit, big-endian", false},
      {{false, true, 8, 0, {}}, "ELF machine 8, 32-bit, big-endian", false},
  };
  for (const auto &c : cases) {
    executable_facts facts;
    std::string error;
    ASSERT_TRUE(read_executable(make_elf(c.spec, section), ".bindlet", &facts, &error))
        << c.target << ": " << error;
    EXPECT_EQ(facts.format, "ELF");
    EXPECT_EQ(facts.target, c.target);
    EXPECT_EQ(facts.links_regina, c.regina) << c.target;
    EXPECT_TRUE(facts.has_section) << c.target;
    EXPECT_EQ(facts.section, section) << c.target;
  }
  elf_spec without = {true, false, 62, 0, {}, false};
  inspection in;
  std::string error;
  EXPECT_FALSE(inspect_executable(make_elf(without, section), &in, &error));
  EXPECT_EQ(error,
            "it holds no .bindlet section: it was not made by bindlet, or by one too old to "
            "write it");
}

// A PE image of one section besides .bindlet, .idata, which imports the DLLs.
std::string make_pe(unsigned machine, bool wide, const std::vector<std::string> &dlls,
                    const std::string &section) {
  // The headers take fixed places: the PE signature at 0x80, the COFF header at 0x84 and the
  // optional header at 0x98. The section table follows at 0x188 for a 64-bit image, and its two
  // entries of 40 bytes end at 0x1D8, well before the first raw data at 0x400.
  image f;
  f.bytes = "MZ";
  const size_t pe = 0x80, coff = pe + 4, optional = coff + 20;
  const size_t optional_size = wide ? 240 : 224, table = optional + optional_size;
  f.put(0x3C, pe, 4);
  f.put(pe, 0x4550, 4);  // "PE\0\0"
  f.put(coff, machine, 2);
  f.put(coff + 2, 2, 2);
  f.put(coff + 16, optional_size, 2);
  f.put(optional, wide ? 0x20B : 0x10B, 2);
  f.put(optional + (wide ? 108 : 92), 16, 4);
  // .idata at RVA 0x1000, .bindlet at RVA 0x2000, in the file from 0x400 and 0x800.
  std::string idata((dlls.size() + 1) * 20, '\0');
  // The descriptors come first, 20 bytes each with a zero one to end them, and the names after
  // them. With two DLLs the descriptors take 60 bytes, so the first name is at RVA 0x103C, and
  // after the 13 bytes of KERNEL32.dll and its NUL the second is at 0x1049. The copy into an image
  // is there to use put.
  for (size_t i = 0; i < dlls.size(); ++i) {
    size_t name_rva = 0x1000 + idata.size();
    idata += dlls[i] + '\0';
    image entry;
    entry.bytes = idata;
    entry.put(i * 20 + 12, name_rva, 4);
    idata = entry.bytes;
  }
  // The data directories start at 112 or 96 in the optional header. The import directory is the
  // second, so the 8 bytes of the first are skipped.
  f.put(optional + (wide ? 112 : 96) + 8, 0x1000, 4);
  f.put(optional + (wide ? 112 : 96) + 12, idata.size(), 4);
  // The raw size of .bindlet is rounded up to a multiple of 0x200: 500 bytes give 0x200, 513 give
  // 0x400. size keeps the exact length, which is what a reader needs to leave the padding out.
  struct {
    const char *name;
    size_t rva, size, raw_size, raw;
  } sections[] = {
      {".idata", 0x1000, idata.size(), 0x200, 0x400},
      {".bindlet", 0x2000, section.size(), (section.size() + 0x1FF) / 0x200 * 0x200, 0x800}};
  for (size_t i = 0; i < 2; ++i) {
    size_t at = table + i * 40;
    // The entry must exist in full before the name goes in: replace then swaps as many bytes as it
    // inserts and moves nothing. The name .bindlet fills the 8-byte field and so has no NUL after
    // it.
    f.put(at + 39, 0, 1);
    f.bytes.replace(at, strlen(sections[i].name), sections[i].name);
    f.put(at + 8, sections[i].size, 4);
    f.put(at + 12, sections[i].rva, 4);
    f.put(at + 16, sections[i].raw_size, 4);
    f.put(at + 20, sections[i].raw, 4);
  }
  f.bytes.resize(0x400, '\0');
  f.append(idata);
  f.bytes.resize(0x800, '\0');
  f.append(section);
  f.bytes.resize(0x800 + sections[1].raw_size, '\0');
  return f.bytes;
}

TEST(ReadExecutable, ReadsPeImagesAndTheirImports) {
  const std::string section = record_info_bytes(sample_info());
  // REGINA.DLL in capitals must count as Regina's library, as DLL names are matched without regard
  // to case. The image with no DLLs has just the closing descriptor, and its machine 0x1C4 is
  // reported in decimal, 452.
  struct {
    unsigned machine;
    bool wide;
    std::vector<std::string> dlls;
    const char *target;
    bool regina;
  } cases[] = {
      {0x8664, true, {"KERNEL32.dll", "regina.dll"}, "windows-x64", true},
      {0x8664, true, {"KERNEL32.dll", "msvcrt.dll"}, "windows-x64", false},
      {0x14C, false, {"REGINA.DLL"}, "windows-i386", true},
      {0x1C4, false, {}, "PE machine 452", false},
  };
  for (const auto &c : cases) {
    executable_facts facts;
    std::string error;
    ASSERT_TRUE(
        read_executable(make_pe(c.machine, c.wide, c.dlls, section), ".bindlet", &facts, &error))
        << c.target << ": " << error;
    EXPECT_EQ(facts.format, "PE");
    EXPECT_EQ(facts.target, c.target);
    EXPECT_EQ(facts.links_regina, c.regina) << c.target;
    // The raw data is padded to the file alignment; the virtual size is the section's.
    EXPECT_EQ(facts.section, section) << c.target;
  }
}

// Every file cut short, and every byte of the headers changed, is refused
// with a reason or read as the whole file is: never past its end (the
// sanitized build checks), never a wrong value from bytes that are not there.
TEST(ReadExecutable, RefusesFilesCutShortOrDamaged) {
  const std::string section = record_info_bytes(sample_info());
  const std::string files[] = {
      make_elf({true, false, 62, 0, {"libregina.so.3"}}, section),
      make_elf({false, true, 8, 0, {"libregina.so.3"}}, section),
      make_pe(0x8664, true, {"regina.dll"}, section),
  };
  for (const std::string &whole : files) {
    inspection whole_in;
    std::string error;
    ASSERT_TRUE(inspect_executable(whole, &whole_in, &error)) << error;
    // Counts the shortened files that are still accepted. Each of them must give the same text as
    // the whole file.
    size_t read = 0;
    for (size_t n = 0; n < whole.size(); ++n) {
      inspection in;
      error.clear();
      if (inspect_executable(whole.substr(0, n), &in, &error)) {
        EXPECT_EQ(inspection_text(in), inspection_text(whole_in)) << n;
        ++read;
      } else {
        EXPECT_FALSE(error.empty()) << n;
      }
    }
    // Only what lies past the bytes read (the padding, the fields not read) can go.
    EXPECT_LT(read, whole.size() / 2);
    // The first 0x200 bytes cover the ELF header and, in the PE file, everything up to the end of
    // the section table at 0x1D8. Each byte is set in turn to zero, 0x7F and 0xFF in a fresh copy,
    // so one change does not hide another.
    for (size_t at = 0; at < 0x200 && at < whole.size(); ++at) {
      for (unsigned char value : {0x00, 0x7F, 0xFF}) {
        std::string damaged = whole;
        damaged[at] = static_cast<char>(value);
        inspection in;
        std::string error;
        if (!inspect_executable(damaged, &in, &error)) {
          EXPECT_FALSE(error.empty()) << at;
        }
      }
    }
  }
  struct {
    std::string bytes;
    const char *error;
  } cases[] = {
      {"", "not an executable: neither ELF nor PE"},
      {"#!/bin/sh\n", "not an executable: neither ELF nor PE"},
      {"MZ" + std::string(100, '\0'),
       "not an executable: an MZ header without a PE one (an old DOS program?)"},
      {std::string("\x7f"
                   "ELF\x03\x01",
                   6) +
           std::string(100, '\0'),
       "a damaged ELF file: its identification is not one of ELF's"},
      {std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(20, '\0'),
       "a damaged ELF file: it is shorter than its header"},
  };
  for (const auto &c : cases) {
    inspection in;
    std::string error;
    EXPECT_FALSE(inspect_executable(c.bytes, &in, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// ---- Hostile files ---------------------------------------------------------------

// A 64-bit little-endian ELF file of the sections given, their headers last.
struct elf_builder {
  struct header {
    uint32_t name, type;
    uint64_t offset, size;
    uint32_t link;
  };
  image f;
  // Starts with the null header, so the first call of section makes index 1. The link values and
  // the argument of bytes count from there.
  std::vector<header> headers = {{0, 0, 0, 0, 0}};
  elf_builder() {
    f.bytes = std::string(
        "\x7f"
        "ELF\x02\x01\x01",
        7);
    f.put(63, 0, 1);
    f.put(16, 2, 2);
    f.put(18, 62, 2);
  }
  size_t add(const std::string &data) { return f.append(data); }
  // Records a header without looking at the file, so many sections can share the same bytes or
  // reach past what has been added so far. The functions below depend on both.
  void section(uint32_t name, uint32_t type, uint64_t offset, uint64_t size, uint32_t link = 0) {
    headers.push_back({name, type, offset, size, link});
  }
  // The file, its names in the section at index names.
  std::string bytes(uint32_t names) {
    // Call this once, after all the data and sections are in: it appends the header table to f,
    // and a second call would append another.
    size_t shoff = f.bytes.size();
    f.bytes.resize(shoff + headers.size() * 64, '\0');
    for (size_t i = 0; i < headers.size(); ++i) {
      size_t at = shoff + i * 64;
      f.put(at, headers[i].name, 4);
      f.put(at + 4, headers[i].type, 4);
      f.put(at + 24, headers[i].offset, 8);
      f.put(at + 32, headers[i].size, 8);
      f.put(at + 40, headers[i].link, 4);
    }
    f.put(40, shoff, 8);
    f.put(58, 64, 2);
    // The count field has 2 bytes, and ELF reserves values from 0xFF00 up. From there on the field
    // is 0 and the true count goes into the size of section 0. With 65,534 .bindlet sections there
    // are 65,536 headers, so this path is taken. The write to section 0 has to follow the loop,
    // which sets that size to 0.
    f.put(60, headers.size() < 0xFF00 ? headers.size() : 0, 2);  // else SHN_XINDEX
    if (headers.size() >= 0xFF00) f.put(shoff + 32, headers.size(), 8);
    f.put(62, names, 2);
    return f.bytes;
  }
};

const uint32_t sht_progbits = 1, sht_strtab = 3, sht_dynamic = 6;

// 20,000 sections named by one string of 1 MB, and the .bindlet section.
std::string elf_of_shared_long_name(const std::string &section) {
  // The long name starts at offset 20, after .shstrtab at 1 and .bindlet at 11. A reader that
  // copied the name for each section would need 20,000 times 1 MB, about 21 GB, and .bindlet
  // stands last, behind all of them.
  elf_builder e;
  std::string names = std::string("\0.shstrtab\0.bindlet\0", 20) + std::string(1 << 20, 'n') + '\0';
  size_t names_at = e.add(names), section_at = e.add(section);
  e.section(1, sht_strtab, names_at, names.size());
  for (int i = 0; i < 20000; ++i) e.section(20, sht_progbits, section_at, section.size());
  e.section(11, sht_progbits, section_at, section.size());
  return e.bytes(1);
}

// 8 MB: 20,000 dynamic sections, each the same table of 440,000 DT_NEEDED
// entries, each naming the one library name of 1 MB, which starts as
// Regina's does when regina is true.
std::string elf_of_many_needed(const std::string &section, bool regina) {
  elf_builder e;
  std::string names = std::string("\0.shstrtab\0.bindlet\0.dynamic\0.dynstr\0", 37);
  std::string library = (regina ? "libregina" : "libother") + std::string(1 << 20, 'x') + '\0';
  std::string dynamic(440000 * 16 + 16, '\0');
  // Sets the low byte of each tag and leaves the name offset 0, where the library name starts. The
  // bound stops before the last 16 bytes, whose zeros end the table.
  for (size_t at = 0; at + 16 < dynamic.size(); at += 16) dynamic[at] = 1;  // DT_NEEDED, name 0
  size_t names_at = e.add(names), section_at = e.add(section), library_at = e.add(library),
         dynamic_at = e.add(dynamic);
  e.section(1, sht_strtab, names_at, names.size());
  e.section(11, sht_progbits, section_at, section.size());
  e.section(29, sht_strtab, library_at, library.size());
  // Link 3 is the library's string section, the third one added. Scanning the table again for each
  // section would mean 20,000 * 440,000 = 8.8 billion entries.
  for (int i = 0; i < 20000; ++i) e.section(20, sht_dynamic, dynamic_at, dynamic.size(), 3);
  return e.bytes(1);
}

// count sections named .bindlet, each the whole file.
std::string elf_of_repeated_section(size_t count) {
  elf_builder e;
  std::string names = std::string("\0.shstrtab\0.bindlet\0", 20);
  size_t names_at = e.add(names);
  e.section(1, sht_strtab, names_at, names.size());
  // The file's final size, worked out before the headers exist: count sections, the null one and
  // .shstrtab, 64 bytes each. For a count of 2 that is 64 + 20 + 4 * 64 = 340 bytes. With 65,534
  // sections the file is about 4 MB, and a copy for each section would come to some 275 GB.
  size_t whole = names_at + names.size() + (count + 2) * 64;
  for (size_t i = 0; i < count; ++i) e.section(11, sht_progbits, 0, whole);
  return e.bytes(1);
}

// A 64-bit PE file of count sections, each a page of addresses, the last
// one .idata with `descriptors` import descriptors that name msvcrt.dll, but
// for the last, regina.dll; named .bindlet are all sections with `bindlet`,
// else only the one before .idata. overlap moves a section onto the one before.
std::string pe_of_many_sections(const std::string &section, size_t count, size_t descriptors,
                                bool bindlet = false, bool overlap = false) {
  image f;
  f.bytes = "MZ";
  const size_t pe = 0x80, coff = pe + 4, optional = coff + 20, table = optional + 240;
  f.put(0x3C, pe, 4);
  f.put(pe, 0x4550, 4);
  f.put(coff, 0x8664, 2);
  f.put(coff + 2, count, 2);
  f.put(coff + 16, 240, 2);
  f.put(optional, 0x20B, 2);
  f.put(optional + 108, 16, 4);
  // Makes room for the whole section table first, so that the data appended next lies behind it.
  // One copy of section then serves every entry but the last.
  f.bytes.resize(table + count * 40, '\0');
  const size_t section_at = f.append(section);
  // Entry i is placed at 0x1000 * (i + 1), so the last one, count - 1, is at this address. It may
  // be longer than a page, as nothing follows it.
  const uint64_t idata_rva = 0x1000 * count;
  std::string idata((descriptors + 1) * 20, '\0');
  const uint64_t names_rva = idata_rva + idata.size();
  idata += std::string("msvcrt.dll\0regina.dll\0", 22);
  {
    image entries;
    entries.bytes = idata;
    // msvcrt.dll is at offset 0 of the names and regina.dll at 11. Regina comes last, so a reader
    // that gives up early would miss it.
    for (size_t i = 0; i < descriptors; ++i)
      entries.put(i * 20 + 12, names_rva + (i + 1 == descriptors ? 11 : 0), 4);
    idata = entries.bytes;
  }
  const size_t idata_at = f.append(idata);
  f.put(optional + 112 + 8, idata_rva, 4);
  f.put(optional + 112 + 12, idata.size(), 4);
  for (size_t i = 0; i < count; ++i) {
    size_t at = table + i * 40;
    bool last = i + 1 == count;
    // With a count of 3 the names are .data, .bindlet and .idata. With bindlet set, 65,535
    // sections give 65,534 named .bindlet, the number the error must report.
    const char *name = last ? ".idata" : bindlet || i + 2 == count ? ".bindlet" : ".data";
    f.bytes.replace(at, strlen(name), name);
    f.put(at + 8, last ? idata.size() : section.size(), 4);
    // The overlap moves the middle section back by 0xFF0. Of 100 sections, number 50 goes from
    // 0x33000 to 0x32010, 16 bytes into number 49, which starts at 0x32000 and is longer than
    // that.
    f.put(at + 12, 0x1000 * (i + 1) - (overlap && i == count / 2 ? 0xFF0 : 0), 4);
    f.put(at + 16, last ? idata.size() : section.size(), 4);
    f.put(at + 20, last ? idata_at : section_at, 4);
  }
  return f.bytes;
}

// What inspect_executable makes of data, read in a child process whose
// address space may grow by 4 times data's size and 64 MiB at most: the
// inspection's text, or its error.
std::string inspected_within_memory(const std::string &data) {
  // The limit is set in a child process because it would otherwise hold for the rest of the test
  // run. The child has data from the fork, and the pipe brings its answer back.
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
#ifndef BINDLET_SANITIZED_BUILD
    // A sanitized build reserves terabytes of address space for itself.
    long pages = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1) _exit(2);
    fclose(statm);
    // RLIMIT_AS counts all address space, also what the child took over from the test process. So
    // the first number of statm, the current size in pages, is the base, and the allowance is
    // added to it.
    rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                   4 * data.size() + (64u << 20);
    struct rlimit r = {limit, limit};
    if (setrlimit(RLIMIT_AS, &r) != 0) _exit(2);
#endif
    std::string out;
    try {
      inspection in;
      std::string error;
      out = inspect_executable(data, &in, &error) ? inspection_text(in) : "error: " + error;
    } catch (const std::bad_alloc &) {
      out = "out of memory";
    }
    // _exit ends the child without the exit handlers and buffered output it shares with the test
    // process. A short write gives status 3, which the parent reports as a failed child.
    _exit(write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 3);
  }
  // The parent must close its own write end, or read would not see the end of the data when the
  // child exits. The pipe is emptied before waitpid, since a child blocked on a full pipe would
  // not end.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + out;
  return out;
}

// Files made to exhaust a reader that copies or rescans what headers point
// at: each is read in memory proportional to its size (and, not checked
// here, in time proportional to it), or refused with its reason.
TEST(ReadExecutable, HostileFilesAreReadWithinTheirSizeOrRefused) {
  const std::string section = record_info_bytes(sample_info());
  // One inspection is changed step by step and printed after each step, so the order of these
  // lines matters: amd64 without links_regina, then with it, then the Windows form.
  inspection want;
  want.file.target = "amd64";
  want.record = sample_info();
  const std::string shared = inspection_text(want);
  want.file.links_regina = true;
  const std::string regina = inspection_text(want);
  want.file.target = "windows-x64";
  want.file.format = "PE";
  const std::string windows_regina = inspection_text(want);
  struct {
    const char *what;
    std::string bytes;
    std::string result;
  } cases[] = {
      {"20,000 names in one string of 1 MB", elf_of_shared_long_name(section), shared},
      {"DT_NEEDED naming Regina", elf_of_many_needed(section, true), regina},
      {"DT_NEEDED naming another", elf_of_many_needed(section, false), shared},
      {"two ELF .bindlet sections", elf_of_repeated_section(2),
       "error: it holds 2 sections named .bindlet, where bindlet writes one"},
      {"65,534 ELF .bindlet sections", elf_of_repeated_section(65534),
       "error: it holds 65534 sections named .bindlet, where bindlet writes one"},
      {"65,535 PE sections, 250,000 imports", pe_of_many_sections(section, 65535, 250000),
       windows_regina},
      {"65,535 PE .bindlet sections", pe_of_many_sections(section, 65535, 1, true),
       "error: it holds 65534 sections named .bindlet, where bindlet writes one"},
      {"overlapping PE sections", pe_of_many_sections(section, 100, 10, false, true),
       "error: a damaged PE file: two of its sections overlap"},
  };
  for (const auto &c : cases) EXPECT_EQ(inspected_within_memory(c.bytes), c.result) << c.what;
  // The PE reader finds the imports' section among many as the plain one does.
  EXPECT_EQ(inspected_within_memory(pe_of_many_sections(section, 3, 1)), windows_regina);
}

TEST(Inspection, JsonReplacesEveryByteThatIsNotUtf8) {
  inspection in;
  in.record = sample_info();
  // 0xF5 to 0xFF start no sequence, even before continuation bytes: each of
  // the bytes is one U+FFFD, as a stray continuation byte is.
  in.record.program.name = "\xf5\x80\x80|\xff\xbf\xbf|\xc0\xaf|\xed\xa0\x80|\xf0\x9f\x98\x80";
  std::string json = inspection_json(in);
  // \xc0\xaf is an overlong form and \xed\xa0\x80 a surrogate, neither of them valid UTF-8, so
  // they give two and three replacements. The four-byte sequence at the end is valid and passes
  // unchanged.
  EXPECT_NE(json.find("{\"name\": \"\\ufffd\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd|\\ufffd\\ufffd|"
                      "\\ufffd\\ufffd\\ufffd|\xf0\x9f\x98\x80\", "),
            std::string::npos)
      << json;
}

TEST(Inspection, TextAndJsonSayTheSame) {
  inspection in;
  in.file.target = "armhf";
  in.file.links_regina = true;
  in.record = sample_info();
  // The two outputs treat this name differently. The text leaves the quote and the backslash alone
  // and shows the newline as \n and the stray byte as \xff, while JSON escapes the first three and
  // turns the stray byte into U+FFFD.
  in.record.program.name = "a\"b\\c\n\xc3\xa9\xff";
  EXPECT_EQ(
      inspection_text(in),
      "bindlet    0.1.0\n"
      "target     armhf\n"
      "link       shared\n"
      "call type  command\n"
      "key        set\n"
      "program    a\"b\\c\\n\xc3\xa9\\xff, 12 bytes, sha256 " +
          sha_a +
          "\n"
          "routine    ISPRIME from is Prime.rexx, 7 bytes, sha256 " +
          sha_0 +
          "\n"
          "routine    X from x, 0 bytes, sha256 " +
          sha_a +
          "\n"
          "image      tokenized, 4096 bytes, 600 in the executable\n"
          "regina     the machine's, unknown (Debian's libregina3; " BINDLET_HOST_REGINA_VERSION
          " here)\n");
  EXPECT_EQ(
      inspection_json(in),
      "{\"bindlet\": \"0.1.0\", \"target\": \"armhf\", \"link\": \"shared\", "
      "\"call_type\": \"command\", \"key\": true, \"program\": {\"name\": "
      "\"a\\\"b\\\\c\\u000a\xc3\xa9\\ufffd\", \"size\": 12, \"sha256\": \"" +
          sha_a +
          "\"}, \"routines\": [{\"name\": \"ISPRIME\", \"file\": \"is Prime.rexx\", \"size\": 7, "
          "\"sha256\": \"" +
          sha_0 +
          "\"}, {\"name\": \"X\", \"file\": \"x\", \"size\": 0, "
          "\"sha256\": \"" +
          sha_a +
          "\"}], \"image\": {\"size\": 4096, \"stored\": 600}, \"regina\": {\"linked\": false, "
          "\"version\": null, \"library\": null}, \"glibc\": null}\n");
  // Without an image.
  in.record.image_size = in.record.image_block_size = 0;
  std::string text = inspection_text(in), json = inspection_json(in);
  // Comparing from this line to the end of the text also checks that nothing follows the regina
  // line, such as a glibc line when glibc is empty.
  EXPECT_EQ(text.substr(text.find("\nimage ") + 1),
            "image      none\nregina     the machine's, unknown (Debian's "
            "libregina3; " BINDLET_HOST_REGINA_VERSION " here)\n");
  EXPECT_NE(json.find("\"image\": null, "), std::string::npos) << json;
  // A shared ELF build: the library and the C library it needs.
  in.file.format = "ELF";
  // The library name takes the place of "unknown" in the text and of null in JSON, and glibc adds
  // a last line of its own.
  in.interpreter_library = "libregina.so.3";
  in.glibc = "2.34";
  text = inspection_text(in);
  json = inspection_json(in);
  EXPECT_EQ(
      text.substr(text.find("\nregina ") + 1),
      "regina     the machine's, libregina.so.3 (Debian's libregina3; " BINDLET_HOST_REGINA_VERSION
      " here)\nglibc      2.34 or later\n");
  EXPECT_EQ(json.substr(json.rfind("\"regina\"")),
            "\"regina\": {\"linked\": false, \"version\": null, \"library\": \"libregina.so.3\"}, "
            "\"glibc\": \"2.34\"}\n");
  // The library's name comes from the file: its control bytes are shown as
  // escapes, never sent to the terminal.
  in.interpreter_library = std::string("libregina.so.3\x1b]0;x\a");
  EXPECT_EQ(inspection_text(in).substr(text.find("\nregina ") + 1),
            "regina     the machine's, libregina.so.3\\x1b]0;x\\x07 (Debian's "
            "libregina3; " BINDLET_HOST_REGINA_VERSION " here)\nglibc      2.34 or later\n");
  EXPECT_NE(inspection_json(in).find("\"library\": \"libregina.so.3\\u001b]0;x\\u0007\"}"),
            std::string::npos)
      << inspection_json(in);
  // A standalone one: the release linked in, no C library needed.
  in.file.links_regina = false;
  // With links_regina false the version is printed and JSON says linked is true. The library and
  // glibc are emptied because in still holds the values of the shared build above; empty, they
  // become null in JSON and the glibc line goes.
  in.interpreter_version = "3.9.5";
  in.interpreter_library = in.glibc = "";
  text = inspection_text(in);
  json = inspection_json(in);
  EXPECT_EQ(text.substr(text.find("\nregina ") + 1),
            "regina     3.9.5, linked in: built by the set-up of armhf from Debian's source "
            "with bindlet's patches\n");
  EXPECT_EQ(json.substr(json.rfind("\"regina\"")),
            "\"regina\": {\"linked\": true, \"version\": \"3.9.5\", \"library\": null}, "
            "\"glibc\": null}\n");
}

}  // namespace
