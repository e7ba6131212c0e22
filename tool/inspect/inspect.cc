// bindlet inspect's reading and its two forms of output. A 32-bit build
// takes files and inode numbers of 64 bits, as a 64-bit one does.
#define _FILE_OFFSET_BITS 64
#include "inspect/inspect.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/linked_parts.h"
#include "common/messages.h"
#include "common/text.h"
#include "config.h"
#include "inspect/signature.h"

// The release in the interpreter's PARSE VERSION string, which a linked-in
// interpreter holds: "REXX-Regina_3.9.5 ...". "" when there is none.
static std::string linked_release(std::string_view data) {
  static const char mark[] = "REXX-Regina_";
  // The first occurrence decides: a later one is not tried, even when no digits follow this one
  // and the result is "".
  size_t at = data.find(mark);
  if (at == std::string_view::npos) return "";
  // sizeof counts the array's closing NUL, so one is taken off to start just past the underscore.
  size_t start = at + sizeof mark - 1, end = start;
  // Stops at the first byte that is neither a digit nor a dot, at the end of the data, or after 16
  // characters, so that a long run of digits in arbitrary bytes gives a short result.
  while (end < data.size() && end - start < 16 &&
         ((data[end] >= '0' && data[end] <= '9') || data[end] == '.'))
    ++end;
  return std::string(data.substr(start, end - start));
}

// Compares two dotted versions ("2.9" < "2.34"): negative, zero or positive.
static int compare_versions(const std::string &a, const std::string &b) {
  // Both must hold only digits and dots, since each other character goes into the sum as if it
  // were a digit. Components compare as numbers: for "2.9" and "2.34" the first pair is equal,
  // then 9 < 34 gives -1.
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    // A component that one version lacks stays 0, so "2.34" and "2.34.0" are equal.
    unsigned long x = 0, y = 0;
    while (i < a.size() && a[i] != '.') x = x * 10 + static_cast<unsigned long>(a[i++] - '0');
    while (j < b.size() && b[j] != '.') y = y * 10 + static_cast<unsigned long>(b[j++] - '0');
    if (x != y) return x < y ? -1 : 1;
    // Steps over the dot. In the shorter version the index runs past the end, which the bounds
    // tests above allow for.
    ++i;
    ++j;
  }
  return 0;
}

// From the dynamic string table of an ELF file: the interpreter's library
// that it names and the newest GLIBC_ version among its version needs.
static void read_dynamic_strings(const std::string &table, inspection *out) {
  size_t start = 0;
  while (start < table.size()) {
    size_t end = table.find('\0', start);
    // A last string without its NUL runs to the end of the table; start then becomes larger than
    // the size and ends the loop.
    if (end == std::string::npos) end = table.size();
    std::string s = table.substr(start, end - start);
    start = end + 1;
    if (s.compare(0, 12, "libregina.so") == 0) out->interpreter_library = s;
    if (s.compare(0, 6, "GLIBC_") != 0 || s.size() == 6) continue;
    std::string version = s.substr(6);
    // Drops names such as GLIBC_PRIVATE, which compare_versions could not read as numbers.
    if (version.find_first_not_of("0123456789.") != std::string::npos) continue;
    // Keeps the largest in whatever order the table has them: 2.9 and then 2.34 leaves 2.34, and a
    // 2.4 after that changes nothing.
    if (out->glibc.empty() || compare_versions(out->glibc, version) < 0) out->glibc = version;
  }
}

bool inspect_executable(std::string_view data, inspection *out, std::string *error) {
  *out = inspection();
  if (!read_executable(data, record_info_section, &out->file, error)) return false;
  if (!out->file.has_section) {
    *error = std::string("it holds no ") + record_info_section +
             " section: it was not made by bindlet, or by one too old to write it";
    return false;
  }
  std::string reason;
  // Parsed from the copy of the section in out->file, which must therefore be filled first.
  if (!parse_record_info(out->file.section, &out->record, &reason)) {
    *error = std::string("its ") + record_info_section + " section cannot be read: " + reason;
    return false;
  }
  if (out->file.links_regina) {
    // A second read, for another section, goes into its own facts because read_executable resets
    // those it is given: out->file must keep the record's section. Its failure is not an error of
    // the inspection; the library and the glibc version just stay "".
    executable_facts dynamic;
    std::string ignored;
    if (out->file.format == "ELF" && read_executable(data, ".dynstr", &dynamic, &ignored) &&
        dynamic.has_section)
      read_dynamic_strings(dynamic.section, out);
  } else {
    // The whole file is searched, since the string may lie in whichever section holds the
    // interpreter's constants.
    out->interpreter_version = linked_release(data);
  }
  if (out->file.is_signed) out->signer = signer_of(out->file.signature);
  return true;
}

