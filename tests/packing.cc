// Packing programs with a given bindlet command, for the tests.
#include "packing.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

std::string short_key_warning(const std::vector<std::string> &options) {
  auto at = std::find(options.begin(), options.end(), "--key-file");
  if (at == options.end() || at + 1 == options.end() || *(at + 1) == "-") return "";
  std::string key = read_file(*(at + 1));
  key = key.substr(0, key.find('\n'));
  if (key.size() >= 12) return "";
  return "bindlet: warning: the key of '" + *(at + 1) + "' has " + std::to_string(key.size()) +
         (key.size() == 1 ? " character" : " characters") +
         ", few enough to be found by trying keys against the executable: choose a long random "
         "key, of 12 characters or more\n";
}

std::string pack_program(const std::string &bindlet, const temp_dir &dir,
                         const std::string &program, const std::string &name,
                         const std::vector<std::string> &options) {
  std::string source = dir / (name + ".rexx");
  write_file(source, program);
  std::vector<std::string> cmd = {bindlet, "build", source, "-o", dir / name};
  cmd.insert(cmd.end(), options.begin(), options.end());
  process_result r = run_process(cmd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, short_key_warning(options));
  return dir / name;
}

// Takes 16 characters of the program's text from the generated record and looks for the same bytes
// in each executable. The text must hold no backslash there, since an escape in the record would
// not match the raw bytes, and must occur exactly once, so that no other copy is changed by
// mistake.
void damage_record_text(const std::string &bindlet, const std::string &program_file,
                        const std::vector<std::string> &executables) {
  process_result rec = run_process({bindlet, "record", program_file, "-o", "-", "--no-key"});
  size_t at = rec.out.find(", \"", rec.out.find("progline[]"));
  ASSERT_NE(at, std::string::npos) << rec.out;
  std::string start = rec.out.substr(at + 3, 16);
  ASSERT_EQ(start.find('\\'), std::string::npos) << start;
  for (const std::string &exe : executables) {
    std::string data = read_file(exe);
    size_t found = data.find(start);
    ASSERT_NE(found, std::string::npos) << exe;
    ASSERT_EQ(data.find(start, found + 1), std::string::npos) << exe;
    // One byte inside the matched text changes and the file keeps its size; a byte that is already
    // '!' becomes a quote, so the value always differs.
    data[found + 10] = data[found + 10] == '!' ? '"' : '!';
    write_file(exe, data);
  }
}

std::string move_to_path_of_length(const std::string &exe, const temp_dir &dir, size_t length) {
  std::string name = exe.substr(exe.rfind('/'));
  std::string folder = dir.path;
  // Folders of 200 characters, the last one of what is left.
  while (folder.size() + name.size() < length) {
    size_t left = length - folder.size() - name.size() - 1;
    // With 201 characters left, a folder of 200 would leave room for a slash but no name, so all
    // 201 go into one folder; with 202, a folder of 200 and one of 1 follow.
    folder += "/" + std::string(left > 200 && left - 200 > 1 ? 200 : left, 'd');
    // An existing folder is fine: a second executable moved within the same dir shares the long
    // folders.
    EXPECT_TRUE(mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) << folder.size();
  }
  std::string moved = folder + name;
  EXPECT_EQ(moved.size(), length);
  EXPECT_EQ(rename(exe.c_str(), moved.c_str()), 0);
  return moved;
}

std::string interpreter_for(const std::vector<std::string> &options) {
  for (const std::string &o : options) {
    if (o == "--static") {
      return STANDALONE_TARGETS_DIR "/" BINDLET_HOST_ARCH "/interpreter/bin/regina";
    }
  }
  return "regina";
}

std::string release_of(const std::string &interpreter) {
  process_result r = run_process({interpreter, "-v"});
  std::string says = r.out + r.err;
  size_t at = says.find("Regina_");
  if (at == std::string::npos) return "";
  says = says.substr(at + 7);
  return says.substr(0, says.find_first_not_of("0123456789."));
}

std::string interpreter_named(const std::vector<std::string> &options) {
  std::string interpreter = interpreter_for(options);
  if (interpreter == "regina") {
    return "the system's Regina " + release_of(interpreter) + " (libregina3, a shared library)";
  }
  return "Regina " + release_of(interpreter) +
         ", built by the set-up of " BINDLET_HOST_ARCH
         " from Debian's source with bindlet's patches";
}

std::map<std::string, std::string> linked_libraries(const std::string &exe) {
  process_result r = run_process({"ldd", exe});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> libs;
  for (const std::string &line : split_lines(r.out)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    std::string name = line.substr(start, line.find(' ', start) - start);
    size_t arrow = line.find(" => ");
    std::string path;
    // A line without an arrow keeps an empty path.
    if (arrow != std::string::npos)
      path = line.substr(arrow + 4, line.find(" (", arrow) - arrow - 4);
    libs[name] = path;
  }
  return libs;
}

// Returns a reason when the user nobody cannot reach the files, and then leaves argv alone; an
// empty result means argv is ready to run, unchanged if the caller is not root.
std::string as_user_who_cannot_install(const std::string &bindlet, const std::string &record_header,
                                       const temp_dir &dir, std::vector<std::string> *argv) {
  if (geteuid() != 0) return "";
  EXPECT_EQ(run_process({"chmod", "755", dir.path}).status, 0);
  const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=nobody",
                                              "--regid=nogroup", "--clear-groups"};
  // The build tree may lie in a folder that only root may enter.
  std::vector<std::string> reach = as_nobody;
  reach.insert(reach.end(), {"test", "-x", bindlet, "-a", "-r", record_header});
  if (run_process(reach).status != 0)
    return "the user nobody cannot reach this build tree (" + bindlet + ")";
  argv->insert(argv->begin(), as_nobody.begin(), as_nobody.end());
  return "";
}

std::string without_durations(const std::string &text) {
  std::string out;
  for (const std::string &line : split_lines(text)) {
    size_t end = line.size();
    size_t at = end >= 2 && line.compare(end - 2, 2, " s") == 0 ? end - 2 : std::string::npos;
    size_t start = at;
    while (start != std::string::npos && start > 0 &&
           (isdigit(static_cast<unsigned char>(line[start - 1])) || line[start - 1] == '.'))
      --start;
    bool figure = at != std::string::npos && start < at && start >= 2 &&
                  (line.compare(start - 2, 2, ": ") == 0 || line.compare(start - 2, 2, ", ") == 0);
    out += (figure ? line.substr(0, start) + "N s" : line) + "\n";
  }
  return out;
}

std::vector<std::string> ship_fixture_options() {
  return {"--routine-path", fixtures + "/ship/lib", "--data", fixtures + "/ship/data"};
}

shipped ship_and_relink(const temp_dir &dir, const std::string &program_file,
                        const std::string &name, const std::vector<std::string> &options) {
  shipped s = {dir / name, dir / (name + ".ship"), dir / (name + ".copy/" + name)};
  std::vector<std::string> cmd = {bindlet, "build", program_file, "-o", s.exe, "--ship", s.kit};
  cmd.insert(cmd.end(), options.begin(), options.end());
  process_result r = run_process(cmd);
  EXPECT_EQ(r.status, 0) << r.err;
  // A folder elsewhere, as a recipient has it.
  EXPECT_EQ(run_process({"cp", "-r", s.kit, dir / (name + ".copy")}).status, 0);
  r = run_process({dir / (name + ".copy/relink.sh")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "relink.sh: wrote " + s.relinked + "\n");
  return s;
}
