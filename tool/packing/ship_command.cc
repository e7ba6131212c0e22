// The ship command (ship_command.h): the link run with the linker's list of
// what it read, then the folder of build --ship for the executable it made,
// whose .bindlet section names the parts linked in.
#include "packing/ship_command.h"

#include <ctype.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/target_arch.h"
#include "common/text.h"
#include "inspect/inspect.h"
#include "packing/ship.h"

// The set-up whose launcher archive the link names (PREFIX/ARCH/lib/
// libbindlet_launcher*.a, beside PREFIX/ARCH/sysroot); "" for none.
static std::string set_up_of(const std::vector<std::string> &link) {
  for (const std::string &word : link) {
    std::string lib = dir_name(word);
    if (base_name(word).compare(0, 19, "libbindlet_launcher") == 0 && base_name(lib) == "lib" &&
        is_file(word) && is_dir(dir_name(lib) + "/sysroot"))
      return dir_name(lib);
  }
  return "";
}

// The architecture whose compiler the command's first word names
// (TRIPLET-g++...), else this machine's.
static const target_arch *arch_of_compiler(const std::string &compiler) {
  std::string name = base_name(compiler);
  for (size_t i = 0; i < target_arch_count; ++i) {
    std::string prefix = std::string(target_arch_table[i].triplet) + "-";
    if (name.compare(0, prefix.size(), prefix) == 0) return &target_arch_table[i];
  }
  return host_target_arch();
}

// A file of the build tree that the link reads, which the kit carries: the
// record's object, CMake's archive of a target's objects, its resources.
// CMake names them relative to the link's folder.
static bool is_build_file(const std::string &word) {
  return !word.empty() && word[0] != '/' && word[0] != '-' && word[0] != '@' && is_file(word);
}

// The words of a response file as GNU's tools read them: blank-separated,
// double quotes around a word with blanks, a backslash before a quote or a
// backslash.
static std::vector<std::string> response_words(const std::string &text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) break;
    std::string word;
    bool quoted = false;
    for (; i < text.size() && (quoted || !isspace(static_cast<unsigned char>(text[i]))); ++i) {
      if (text[i] == '"') {
        quoted = !quoted;
      } else if (text[i] == '\\' && i + 1 < text.size() &&
                 (text[i + 1] == '"' || text[i + 1] == '\\')) {
        word += text[++i];
      } else {
        word += text[i];
      }
    }
    words.push_back(word);
  }
  return words;
}

// The link command with each "@FILE" (CMake's response files) replaced by
// the words it holds, so that relink.sh needs none of the build tree's.
static std::vector<std::string> without_response_files(const std::vector<std::string> &link) {
  std::vector<std::string> words;
  for (const std::string &word : link) {
    if (word.size() > 1 && word[0] == '@' && is_file(word.substr(1))) {
      std::vector<std::string> held = response_words(read_small_file(word.substr(1)));
      words.insert(words.end(), held.begin(), held.end());
    } else {
      words.push_back(word);
    }
  }
  return words;
}

int run_ship(const command_line &, options *opt) {
  const std::vector<std::string> &words = opt->operands;
  if (words.size() < 3) {
    return usage_error(opt->command,
                       "give the folder, the record's source and, after --, the link command");
  }
  const std::string &dir = words[0], &record = words[1];
  std::vector<std::string> link =
      without_response_files(std::vector<std::string>(words.begin() + 2, words.end()));
  std::string output;
  for (size_t i = 0; i + 1 < link.size(); ++i) {
    if (link[i] == "-o") output = link[i + 1];
  }
  if (output.empty())
    return usage_error(opt->command, "the link command names no output (-o FILE)");
  std::string error, source;
  if (!ship_folder_usable(dir, &error)) return fail(exit_output, "cannot write", dir, error);
  if (!read_file(record, UINT64_MAX, &source, &error)) {
    return fail(exit_input, "cannot read the record", record, error);
  }
  if (!prepare_ship_folder(dir, &error)) return fail(exit_output, "cannot write", dir, error);
  ship_request r;
  r.link_trace = dir + "/.link-trace";
  std::vector<std::string> traced = link;
  traced.push_back("-Wl,--trace");
  int status = run_command(traced, "the linker", "", &error, r.link_trace);
  if (status != 0) {
    unlink(r.link_trace.c_str());
    if (status > 0)
      error = "the linker '" + link[0] + "' failed with exit status " + std::to_string(status);
    return fail(exit_compiler, "cannot build", output, error);
  }
  inspection in;
  bool inspected = inspect_file(output, &in, &error);
  if (inspected && in.record.linked.empty()) {
    inspected = false;
    error = "its record names no parts: it was made by an older bindlet";
  }
  if (!inspected) {
    unlink(r.link_trace.c_str());
    return fail(exit_input, "cannot ship", output, error);
  }
  r.dir = dir;
  r.executable = base_name(output);
  r.record_source = source;
  r.set_up = set_up_of(link);
  if (!r.set_up.empty()) r.sysroot = r.set_up + "/sysroot";
  const target_arch *arch = arch_of_compiler(link[0]);
  r.compiler_package = arch != nullptr ? compiler_package_of(*arch) : "g++";
  r.system = "linux";
  for (const std::string &id : in.record.linked) {
    if (const linked_part *part = find_linked_part(id)) r.parts.push_back(part);
    if (id == "mingw-w64") r.system = "windows";
  }
  r.link = link;
  r.output = output;
  for (const std::string &word : link) {
    if (is_build_file(word) && word != output) r.objects.push_back(word);
  }
  bool written = write_ship_folder(r, &error);
  unlink(r.link_trace.c_str());
  if (!written) return fail(exit_output, "cannot write", dir, error);
  return exit_ok;
}
