// ELF and PE read by their headers, every offset checked against the file's
// size before it is used: the file may be anything.
#include "executable_file.h"

#include <stdint.h>
#include <strings.h>

#include <algorithm>
#include <vector>

namespace {

// Bounds-checked reads of little- or big-endian integers.
struct reader {
  std::string_view data;
  bool big_endian;
  // Once a read fails this stays false, so a caller can make a run of reads and test it once at
  // the end.
  bool ok = true;

  // A read that does not fit gives 0, which is also a valid value: test ok before relying on the
  // result.
  uint64_t number(uint64_t at, unsigned size) {
    // Comparing size with what is left after at, rather than at + size with the length, cannot
    // wrap round for a huge at; the first test keeps the subtraction from going below zero.
    if (at > data.size() || size > data.size() - at) {
      ok = false;
      return 0;
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
      // The most significant byte is taken first in either order. For the little-endian bytes 3E
      // 00, i = 0 takes the 00 and i = 1 the 3E, which gives 62.
      unsigned char byte = static_cast<unsigned char>(data[at + (big_endian ? i : size - 1 - i)]);
      value = value << 8 | byte;
    }
    return value;
  }
  // The bytes [at, at + size), or "" when they are not all in the file.
  std::string bytes(uint64_t at, uint64_t size) {
    if (at > data.size() || size > data.size() - at) {
      ok = false;
      return "";
    }
    return std::string(data.substr(at, size));
  }
  // The NUL-terminated string at at, which must end inside the file.
  std::string c_string(uint64_t at) {
    // Unlike the reads above, at equal to the length fails too, since even an empty string needs
    // its NUL.
    if (at >= data.size()) {
      ok = false;
      return "";
    }
    size_t end = data.find('\0', at);
    if (end == std::string_view::npos) {
      ok = false;
      return "";
    }
    return std::string(data.substr(at, end - at));
  }
};

// ---- ELF ---------------------------------------------------------------------

// The Debian architectures by their ELF headers. An ARM executable tells its
// float ABI in e_flags (EF_ARM_ABI_FLOAT_HARD, EF_ARM_ABI_FLOAT_SOFT).
struct elf_target {
  unsigned machine;
  bool wide;  // ELFCLASS64
  bool big_endian;
  // An entry matches when the file's flags, cut down to flags_mask, equal flags; a mask of 0 with
  // flags of 0 accepts any file of that machine.
  uint32_t flags_mask, flags;
  const char *name;
};

// The first match wins, so armhf must stand before armel, whose empty mask takes any ARM file.
// Flags of 0x5000400 masked with 0x400 leave 0x400 and give armhf; 0x5000200 leaves 0 and falls
// through to armel.
const elf_target elf_targets[] = {
    {62, true, false, 0, 0, "amd64"},          {183, true, false, 0, 0, "arm64"},
    {40, false, false, 0x400, 0x400, "armhf"}, {40, false, false, 0, 0, "armel"},
    {3, false, false, 0, 0, "i386"},           {8, true, false, 0, 0, "mips64el"},
    {8, false, false, 0, 0, "mipsel"},         {21, true, false, 0, 0, "ppc64el"},
    {22, true, true, 0, 0, "s390x"},
};

const unsigned sht_nobits = 8, sht_dynamic = 6;
const uint64_t dt_null = 0, dt_needed = 1;

struct elf_section {
  std::string name;
  uint32_t type;
  uint32_t link;
  uint64_t offset, size, entry_size;
};

// The caller has already matched the magic number. *facts is filled in step by step, so after a
// false return it may hold the format and target without the rest.
bool read_elf(std::string_view data, const std::string &section_name, executable_facts *facts,
              std::string *error) {
  // The length test must come first, as bytes 4 (32 or 64 bits) and 5 (byte order) are indexed
  // directly; they decide how everything after them is read.
  if (data.size() < 16 || (data[4] != 1 && data[4] != 2) || (data[5] != 1 && data[5] != 2)) {
    *error = "a damaged ELF file: its identification is not one of ELF's";
    return false;
  }
  const bool wide = data[4] == 2;
  reader r{data, data[5] == 2};
  // The width of file offsets and sizes. It also shifts the fields that follow them, hence the
  // pairs of offsets below.
  const unsigned word = wide ? 8 : 4;
  unsigned machine = static_cast<unsigned>(r.number(18, 2));
  uint32_t flags = static_cast<uint32_t>(r.number(wide ? 48 : 36, 4));
  uint64_t shoff = r.number(wide ? 40 : 32, word);
  uint64_t shentsize = r.number(wide ? 58 : 46, 2);
  uint64_t shnum = r.number(wide ? 60 : 48, 2);
  uint64_t shstrndx = r.number(wide ? 62 : 50, 2);
  if (!r.ok) {
    *error = "a damaged ELF file: it is shorter than its header";
    return false;
  }
  facts->format = "ELF";
  facts->target.clear();
  for (const elf_target &t : elf_targets) {
    if (t.machine == machine && t.wide == wide && t.big_endian == r.big_endian &&
        (flags & t.flags_mask) == t.flags) {
      facts->target = t.name;
      break;
    }
  }
  // An unknown machine is not an error: it is described by its numbers and the sections are still
  // read.
  if (facts->target.empty()) {
    facts->target = "ELF machine " + std::to_string(machine) + ", " + (wide ? "64" : "32") +
                    "-bit, " + (r.big_endian ? "big" : "little") + "-endian";
  }

  // The section headers; a count or string index too large for the header
  // stands in the first entry (SHN_XINDEX).
  const uint64_t min_entry = wide ? 64 : 40;
  if (shoff == 0 || shentsize < min_entry) {
    *error = "an ELF file without section headers";
    return false;
  }
  if (shnum == 0) shnum = r.number(shoff + (wide ? 32 : 20), word);
  if (shstrndx == 0xFFFF) shstrndx = r.number(shoff + (wide ? 40 : 24), 4);
  // This bounds the count before the vectors are sized by it: a file of 6400 bytes with 64-byte
  // headers can have at most 100. Dividing avoids an overflowing product, and the index test also
  // turns away a count of 0.
  if (!r.ok || shnum > data.size() / shentsize || shstrndx >= shnum) {
    *error = "a damaged ELF file: its section headers lie outside it";
    return false;
  }
  std::vector<elf_section> sections(shnum);
  // Names are resolved in a second pass, because the header of the table that holds them may come
  // after the sections that use it.
  std::vector<uint64_t> name_offsets(shnum);
  for (uint64_t i = 0; i < shnum; ++i) {
    uint64_t at = shoff + i * shentsize;
    elf_section &s = sections[i];
    name_offsets[i] = r.number(at, 4);
    s.type = static_cast<uint32_t>(r.number(at + 4, 4));
    s.offset = r.number(at + (wide ? 24 : 16), word);
    s.size = r.number(at + (wide ? 32 : 20), word);
    s.link = static_cast<uint32_t>(r.number(at + (wide ? 40 : 24), 4));
    s.entry_size = r.number(at + (wide ? 56 : 36), word);
  }
  if (!r.ok) {
    *error = "a damaged ELF file: its section headers lie outside it";
    return false;
  }
  const elf_section &names = sections[shstrndx];
  for (uint64_t i = 0; i < shnum; ++i) {
    // c_string checks only against the end of the file, so the bound of the name table is tested
    // here.
    if (name_offsets[i] >= names.size) {
      *error = "a damaged ELF file: a section's name lies outside its table";
      return false;
    }
    sections[i].name = r.c_string(names.offset + name_offsets[i]);
  }
  if (!r.ok) {
    *error = "a damaged ELF file: its section names lie outside it";
    return false;
  }

  facts->has_section = false;
  facts->links_regina = false;
  for (const elf_section &s : sections) {
    // A section of type sht_nobits has a size but no bytes in the file, so it does not count as
    // found.
    if (s.name == section_name && s.type != sht_nobits) {
      facts->section = r.bytes(s.offset, s.size);
      facts->has_section = true;
    }
    // The libraries it needs: DT_NEEDED entries name them in the string
    // table that the dynamic section links to.
    if (s.type == sht_dynamic && s.link < shnum) {
      const elf_section &strings = sections[s.link];
      // A tag and a value of one word each: 16 bytes in a 64-bit file, 8 in a 32-bit one.
      uint64_t entry = 2 * word;
      for (uint64_t at = 0; at + entry <= s.size; at += entry) {
        uint64_t tag = r.number(s.offset + at, word);
        // A failed read also gives 0, the value of dt_null; ok tells the two apart after the loop.
        if (tag == dt_null || !r.ok) break;
        if (tag != dt_needed) continue;
        uint64_t name = r.number(s.offset + at + word, word);
        // A name outside the string table is passed over without failing the whole file.
        if (name >= strings.size) continue;
        std::string library = r.c_string(strings.offset + name);
        // Only the start is compared, so that any version suffix matches, as in libregina.so.3.
        if (library.compare(0, 9, "libregina") == 0) facts->links_regina = true;
      }
    }
  }
  if (!r.ok) {
    *error = "a damaged ELF file: a section lies outside it";
    return false;
  }
  return true;
}

// ---- PE ----------------------------------------------------------------------

struct pe_section {
  std::string name;
  uint64_t virtual_size, virtual_address, raw_size, raw_offset;
};

// The file offset of the relative virtual address rva, or 0 when no
// section holds it.
uint64_t file_offset(const std::vector<pe_section> &sections, uint64_t rva) {
  for (const pe_section &s : sections) {
    // A virtual size of 0 means that the raw size stands for both.
    uint64_t size = s.virtual_size > 0 ? s.virtual_size : s.raw_size;
    // The raw size limits the match as well, since addresses past it are zero-filled in memory and
    // have no bytes in the file. With a section at address 0x2000 and file offset 0x600, rva
    // 0x2010 gives 0x610.
    if (rva >= s.virtual_address && rva - s.virtual_address < size &&
        rva - s.virtual_address < s.raw_size)
      return s.raw_offset + (rva - s.virtual_address);
  }
  return 0;
}

bool read_pe(std::string_view data, const std::string &section_name, executable_facts *facts,
             std::string *error) {
  reader r{data, false};
  uint64_t pe = r.number(0x3C, 4);
  // The explicit length 4 keeps the two NULs in the comparison; without it the string would stop
  // after "PE".
  if (!r.ok || r.bytes(pe, 4) != std::string("PE\0\0", 4)) {
    *error = "not an executable: an MZ header without a PE one (an old DOS program?)";
    return false;
  }
  uint64_t coff = pe + 4;
  unsigned machine = static_cast<unsigned>(r.number(coff, 2));
  uint64_t section_count = r.number(coff + 2, 2);
  uint64_t optional_size = r.number(coff + 16, 2);
  uint64_t optional = coff + 20;
  unsigned magic = static_cast<unsigned>(r.number(optional, 2));
  if (!r.ok || (magic != 0x10B && magic != 0x20B)) {
    *error = "a damaged PE file: its optional header is missing or unknown";
    return false;
  }
  facts->format = "PE";
  switch (machine) {
    case 0x8664:
      facts->target = "windows-x64";
      break;
    case 0x14C:
      facts->target = "windows-i386";
      break;
    case 0xAA64:
      facts->target = "windows-arm64";
      break;
    default:
      facts->target = "PE machine " + std::to_string(machine);
  }
  std::vector<pe_section> sections(section_count);
  // The table starts where the optional header ends by its own stated size, which varies with the
  // number of data directories.
  uint64_t table = optional + optional_size;
  for (uint64_t i = 0; i < section_count; ++i) {
    uint64_t at = table + i * 40;
    pe_section &s = sections[i];
    s.name = r.bytes(at, 8);
    // Shorter names are padded with NULs. A name of the full 8 bytes has none, so find gives npos
    // and min keeps all 8.
    s.name.resize(std::min(s.name.size(), s.name.find('\0')));
    s.virtual_size = r.number(at + 8, 4);
    s.virtual_address = r.number(at + 12, 4);
    s.raw_size = r.number(at + 16, 4);
    s.raw_offset = r.number(at + 20, 4);
  }
  if (!r.ok) {
    *error = "a damaged PE file: its section table lies outside it";
    return false;
  }
  facts->has_section = false;
  for (const pe_section &s : sections) {
    if (s.name != section_name) continue;
    // Raw data is padded to the file's alignment, and a smaller virtual size gives the true
    // length: 0x123 with a raw size of 0x200 yields 0x123 bytes.
    uint64_t size = s.virtual_size > 0 && s.virtual_size < s.raw_size ? s.virtual_size : s.raw_size;
    facts->section = r.bytes(s.raw_offset, size);
    facts->has_section = true;
  }
  // The import directory, the second data directory: one 20-byte entry per
  // DLL, its name at offset 12, ended by an entry of zeros.
  facts->links_regina = false;
  // The 64-bit optional header (0x20B) has wider fields, which puts its directories 16 bytes
  // further on.
  uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
  uint64_t directory_count = r.number(optional + (magic == 0x20B ? 108 : 92), 4);
  uint64_t imports_rva = directory_count > 1 ? r.number(directories + 8, 4) : 0;
  uint64_t imports = imports_rva != 0 ? file_offset(sections, imports_rva) : 0;
  // Without imports the loop is never entered. If no ending entry comes, at grows until a read
  // passes the end of the file and clears ok.
  for (uint64_t at = imports; r.ok && imports != 0; at += 20) {
    uint64_t name_rva = r.number(at + 12, 4);
    if (name_rva == 0) break;
    uint64_t name = file_offset(sections, name_rva);
    if (name == 0) break;
    std::string dll = r.c_string(name);
    // Windows ignores case in DLL names, so REGINA.DLL counts too.
    if (strncasecmp(dll.c_str(), "regina", 6) == 0 || strncasecmp(dll.c_str(), "libregina", 9) == 0)
      facts->links_regina = true;
  }
  if (!r.ok) {
    *error = "a damaged PE file: a section or its imports lie outside it";
    return false;
  }
  return true;
}

}  // namespace

bool read_executable(std::string_view data, const std::string &section_name,
                     executable_facts *facts, std::string *error) {
  *facts = executable_facts();
  // substr shortens itself to what is there, so a file under 4 bytes simply fails to match. The
  // literal is in two parts because the E would otherwise be read as another hex digit of the
  // escape.
  if (data.substr(0, 4) ==
      "\x7f"
      "ELF")
    return read_elf(data, section_name, facts, error);
  if (data.substr(0, 2) == "MZ") return read_pe(data, section_name, facts, error);
  *error = "not an executable: neither ELF nor PE";
  return false;
}
