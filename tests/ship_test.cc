// build --ship: the notices of exactly the parts that inspect says are
// linked in, and for a standalone executable a kit whose relink.sh gives the
// same executable again in another folder, or a working one with an
// interpreter archive of one's own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "packing.h"
#include "process.h"

namespace {

// tests/fixtures/ship: a program with a bundled routine, a data file and
// regutil, and what it says.
const std::string source = fixtures + "/ship/prog.rexx";
// The tests that run this program also expect exit status 3, so a run that prints the right lines
// but ends otherwise still fails.
const char program_says[] = "twice 42\ndata alpha\nregutil 0\n";

// The "- NAME: LICENCE" lines of NOTICES.txt, as "NAME, LICENCE".
std::vector<std::string> listed_notices(const std::string &kit) {
  // Entries keep the file's order and any repeats, and have the same form as those of
  // inspected_parts, so the two vectors can be compared directly.
  std::vector<std::string> parts;
  for (const std::string &line : split_lines(read_file(kit + "/NOTICES.txt"))) {
    // The last ": " splits the line, so a name may itself hold one but a licence may not. For "-
    // zlib: Zlib" colon is 6: substr(2, 4) gives "zlib" and substr(8) gives "Zlib", joined as
    // "zlib, Zlib".
    size_t colon = line.rfind(": ");
    if (line.compare(0, 2, "- ") == 0 && colon != std::string::npos)
      parts.push_back(line.substr(2, colon - 2) + ", " + line.substr(colon + 2));
  }
  return parts;
}

// The parts that inspect lists ("part       NAME, LICENCE").
std::vector<std::string> inspected_parts(const std::string &exe) {
  std::vector<std::string> parts;
  process_result r = run_process({bindlet, "inspect", exe});
  // This check doesn't stop the function: after a failed inspect the caller still gets whatever
  // lines were printed, perhaps none.
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string &line : split_lines(r.out)) {
    // The prefix is "part" and seven spaces, 11 characters, and what follows it is taken as it
    // stands.
    if (line.compare(0, 11, "part       ") == 0) parts.push_back(line.substr(11));
  }
  return parts;
}

TEST(Ship, StaticKitRelinksTheSameExecutableInAnotherFolder) {
  temp_dir dir;
  write_file(dir / "key", "a key of the ship test\n");
  // The number of options also picks the name below: one gives "nokey", two give "keyed". A new
  // entry needs a name of its own, since both builds share the temporary folder.
  const std::vector<std::string> keys[] = {{"--no-key"}, {"--key-file", dir / "key"}};
  for (const std::vector<std::string> &key : keys) {
    std::vector<std::string> options = ship_fixture_options();
    options.insert(options.end(), {"--static", "--precompile"});
    options.insert(options.end(), key.begin(), key.end());
    std::string name = key.size() == 1 ? "nokey" : "keyed";
    shipped s = ship_and_relink(dir, source, name, options);
    // Compared inside EXPECT_TRUE so that a failure prints the build's name and not the bytes of
    // two executables.
    EXPECT_TRUE(read_file(s.relinked) == read_file(s.exe)) << name;
    for (const std::string &exe : {s.exe, s.relinked}) {
      process_result r = run_process({exe});
      EXPECT_EQ(r.status, 3) << exe << r.err;
      EXPECT_EQ(r.out, program_says) << exe;
    }
  }
}