bool inspect_file(const std::string &path, inspection *out, std::string *error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = strerror(errno);
    return false;
  }
  struct stat st;
  // Asked of the open descriptor and not of the path, so that the type and size are those of the
  // very file mapped below.
  if (fstat(fd, &st) != 0) {
    *error = strerror(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? "is a directory" : "not an executable: not a regular file";
    close(fd);
    return false;
  }
  // Where size_t has 32 bits the cast below would cut the size: a file of 5 GiB would be read as
  // one of 1 GiB.
  if (static_cast<uint64_t>(st.st_size) > SIZE_MAX) {
    *error = "too large to read on this machine";
    close(fd);
    return false;
  }
  size_t size = static_cast<size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file is not mapped: it becomes an empty view, which
  // read_executable rejects as neither ELF nor PE.
  void *map = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  // Saved before close, which may change errno. It means something only when the mapping failed.
  int map_errno = errno;
  // The mapping outlives the descriptor.
  close(fd);
  if (map == MAP_FAILED) {
    *error = strerror(map_errno);
    return false;
  }
  // The view is good only until munmap. out->file holds its strings as copies, and the record is
  // parsed from one of them, not from the mapping.
  bool ok = inspect_executable(std::string_view(static_cast<const char *>(map), size), out, error);
  if (map != nullptr) munmap(map, size);
  return ok;
}

static std::string size_and_sha(const packed_text_info &t) {
  return std::to_string(t.size) + " bytes, sha256 " + t.sha256;
}

std::string inspection_text(const inspection &in) {
  const record_info &r = in.record;
  std::string out;
  // Labels are padded to 11 columns so that the values line up; a new line needs the same width.
  out += "bindlet    " + visible(r.version) + "\n";
  out += "target     " + in.file.target + "\n";
  out += std::string("link       ") + (in.file.links_regina ? "shared" : "static") + "\n";
  out += "call type  " + r.call_type + "\n";
  out += std::string("key        ") + (r.key_set ? "set" : "none") + "\n";
  out += "program    " + visible(r.program.name) + ", " + size_and_sha(r.program) + "\n";
  for (const packed_text_info &t : r.routines) {
    out += "routine    " + visible(t.name) + " from " + visible(t.file_name) + ", " +
           size_and_sha(t) + "\n";
  }
  // What a data file's name reaches at run time is the packed file, even
  // where a file of that name sits beside the executable.
  for (const packed_text_info &t : r.data) {
    out += "data       " + visible(t.name) + ", " + size_and_sha(t) +
           " (read in place of a file of that name beside the executable)\n";
  }
  out += "image      ";
  if (r.image_size == 0) {
    out += "none\n";
  } else {
    out += "tokenized, " + std::to_string(r.image_size) + " bytes, " +
           std::to_string(r.image_block_size) + " in the executable\n";
  }
  out += "regina     ";
  if (!in.file.links_regina) {
    // Only bindlet's set-up builds the interpreter that it links in.
    out += (in.interpreter_version.empty() ? std::string("unknown") : in.interpreter_version) +
           ", linked in: built by the set-up of " + in.file.target +
           " from Debian's source with bindlet's patches\n";
  } else {
    out += "the machine's, " +
           (in.interpreter_library.empty() ? std::string("unknown")
                                           : visible(in.interpreter_library)) +
           " (Debian's libregina3";
    // Set when bindlet is built, not read from the file inspected. With "3.9.5" the line ends in
    // "; 3.9.5 here)", and with "" in the bracket alone.
    std::string release = BINDLET_HOST_REGINA_VERSION;
    out += (release.empty() ? std::string("") : "; " + release + " here") + ")\n";
  }
  if (in.file.links_regina && !in.glibc.empty()) out += "glibc      " + in.glibc + " or later\n";
  // What the licences of the parts linked in ask of whoever ships it: build --ship.
  for (const std::string &id : r.linked) {
    // An id without an entry in this build's table is still listed, by the id itself.
    const linked_part *part = find_linked_part(id);
    out += "part       " +
           (part != nullptr ? std::string(part->name) + ", " + part->licence
                            : visible(id) + ", a part this bindlet does not know") +
           "\n";
  }
  // Who signed, as the signature says: whether it holds is osslsigncode
  // verify's business.
  if (in.file.format == "PE") {
    out += "signed     ";
    if (!in.file.is_signed) {
      out += "no\n";
    } else {
      out +=
          "by " +
          (in.signer.empty() ? std::string("a signer that cannot be read") : visible(in.signer)) +
          " (not verified)\n";
    }
  }
  return out;
}

