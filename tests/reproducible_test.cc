// Reproducible output: the same program and options give the same executable
// in any folder, with no build path, date or random byte in it but the salt of
// the key's digest; a set-up's profiled interpreter is the same in any folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "packing.h"
#include "process.h"

// A sanitized build writes the path of each source file it compiles, the
// record's temporary one included, into the sanitizer's data in the executable.
#ifdef BINDLET_SANITIZED_BUILD
#define SKIP_IF_SANITIZED() GTEST_SKIP() << "a sanitized build names its source files' folders"
#else
#define SKIP_IF_SANITIZED()
#endif

namespace {

// Builds program as folder/name from inside folder, with relative paths and a
// temporary folder of its own; returns the executable's bytes.
std::string build_in(const std::string &folder, const std::string &program,
                     const std::vector<std::string> &options) {
  run_process({"mkdir", "-p", folder + "/tmp"});
  write_file(folder + "/prog.rexx", program);
  std::vector<std::string> cmd = {bindlet, "build", "prog.rexx", "-o", "prog"};
  cmd.insert(cmd.end(), options.begin(), options.end());
  process_options o;
  o.cwd = folder;
  o.env = {"TMPDIR=" + folder + "/tmp"};
  process_result r = run_process(cmd, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return read_file(folder + "/prog");
}

TEST(Reproducible, SameProgramInTwoFoldersGivesTheSameBytes) {
  SKIP_IF_SANITIZED();
  temp_dir dir;
  const std::string program = read_file(fixtures + "/args.rexx");
  const std::vector<std::string> option_sets[] = {
      {"--no-key"},
      {"--no-key", "--static"},
      {"--no-key", "--name", "named"},
      // The debugging information is where build paths would hide.
      {"--no-key", "--debug"},
      {"--no-key", "--static", "--debug"},
  };
  int n = 0;
  for (const auto &options : option_sets) {
    std::string set = "set" + std::to_string(n++);
    std::string first = build_in(dir / (set + "-first"), program, options);
    std::string second = build_in(dir / (set + "-second/deeper"), program, options);
    ASSERT_FALSE(first.empty()) << options.back();
    EXPECT_TRUE(first == second) << "executables differ with " << options.back();
    for (const std::string &path :
         {std::string(BINDLET_SOURCE_DIR), std::string(BINDLET_BUILD_DIR), dir.path}) {
      EXPECT_EQ(first.find(path), std::string::npos) << path << " is in the executable";
    }
  }
}

// The password hash in an executable: from "$argon2id$" to its NUL.
std::string digest_in(const std::string &exe, size_t *at) {
  *at = exe.find("$argon2id$");
  if (*at == std::string::npos) return "";
  return exe.substr(*at, exe.find('\0', *at) - *at);
}

// "$argon2id$v=19$m=...,t=...,p=...$SALT$HASH" cut at its dollars.
std::vector<std::string> digest_fields(const std::string &digest) {
  std::vector<std::string> fields;
  size_t start = 1;
  for (;;) {
    size_t end = digest.find('$', start);
    fields.push_back(digest.substr(start, end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

// Overwrites the executable's build ID (from readelf -n), the linker's hash of
// its contents; returns false when there is none.
bool mask_build_id(const std::string &path, std::string *exe) {
  process_result r = run_process({"readelf", "-n", path});
  const std::string label = "Build ID: ";
  size_t at = r.out.find(label);
  if (at == std::string::npos) return false;
  std::string hex = r.out.substr(at + label.size(), r.out.find('\n', at) - at - label.size());
  std::string id;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    id += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  size_t where = exe->find(id);
  if (id.empty() || where == std::string::npos) return false;
  exe->replace(where, id.size(), id.size(), '#');
  return true;
}

TEST(Reproducible, WithAKeyOnlyTheSaltedDigestDiffers) {
  SKIP_IF_SANITIZED();
  temp_dir dir;
  write_file(dir / "key", "a reproducible key\n");
  const std::string program = read_file(fixtures + "/args.rexx");
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"--key-file", dir / "key"},
        std::vector<std::string>{"--key-file", dir / "key", "--static"}}) {
    std::string first = build_in(dir / "first", program, options);
    std::string second = build_in(dir / "second", program, options);
    ASSERT_EQ(first.size(), second.size());
    size_t at_first = 0, at_second = 0;
    std::string digest_first = digest_in(first, &at_first);
    std::string digest_second = digest_in(second, &at_second);
    ASSERT_NE(digest_first, "");
    ASSERT_EQ(at_first, at_second);
    ASSERT_EQ(digest_first.size(), digest_second.size());

    // The salt is fresh for every build, and so is the hash made with it; the
    // algorithm and its parameters stay.
    std::vector<std::string> fields_first = digest_fields(digest_first);
    std::vector<std::string> fields_second = digest_fields(digest_second);
    ASSERT_EQ(fields_first.size(), 5u) << digest_first;
    EXPECT_EQ(fields_first[0], fields_second[0]);
    EXPECT_EQ(fields_first[1], fields_second[1]);
    EXPECT_EQ(fields_first[2], fields_second[2]);
    EXPECT_NE(fields_first[3], fields_second[3]) << "the salt repeats";

    // Everything else is the same, byte for byte, but for the build ID: a hash
    // of the executable, the digest included.
    first.replace(at_first, digest_first.size(), digest_first.size(), '$');
    second.replace(at_second, digest_second.size(), digest_second.size(), '$');
    ASSERT_TRUE(mask_build_id(dir / "first/prog", &first));
    ASSERT_TRUE(mask_build_id(dir / "second/prog", &second));
    EXPECT_TRUE(first == second) << "the executables differ outside the digest";

    process_result r = run_process({dir / "second/prog", "--key=a reproducible key"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The standalone interpreter, trained at set-up and built with its profile,
// is the same from a set-up in any folder: the training gives the same
// counts each time.
TEST(Reproducible, TheStandaloneInterpreterIsTheSameFromEverySetUp) {
  temp_dir dir;
  const std::string prefix = dir / "a folder of another length/targets";
  process_result r = run_process({bindlet, "target", "add", BINDLET_HOST_ARCH, "--prefix", prefix});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("building Regina 3.9.5, profiled"), std::string::npos) << r.err;
  if (r.err.find("randomisation cannot be turned off") != std::string::npos)
    GTEST_SKIP() << "this machine does not let the training turn address randomisation off";
  for (const char *file : {"lib/libregina.a", "lib/libregutil.a", "bin/regina", "bin/tokenize"}) {
    std::string first = read_file(STANDALONE_TARGETS_DIR "/" BINDLET_HOST_ARCH "/interpreter/" +
                                  std::string(file)),
                second = read_file(prefix + "/" BINDLET_HOST_ARCH "/interpreter/" + file);
    ASSERT_FALSE(first.empty()) << file;
    EXPECT_TRUE(first == second) << file << " differs";
  }
}

// Where the system does not let the training turn address randomisation off
// (setarch fails, as in some containers), the set-up says so and still builds
// an interpreter that runs programs.
TEST(Reproducible, ASetUpWhereRandomisationStaysOnSaysSo) {
  temp_dir dir;
  run_process({"mkdir", "-p", dir / "bin"});
  write_file(dir / "bin/setarch",
             "#!/bin/sh\necho 'setarch: failed to set personality: Operation not permitted' >&2\n"
             "exit 1\n");
  ASSERT_EQ(run_process({"chmod", "+x", dir / "bin/setarch"}).status, 0);
  process_options o;
  o.env = {"PATH=" + dir / "bin" + ":" + getenv("PATH")};
  const std::string prefix = dir / "targets";
  process_result r =
      run_process({bindlet, "target", "add", BINDLET_HOST_ARCH, "--prefix", prefix}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("bindlet: " BINDLET_HOST_ARCH
                       ": address space randomisation cannot be turned off here"),
            std::string::npos)
      << r.err;
  write_file(dir / "p.rexx", "say 'runs' 6 * 7\n");
  r = run_process({prefix + "/" BINDLET_HOST_ARCH "/interpreter/bin/regina", dir / "p.rexx"});
  EXPECT_EQ(r.out, "runs 42\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
