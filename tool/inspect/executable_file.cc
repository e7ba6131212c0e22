// ELF and PE read by their headers, every offset checked against the file's
// size before it is used: the file may be anything.
#include "inspect/executable_file.h"

#include <stdint.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "common/target_arch.h"

namespace {

// Bounds-checked reads of little- or big-endian integers, bytes and
// strings. None reads more than it is asked for or than a string's prefix,
// so that reading the headers takes time in proportion to their number,
// whatever they point at.
struct reader {
  reader(std::string_view data, bool big_endian) : data(data), big_endian(big_endian) {}
  std::string_view data;
  bool big_endian;
  bool ok = true;

  uint64_t number(uint64_t at, unsigned size) {
    if (at > data.size() || size > data.size() - at) {
      ok = false;
      return 0;
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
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
  // True when the NUL-terminated string at at (which must end inside the
  // file) starts with prefix, in any case when fold_case. Reads no more of
  // it than prefix has: many names may share one long string.
  bool string_starts_with(uint64_t at, std::string_view prefix, bool fold_case = false) {
    if (!string_ends_in_file(at)) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (at + i >= data.size()) return false;
      unsigned char c = static_cast<unsigned char>(data[at + i]);
      if (fold_case && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
      if (c != static_cast<unsigned char>(prefix[i])) return false;
    }
    return true;
  }
  // True when the NUL-terminated string at at (which must end inside the
  // file) is text.
  bool string_is(uint64_t at, std::string_view text) {
    return string_starts_with(at, text) && at + text.size() < data.size() &&
           data[at + text.size()] == '\0';
  }

 private:
  // Where the file's last NUL is, found once: a string starting at or before
  // it ends inside the file.
  size_t last_nul = std::string_view::npos;
  bool last_nul_found = false;
  bool string_ends_in_file(uint64_t at) {
    if (!last_nul_found) {
      last_nul = data.rfind('\0');
      last_nul_found = true;
    }
    if (at >= data.size() || last_nul == std::string_view::npos || at > last_nul) {
      ok = false;
      return false;
    }
    return true;
  }
};

// a + b, or UINT64_MAX (past any file's end) when that overflows.
uint64_t offset_sum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The message for a file that holds the section asked for more than once,
// which no linker makes: which of them would be read is anyone's guess.
std::string repeated_section(uint64_t count, const std::string &section_name) {
  return "it holds " + std::to_string(count) + " sections named " + section_name +
         ", where bindlet writes one";
}

// ---- ELF ---------------------------------------------------------------------

const unsigned sht_nobits = 8, sht_dynamic = 6;
const uint64_t dt_null = 0, dt_needed = 1;

struct elf_section {
  uint64_t name;  // its offset in the table of section names
  uint32_t type;
  uint32_t link;
  uint64_t offset, size;
};

// The fields of the ELF header that the reading below needs.
struct elf_header {
  bool wide;      // 64-bit
  unsigned word;  // the size of an address, 8 or 4
  unsigned machine;
  uint32_t flags;
  uint64_t shoff, shentsize, shnum, shstrndx;
};

// The header's fields; false with *error when the file is shorter than its
// header.
bool read_elf_header(reader *r, bool wide, elf_header *h, std::string *error) {
  h->wide = wide;
  h->word = wide ? 8 : 4;
  h->machine = static_cast<unsigned>(r->number(18, 2));
  h->flags = static_cast<uint32_t>(r->number(wide ? 48 : 36, 4));
  h->shoff = r->number(wide ? 40 : 32, h->word);
  h->shentsize = r->number(wide ? 58 : 46, 2);
  h->shnum = r->number(wide ? 60 : 48, 2);
  h->shstrndx = r->number(wide ? 62 : 50, 2);
  if (!r->ok) {
    *error = "a damaged ELF file: it is shorter than its header";
    return false;
  }
  return true;
}

// The target whose executables have ELF headers as h, by the table
// (target_arches.txt); any other is described by its machine and sizes.
std::string elf_target(const elf_header &h, bool big_endian) {
  for (size_t i = 0; i < target_arch_count; ++i) {
    const executable_header &t = target_arch_table[i].header;
    if (t.format == executable_elf && t.machine == h.machine && (t.bits == 64) == h.wide &&
        t.big_endian == big_endian && (h.flags & t.flags_mask) == t.flags)
      return target_arch_table[i].name;
  }
  return "ELF machine " + std::to_string(h.machine) + ", " + (h.wide ? "64" : "32") + "-bit, " +
         (big_endian ? "big" : "little") + "-endian";
}

// The section headers into *sections; false with *error when there are
// none or they lie outside the file. A count or string index too large for
// the header stands in the first entry (SHN_XINDEX), which *h then takes.
// Each header is as large as what is kept of it, so that the table is no
// larger than the file.
bool read_elf_sections(reader *r, elf_header *h, std::vector<elf_section> *sections,
                       std::string *error) {
  const bool wide = h->wide;
  const uint64_t min_entry = wide ? 64 : 40;
  if (h->shoff == 0 || h->shentsize < min_entry) {
    *error = "an ELF file without section headers";
    return false;
  }
  if (h->shnum == 0) h->shnum = r->number(h->shoff + (wide ? 32 : 20), h->word);
  if (h->shstrndx == 0xFFFF) h->shstrndx = r->number(h->shoff + (wide ? 40 : 24), 4);
  if (!r->ok || h->shnum > r->data.size() / h->shentsize || h->shstrndx >= h->shnum) {
    *error = "a damaged ELF file: its section headers lie outside it";
    return false;
  }
  sections->assign(h->shnum, elf_section());
  for (uint64_t i = 0; i < h->shnum; ++i) {
    uint64_t at = offset_sum(h->shoff, i * h->shentsize);
    elf_section &s = (*sections)[i];
    s.name = r->number(at, 4);
    s.type = static_cast<uint32_t>(r->number(offset_sum(at, 4), 4));
    s.offset = r->number(offset_sum(at, wide ? 24 : 16), h->word);
    s.size = r->number(offset_sum(at, wide ? 32 : 20), h->word);
    s.link = static_cast<uint32_t>(r->number(offset_sum(at, wide ? 40 : 24), 4));
  }
  if (!r->ok) {
    *error = "a damaged ELF file: its section headers lie outside it";
    return false;
  }
  return true;
}

// The section called section_name that holds bytes in the file into
// *found, nullptr when there is none; false with *error when a name lies
// outside its table or the name is there twice. Names are compared where
// they stand, never copied: thousands of sections may share one long name.
bool find_elf_section(reader *r, const std::vector<elf_section> &sections, uint64_t shstrndx,
                      const std::string &section_name, const elf_section **found,
                      std::string *error) {
  const elf_section &names = sections[shstrndx];
  *found = nullptr;
  uint64_t found_count = 0;
  for (const elf_section &s : sections) {
    if (s.name >= names.size) {
      *error = "a damaged ELF file: a section's name lies outside its table";
      return false;
    }
    if (r->string_is(offset_sum(names.offset, s.name), section_name) && s.type != sht_nobits) {
      *found = &s;
      ++found_count;
    }
  }
  if (!r->ok) {
    *error = "a damaged ELF file: its section names lie outside it";
    return false;
  }
  if (found_count > 1) {
    *error = repeated_section(found_count, section_name);
    return false;
  }
  return true;
}

// Whether the file needs Regina's shared library: DT_NEEDED entries name
// the libraries in the string table that the dynamic section links to. An
// object has one dynamic section, the first; another is none the loader
// reads. A read outside the file leaves r->ok false.
bool elf_links_regina(reader *r, const std::vector<elf_section> &sections, unsigned word) {
  const uint64_t shnum = sections.size();
  bool links = false;
  for (const elf_section &s : sections) {
    if (s.type != sht_dynamic) continue;
    const elf_section &strings = sections[s.link < shnum ? s.link : 0];
    uint64_t entry = 2 * word;
    for (uint64_t at = 0; s.link < shnum && at + entry <= s.size; at += entry) {
      uint64_t tag = r->number(offset_sum(s.offset, at), word);
      if (tag == dt_null || !r->ok) break;
      if (tag != dt_needed) continue;
      uint64_t name = r->number(offset_sum(s.offset, at + word), word);
      if (name >= strings.size) continue;
      if (r->string_starts_with(offset_sum(strings.offset, name), "libregina")) links = true;
    }
    break;
  }
  return links;
}

bool read_elf(std::string_view data, const std::string &section_name, executable_facts *facts,
              std::string *error) {
  if (data.size() < 16 || (data[4] != 1 && data[4] != 2) || (data[5] != 1 && data[5] != 2)) {
    *error = "a damaged ELF file: its identification is not one of ELF's";
    return false;
  }
  reader r{data, data[5] == 2};
  elf_header h;
  if (!read_elf_header(&r, data[4] == 2, &h, error)) return false;
  facts->format = "ELF";
  facts->target = elf_target(h, r.big_endian);
  std::vector<elf_section> sections;
  if (!read_elf_sections(&r, &h, &sections, error)) return false;
  const elf_section *found;
  if (!find_elf_section(&r, sections, h.shstrndx, section_name, &found, error)) return false;
  facts->has_section = found != nullptr;
  if (found != nullptr) facts->section = r.bytes(found->offset, found->size);
  facts->links_regina = elf_links_regina(&r, sections, h.word);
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
  // The addresses [virtual_address, virtual_address + mapped) are read
  // from the file at raw_offset.
  uint64_t mapped() const { return std::min(virtual_size > 0 ? virtual_size : raw_size, raw_size); }
};

// The sections that map addresses to the file, by address; false when two
// of them overlap, which the system's loader refuses too.
bool map_of_addresses(const std::vector<pe_section> &sections,
                      std::vector<const pe_section *> *map) {
  map->clear();
  for (const pe_section &s : sections) {
    if (s.mapped() > 0) map->push_back(&s);
  }
  std::sort(map->begin(), map->end(), [](const pe_section *a, const pe_section *b) {
    return a->virtual_address < b->virtual_address;
  });
  for (size_t i = 1; i < map->size(); ++i) {
    const pe_section &before = *(*map)[i - 1];
    if ((*map)[i]->virtual_address - before.virtual_address < before.mapped()) return false;
  }
  return true;
}

// The file offset of the relative virtual address rva, or 0 when no
// section holds it.
uint64_t file_offset(const std::vector<const pe_section *> &map, uint64_t rva) {
  auto after = std::upper_bound(map.begin(), map.end(), rva, [](uint64_t a, const pe_section *s) {
    return a < s->virtual_address;
  });
  if (after == map.begin()) return 0;
  const pe_section &s = **(after - 1);
  return rva - s.virtual_address < s.mapped() ? s.raw_offset + (rva - s.virtual_address) : 0;
}

// The target whose executables are PE files for machine, by the table
// (target_arches.txt); a machine of Windows that bindlet builds for no target
// of is named for people, any other by its number.
std::string pe_target(unsigned machine) {
  for (size_t i = 0; i < target_arch_count; ++i) {
    const executable_header &h = target_arch_table[i].header;
    if (h.format == executable_pe && h.machine == machine) return target_arch_table[i].name;
  }
  switch (machine) {
    case 0x14C:
      return "windows-i386";
    case 0xAA64:
      return "windows-arm64";
    default:
      return "PE machine " + std::to_string(machine);
  }
}

// Where the headers of a PE file are, and what the reading below needs of
// them.
struct pe_headers {
  unsigned machine;
  uint64_t section_count;
  uint64_t optional;  // the optional header's offset
  unsigned magic;     // 0x10B (32-bit) or 0x20B (64-bit)
  uint64_t table;     // the section table's offset
};

// The headers; false with *error when the PE header or its optional header
// is missing.
bool read_pe_headers(reader *r, pe_headers *h, std::string *error) {
  uint64_t pe = r->number(0x3C, 4);
  if (!r->ok || r->bytes(pe, 4) != std::string("PE\0\0", 4)) {
    *error = "not an executable: an MZ header without a PE one (an old DOS program?)";
    return false;
  }
  uint64_t coff = pe + 4;
  h->machine = static_cast<unsigned>(r->number(coff, 2));
  h->section_count = r->number(coff + 2, 2);
  uint64_t optional_size = r->number(coff + 16, 2);
  h->optional = coff + 20;
  h->magic = static_cast<unsigned>(r->number(h->optional, 2));
  if (!r->ok || (h->magic != 0x10B && h->magic != 0x20B)) {
    *error = "a damaged PE file: its optional header is missing or unknown";
    return false;
  }
  h->table = h->optional + optional_size;
  return true;
}

// The section table into *sections; false with *error when it lies outside
// the file, which is checked before anything is kept of it.
bool read_pe_sections(reader *r, const pe_headers &h, std::vector<pe_section> *sections,
                      std::string *error) {
  const uint64_t size = r->data.size();
  if (h.section_count > 0 && (h.table > size || h.section_count > (size - h.table) / 40)) {
    *error = "a damaged PE file: its section table lies outside it";
    return false;
  }
  sections->assign(h.section_count, pe_section());
  for (uint64_t i = 0; i < h.section_count; ++i) {
    uint64_t at = h.table + i * 40;
    pe_section &s = (*sections)[i];
    s.name = r->bytes(at, 8);
    s.name.resize(std::min(s.name.size(), s.name.find('\0')));
    s.virtual_size = r->number(at + 8, 4);
    s.virtual_address = r->number(at + 12, 4);
    s.raw_size = r->number(at + 16, 4);
    s.raw_offset = r->number(at + 20, 4);
  }
  if (!r->ok) {
    *error = "a damaged PE file: its section table lies outside it";
    return false;
  }
  return true;
}

// The section called section_name into *facts; false with *error when the
// name is there twice. A read outside the file leaves r->ok false.
bool take_pe_section(reader *r, const std::vector<pe_section> &sections,
                     const std::string &section_name, executable_facts *facts, std::string *error) {
  const pe_section *found = nullptr;
  uint64_t found_count = 0;
  for (const pe_section &s : sections) {
    if (s.name != section_name) continue;
    found = &s;
    ++found_count;
  }
  if (found_count > 1) {
    *error = repeated_section(found_count, section_name);
    return false;
  }
  facts->has_section = found != nullptr;
  if (found != nullptr) {
    const pe_section &s = *found;
    uint64_t size = s.virtual_size > 0 && s.virtual_size < s.raw_size ? s.virtual_size : s.raw_size;
    facts->section = r->bytes(s.raw_offset, size);
  }
  return true;
}

// The word at offset (0: an address, 4: a size) in the optional header's
// data directory index, or 0 when the header holds fewer directories.
uint64_t directory_word(reader *r, const pe_headers &h, unsigned index, unsigned offset) {
  uint64_t directories = h.optional + (h.magic == 0x20B ? 112 : 96);
  uint64_t directory_count = r->number(h.optional + (h.magic == 0x20B ? 108 : 92), 4);
  return directory_count > index ? r->number(directories + 8 * index + offset, 4) : 0;
}

// Whether the file imports Regina's DLL into facts->links_regina: the import
// directory, the second data directory, holds one 20-byte entry per DLL, its
// name at offset 12, ended by an entry of zeros. False with *error when two
// sections overlap or anything read so far lies outside the file.
bool read_pe_imports(reader *r, const pe_headers &h, const std::vector<pe_section> &sections,
                     executable_facts *facts, std::string *error) {
  facts->links_regina = false;
  uint64_t imports_rva = directory_word(r, h, 1, 0);
  std::vector<const pe_section *> map;
  if (imports_rva != 0 && !map_of_addresses(sections, &map)) {
    *error = "a damaged PE file: two of its sections overlap";
    return false;
  }
  uint64_t imports = imports_rva != 0 ? file_offset(map, imports_rva) : 0;
  for (uint64_t at = imports; r->ok && imports != 0; at += 20) {
    uint64_t name_rva = r->number(at + 12, 4);
    if (name_rva == 0) break;
    uint64_t name = file_offset(map, name_rva);
    if (name == 0) break;
    if (r->string_starts_with(name, "regina", true) ||
        r->string_starts_with(name, "libregina", true))
      facts->links_regina = true;
  }
  if (!r->ok) {
    *error = "a damaged PE file: a section or its imports lie outside it";
    return false;
  }
  return true;
}

// The signature into *facts: the certificate table, the fifth data
// directory, by its file offset, holds a WIN_CERTIFICATE, its length,
// revision and type (2: PKCS#7) before the signature. Signing appends it
// after the sections, which it leaves whole. False with *error when the
// table lies outside the file.
bool read_pe_certificates(reader *r, const pe_headers &h, executable_facts *facts,
                          std::string *error) {
  uint64_t certificates = directory_word(r, h, 4, 0);
  uint64_t certificates_size = directory_word(r, h, 4, 4);
  if (certificates == 0 || certificates_size < 8) return true;
  uint64_t length = r->number(certificates, 4);
  unsigned type = static_cast<unsigned>(r->number(certificates + 6, 2));
  if (!r->ok || length < 8 || length > certificates_size) {
    *error = "a damaged PE file: its certificate table lies outside it";
    return false;
  }
  facts->is_signed = true;
  if (type == 2) facts->signature = r->bytes(certificates + 8, length - 8);
  if (!r->ok) {
    *error = "a damaged PE file: its certificate table lies outside it";
    return false;
  }
  return true;
}

bool read_pe(std::string_view data, const std::string &section_name, executable_facts *facts,
             std::string *error) {
  reader r{data, false};
  pe_headers h;
  if (!read_pe_headers(&r, &h, error)) return false;
  facts->format = "PE";
  facts->target = pe_target(h.machine);
  std::vector<pe_section> sections;
  return read_pe_sections(&r, h, &sections, error) &&
         take_pe_section(&r, sections, section_name, facts, error) &&
         read_pe_imports(&r, h, sections, facts, error) &&
         read_pe_certificates(&r, h, facts, error);
}

}  // namespace

bool read_executable(std::string_view data, const std::string &section_name,
                     executable_facts *facts, std::string *error) {
  *facts = executable_facts();
  if (data.substr(0, 4) ==
      "\x7f"
      "ELF")
    return read_elf(data, section_name, facts, error);
  if (data.substr(0, 2) == "MZ") return read_pe(data, section_name, facts, error);
  *error = "not an executable: neither ELF nor PE";
  return false;
}