// text as a JSON string; a byte that is not part of UTF-8 text becomes U+FFFD.
static std::string json_string(const std::string &text) {
  std::string out = "\"";
  // No step in the loop's head: a UTF-8 sequence advances by its length, all else by one byte.
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (size_t n = utf8_sequence_length(text, i)) {
      out += text.substr(i, n);
      i += n;
      // i already stands past the whole sequence, so the ++i below must be skipped.
      continue;
    } else {
      // One replacement for each such byte: two stray bytes in a row give two.
      out += "\\ufffd";
    }
    ++i;
  }
  return out + "\"";
}

static std::string json_text(const packed_text_info &t, bool routine) {
  std::string out = "{\"name\": " + json_string(t.name);
  if (routine) out += ", \"file\": " + json_string(t.file_name);
  return out + ", \"size\": " + std::to_string(t.size) + ", \"sha256\": \"" + t.sha256 + "\"}";
}

std::string inspection_json(const inspection &in) {
  const record_info &r = in.record;
  std::string out = "{\"bindlet\": " + json_string(r.version);
  out += ", \"target\": " + json_string(in.file.target);
  out += std::string(", \"link\": \"") + (in.file.links_regina ? "shared" : "static") + "\"";
  out += ", \"call_type\": \"" + r.call_type + "\"";
  out += std::string(", \"key\": ") + (r.key_set ? "true" : "false");
  out += ", \"program\": " + json_text(r.program, false);
  out += ", \"routines\": [";
  for (size_t i = 0; i < r.routines.size(); ++i) {
    out += (i > 0 ? ", " : "") + json_text(r.routines[i], true);
  }
  out += "]";
  // Present only in an executable that holds data, as older ones did not.
  if (!r.data.empty()) {
    out += ", \"data\": [";
    for (size_t i = 0; i < r.data.size(); ++i) {
      out += (i > 0 ? ", " : "") + json_text(r.data[i], false);
    }
    out += "]";
  }
  out += ", \"image\": ";
  if (r.image_size == 0) {
    out += "null";
  } else {
    out += "{\"size\": " + std::to_string(r.image_size) +
           ", \"stored\": " + std::to_string(r.image_block_size) + "}";
  }
  // A value that was not found is "" in the inspection and null here, so that scripts need not
  // tell an empty string apart.
  auto or_null = [](const std::string &s) { return s.empty() ? "null" : json_string(s); };
  // The opposite sense of links_regina: true means that the interpreter is inside the executable,
  // so "link": "shared" goes with "linked": false.
  out += ", \"regina\": {\"linked\": " + std::string(in.file.links_regina ? "false" : "true");
  out += ", \"version\": " + or_null(in.interpreter_version);
  out += ", \"library\": " + or_null(in.interpreter_library) + "}";
  out += ", \"glibc\": " + or_null(in.glibc);
  // Present only where the record names them, as older ones did not.
  if (!r.linked.empty()) {
    out += ", \"parts\": [";
    for (size_t i = 0; i < r.linked.size(); ++i) {
      const linked_part *part = find_linked_part(r.linked[i]);
      out += std::string(i > 0 ? ", " : "") + "{\"id\": " + json_string(r.linked[i]) +
             ", \"name\": " + (part != nullptr ? json_string(part->name) : "null") +
             ", \"licence\": " + (part != nullptr ? json_string(part->licence) : "null") + "}";
    }
    out += "]";
  }
  // Present only for a Windows executable.
  if (in.file.format == "PE") {
    out += ", \"signature\": ";
    // An unsigned PE gives null, a signed one whose signer cannot be read {"signer": null}.
    out += in.file.is_signed ? "{\"signer\": " + or_null(in.signer) + "}" : "null";
  }
  return out + "}\n";
}
