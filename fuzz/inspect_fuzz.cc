// Fuzz target for bindlet inspect: any bytes as an executable (ELF of either
// size and byte order, PE), its .bindlet section parsed and shown as text and
// JSON. Bytes that are neither format go to the section's parser directly.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "common/record_info.h"
#include "inspect/inspect.h"

static void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "inspect_fuzz: %s\n", what);
    abort();
  }
}

static bool same_text(const packed_text_info &a, const packed_text_info &b) {
  return a.name == b.name && a.file_name == b.file_name && a.size == b.size && a.sha256 == b.sha256;
}

// A section that parsed must be written back by record_info_bytes to bytes
// that parse to the same fields: the writer's escapes and the reader's agree.
static void check_round_trip(const record_info &info) {
  record_info back;
  std::string error;
  check(parse_record_info(record_info_bytes(info), &back, &error),
        "a section read does not read back once written");
  check(back.version == info.version && back.call_type == info.call_type &&
            back.key_set == info.key_set && same_text(back.program, info.program),
        "the program's fields change when written and read again");
  check(back.routines.size() == info.routines.size(), "routines lost when written again");
  for (size_t i = 0; i < info.routines.size(); ++i) {
    check(same_text(back.routines[i], info.routines[i]), "a routine changes when written again");
  }
  // A zero image size writes no image line: both come back as 0.
  if (info.image_size > 0) {
    check(back.image_size == info.image_size && back.image_block_size == info.image_block_size,
          "the image sizes change when written again");
  }
}

// What a terminal or a JSON reader is shown: no control byte but the line
// ends, and the JSON one object on one line.
static void check_shown(const inspection &in) {
  std::string text = inspection_text(in), json = inspection_json(in);
  for (unsigned char c : text) check(c >= 0x20 || c == '\n', "a control byte in the text shown");
  check(json.size() >= 3 && json.front() == '{' && json.compare(json.size() - 2, 2, "}\n") == 0,
        "the JSON is not one object on a line");
  for (size_t i = 0; i + 1 < json.size(); ++i) {
    check(static_cast<unsigned char>(json[i]) >= 0x20, "a control byte in the JSON");
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char *>(data), size);
  std::string error;
  if (bytes.substr(0, 4) !=
          "\x7f"
          "ELF" &&
      bytes.substr(0, 2) != "MZ") {
    record_info info;
    if (parse_record_info(std::string(bytes), &info, &error)) {
      check_round_trip(info);
    } else {
      check(!error.empty(), "a section refused without a reason");
    }
    return 0;
  }
  // The file is read once, as bindlet inspect reads it: a format named is
  // a file that was read, with or without the section.
  inspection in;
  bool inspected = inspect_executable(bytes, &in, &error);
  const executable_facts &facts = in.file;
  if (!facts.format.empty()) {
    check(facts.format == "ELF" || facts.format == "PE", "a format that is neither");
    check(!facts.target.empty(), "no target named");
    check(!facts.has_section || facts.section.size() <= size, "a section larger than the file");
  }
  if (inspected) {
    check(facts.has_section, "an inspection without its section");
    check_round_trip(in.record);
    check_shown(in);
  } else {
    check(!error.empty(), "an inspection refused without a reason");
  }
  return 0;
}