TEST(Ship, KitRelinksWithAnotherInterpreterArchive) {
  temp_dir dir;
  std::vector<std::string> options = ship_fixture_options();
  options.insert(options.end(), {"--static", "--precompile"});
  options.push_back("--no-key");
  // This already relinks once with the kit's own archive. The rest of the test changes the archive
  // in the copied kit and runs its relink.sh again.
  shipped s = ship_and_relink(dir, source, "prog", options);
  // Another libregina.a: the same objects, the first with a section of its
  // own that the link keeps (the library is one object linked whole and the
  // objects kept apart), archived again in the other order.
  std::string kit = dir / "prog.copy", objects = dir / "objects";
  std::string archive = kit + "/interpreter/lib/libregina.a";
  run_process({"mkdir", objects});
  process_options in_objects;
  // "ar x" writes the members into the current folder, and the later "ar rcs" finds them there by
  // their bare names.
  in_objects.cwd = objects;
  ASSERT_EQ(run_process({"ar", "x", archive}, in_objects).status, 0);
  std::vector<std::string> members = split_lines(run_process({"ar", "t", archive}).out);
  // With a single member the reversed order would be no change; members[0] below also needs the
  // list not to be empty.
  ASSERT_GT(members.size(), 1u);
  write_file(dir / "mark", "relinked with another archive\n");
  // Given one file and no output name, objcopy rewrites the object in place, so the archive made
  // next picks up the marked one.
  ASSERT_EQ(run_process({"objcopy", "--add-section", ".note.relinked=" + dir / "mark",
                         objects + "/" + members[0]})
                .status,
            0);
  // The "s" writes the symbol index that the linker searches. The members follow in reverse: a.o,
  // b.o goes in as b.o, a.o.
  std::vector<std::string> remake = {"ar", "rcs", dir / "libregina.a"};
  remake.insert(remake.end(), members.rbegin(), members.rend());
  ASSERT_EQ(run_process(remake, in_objects).status, 0);
  ASSERT_TRUE(read_file(dir / "libregina.a") != read_file(archive));
  ASSERT_EQ(run_process({"cp", dir / "libregina.a", archive}).status, 0);
  process_result r = run_process({kit + "/relink.sh"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The first test finds the two equal for these same options, so a difference here shows that the
  // second run replaced the executable and used the new archive.
  EXPECT_TRUE(read_file(s.relinked) != read_file(s.exe));
  r = run_process({s.relinked});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, program_says);
}

TEST(Ship, NoticesAreThoseOfThePartsInspectLists) {
  temp_dir dir;
  write_file(dir / "plain.rexx", "say 'plain'\n");
  write_file(dir / "key", "k3y-for-the-notices\n");
  // The first option of each case must be the one about the key, because the loop reads options[0]
  // to tell whether a key is used.
  struct {
    std::string name, program;
    std::vector<std::string> options;
    bool kit;  // an LGPL part linked in
  } cases[] = {
      {"shared", dir / "plain.rexx", {"--no-key"}, false},
      {"shared-key", dir / "plain.rexx", {"--key-file", dir / "key"}, false},
      {"shared-image", dir / "plain.rexx", {"--no-key", "--precompile"}, false},
      {"static", dir / "plain.rexx", {"--no-key", "--static"}, true},
      {"static-regutil",
       source,
       {"--no-key", "--static", "--routine-path", fixtures + "/ship/lib"},
       true},
  };
  for (const auto &c : cases) {
    std::string kit = dir / (c.name + ".ship");
    std::vector<std::string> cmd = {bindlet, "build", c.program, "-o", dir / c.name, "--ship", kit};
    cmd.insert(cmd.end(), c.options.begin(), c.options.end());
    process_result r = run_process(cmd);
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    std::vector<std::string> parts = inspected_parts(dir / c.name);
    EXPECT_EQ(listed_notices(kit), parts) << c.name;
    // Two empty lists would pass the comparison above; this makes sure that there was something to
    // compare.
    EXPECT_GE(parts.size(), 2u) << c.name;
    std::string notices = read_file(kit + "/NOTICES.txt");
    for (const std::string &part : parts) {
      std::string name = part.substr(0, part.rfind(", "));
      // The " (" after the name keeps a part from being matched by the heading of another whose
      // name merely begins with it.
      EXPECT_NE(notices.find("======== " + name + " ("), std::string::npos) << c.name << part;
    }
    // The Debian notices themselves, whole; libsodium's only with a key, which
    // alone links it.
    std::string doc = c.kit ? STANDALONE_TARGETS_DIR "/" BINDLET_HOST_ARCH "/sysroot/usr/share/doc"
                            : "/usr/share/doc";
    EXPECT_NE(notices.find(read_file(doc + "/zlib1g/copyright")), std::string::npos) << c.name;
    bool keyed = c.options[0] == "--key-file";
    EXPECT_EQ(notices.find(read_file(doc + "/libsodium23/copyright")) != std::string::npos, keyed)
        << c.name;
    // Every licence text that a notice names.
    std::set<std::string> named;
    static const std::string place = "/usr/share/common-licenses/";
    for (size_t at = notices.find(place); at != std::string::npos;
         at = notices.find(place, at + 1)) {
      // If the text ends within a name, end is npos and the length below is far too large, which
      // substr cuts at the end of the string.
      size_t end = notices.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.+-_", at + place.size());
      // A full stop may be part of a name or end the sentence, so only trailing ones are dropped:
      // "LGPL-2.1." becomes "LGPL-2.1". The bare folder name leaves an empty string, which is not
      // recorded.
      std::string licence = notices.substr(at + place.size(), end - at - place.size());
      while (!licence.empty() && licence.back() == '.') licence.pop_back();
      if (!licence.empty()) named.insert(licence);
    }
    // zlib's notice and the launcher's name none; libsodium's and the LGPL
    // parts' do.
    if (keyed || c.kit) {
      EXPECT_FALSE(named.empty()) << c.name;
    }
    for (const std::string &licence : named) {
      // The copy in the kit must match this machine's file byte for byte, for static builds too.
      EXPECT_EQ(read_file(kit + "/licences/" + licence), read_file(place + licence))
          << c.name << " " << licence;
    }
    EXPECT_EQ(file_exists(kit + "/relink.sh"), c.kit) << c.name;
    EXPECT_EQ(file_exists(kit + "/record.cc"), c.kit) << c.name;
    EXPECT_EQ(read_file(kit + "/README.txt").find("nothing needs relinking") != std::string::npos,
              !c.kit)
        << c.name;
  }
}

TEST(Ship, RefusesAFolderOfOtherFilesAndRenewsItsOwn) {
  temp_dir dir;
  write_file(dir / "p.rexx", "say 'p'\n");
  run_process({"mkdir", dir / "mine"});
  write_file(dir / "mine/notes.txt", "mine\n");
  write_file(dir / "file", "a file\n");
  struct {
    std::string folder, reason;
  } refused[] = {
      {dir / "mine",
       "holds files that bindlet did not write there: give --ship a new or empty folder"},
      {dir / "file", "exists and is not a folder"},
  };
  // These cases must run before the successful build below, which writes the same dir / "p" that
  // each of them expects to be absent.
  for (const auto &c : refused) {
    process_result r = run_process(
        {bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key", "--ship", c.folder});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "bindlet: error: cannot write '" + c.folder + "': " + c.reason + "\n");
    EXPECT_FALSE(file_exists(dir / "p"));
  }
  EXPECT_EQ(read_file(dir / "mine/notes.txt"), "mine\n");
  EXPECT_EQ(read_file(dir / "file"), "a file\n");
  // A folder that --ship wrote is emptied and written again.
  const std::vector<std::string> build = {bindlet,   "build",    dir / "p.rexx", "-o",
                                          dir / "p", "--no-key", "--ship",       dir / "kit"};
  ASSERT_EQ(run_process(build).status, 0);
  // A stray file added later must not make the folder count as someone else's: the second build
  // has to accept it and remove the file.
  write_file(dir / "kit/stale.txt", "from before\n");
  process_result r = run_process(build);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(file_exists(dir / "kit/stale.txt"));
  EXPECT_TRUE(file_exists(dir / "kit/NOTICES.txt"));
}

TEST(Ship, RelinkWithoutTheCompilerNamesItsPackage) {
  if (std::string(BINDLET_HOST_ARCH) != "amd64")
    GTEST_SKIP() << "the message names amd64's compiler";
  temp_dir dir;
  write_file(dir / "p.rexx", "say 'p'\n");
  process_result r = run_process({bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key",
                                  "--static", "--ship", dir / "kit"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A PATH with what the script needs besides the compiler.
  run_process({"mkdir", dir / "bin"});
  for (const char *tool : {"dirname", "mv"}) {
    // The tool and the folder are passed as $1 and $2, after "sh" as $0, so the paths need no
    // quoting inside the script text.
    run_process({"sh", "-c", "ln -s \"$(command -v $1)\" \"$2\"", "sh", tool, dir / "bin"});
  }
  process_options o;
  o.env = {"PATH=" + dir / "bin"};
  // The shell is given by its full path because the PATH set above holds only dirname and mv.
  r = run_process({"/bin/sh", dir / "kit/relink.sh"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "relink.sh: the compiler x86_64-linux-gnu-g++ is not installed: install the package g++ "
      "(apt-get install g++)\n");
  // The failed script must leave no executable behind in the kit.
  EXPECT_FALSE(file_exists(dir / "kit/p"));
}

}  // namespace
