// Installing Bindlet: a prefix made by `cmake --install`, the CMake package
// used by a consumer project, and the Debian package from `cpack -G DEB`. Each
// works without the source and build trees, which are hidden where the
// machine allows it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "hidden.h"
#include "packing.h"
#include "process.h"

namespace {

const std::string build_dir = BINDLET_BUILD_DIR;
const std::string source_dir = BINDLET_SOURCE_DIR;
const std::string cmake = CMAKE_COMMAND;
const std::string cpack = CPACK_COMMAND;

// Runs argv with the source and build trees hidden, and with them the given
// files; on a machine that cannot hide them, runs it as it is.
process_result run_alone(const std::vector<std::string> &argv,
                         const std::vector<std::string> &hidden_files = {}) {
  hidden_paths hide;
  hide.folders = {source_dir, build_dir};
  hide.files = hidden_files;
  process_result r;
  std::string why;
  if (!run_hidden(hide, argv, process_options(), &r, &why)) {
    static bool told = false;
    if (!told) fprintf(stderr, "note: the trees stay visible: %s\n", why.c_str());
    told = true;
    r = run_process(argv);
  }
  return r;
}

// A copy of this machine's standalone set-up, which the tests' targets
// folder holds in the build tree that the tests hide, in dir/targets: the
// prefix of every bindlet that this test runs from here on. Its launcher,
// built for the folder it was in, is built again there, from the same
// sources as the installed bindlet's; the rest is kept.
void use_a_copy_of_the_standalone_set_up(const temp_dir &dir) {
  const std::string from = STANDALONE_TARGETS_DIR "/" BINDLET_HOST_ARCH;
  ASSERT_EQ(run_process({"mkdir", "-p", dir / "targets"}).status, 0);
  ASSERT_EQ(run_process({"cp", "-a", from, dir / "targets/"}).status, 0);
  process_result r = run_process(
      {BINDLET_COMMAND, "target", "add", BINDLET_HOST_ARCH, "--prefix", dir / "targets"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(without_durations(r.err),
            "bindlet: " BINDLET_HOST_ARCH ": building the launcher library: N s\n");
  setenv("BINDLET_TARGET_PREFIX", (dir / "targets").c_str(), 1);
}

// The archives of this machine that a static build would otherwise take.
std::vector<std::string> system_archives() {
  std::vector<std::string> files;
  for (const char *path : {REGINA_STATIC_LIBRARY, SODIUM_STATIC_LIBRARY, ZLIB_STATIC_LIBRARY}) {
    for (const std::string &f : matching_files(path)) files.push_back(f);
  }
  return files;
}

// The shared libraries that the executable at path asks the loader for, in order.
std::string needed_libraries(const std::string &path) {
  process_result r = run_process({"readelf", "-d", path});
  std::string needed;
  for (const std::string &line : split_lines(r.out)) {
    if (line.find("(NEEDED)") != std::string::npos) needed += line.substr(line.find('[')) + "\n";
  }
  return needed;
}

// Which of a symbol table and debugging information the executable at path has.
std::string symbols_and_debug_information(const std::string &path) {
  std::string sections = run_process({"readelf", "-S", "-W", path}).out;
  std::string has;
  for (const char *name : {" .symtab ", " .debug_info "}) {
    if (sections.find(name) != std::string::npos) has += name;
  }
  return has;
}

void install_to(const std::string &prefix) {
  process_result r = run_process({cmake, "--install", build_dir, "--prefix", prefix});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// Builds the args fixture, copied beside exe, with bindlet (and the options)
// as exe in the conditions of run_alone, then checks what exe does.
// The options named in the first column of every table of options (a header
// "| option | meaning |") in README.md and docs/: "| `-o`, `--output OUTPUT` |"
// names -o and --output.
std::vector<std::string> documented_options() {
  std::vector<std::string> pages = {source_dir + "/README.md"};
  for (const auto &entry : std::filesystem::directory_iterator(source_dir + "/docs")) {
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  }
  std::vector<std::string> found;
  for (const std::string &page : pages) {
    bool in_table = false;
    for (const std::string &line : split_lines(read_file(page))) {
      if (line == "| option | meaning |") {
        in_table = true;
        continue;
      }
      if (!in_table || line.compare(0, 4, "|---") == 0) continue;
      if (line.compare(0, 2, "| ") != 0) {
        in_table = false;
        continue;
      }
      const std::string cell = line.substr(2, line.find(" |", 2) - 2);
      for (size_t at = cell.find('`'); at != std::string::npos;) {
        size_t end = cell.find('`', at + 1);
        if (end == std::string::npos) break;
        const std::string code = cell.substr(at + 1, end - at - 1);
        found.push_back(code.substr(0, code.find_first_of(" =")));
        at = cell.find('`', end + 1);
      }
    }
  }
  return found;
}

void build_and_run(const std::string &bindlet, const std::string &exe,
                   const std::vector<std::string> &options,
                   const std::vector<std::string> &hidden_files = {}) {
  write_file(exe + ".rexx", read_file(fixtures + "/args.rexx"));
  std::vector<std::string> cmd = {bindlet, "build", exe + ".rexx", "-o", exe};
  cmd.insert(cmd.end(), options.begin(), options.end());
  process_result r = run_alone(cmd, hidden_files);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = run_process({exe, "one", "two words"});
  EXPECT_EQ(r.out, "count 2\n1 [one]\n2 [two words]\n") << exe;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Install, PrefixAloneBuildsSharedAndStandaloneExecutables) {
  temp_dir dir;
  ASSERT_NO_FATAL_FAILURE(use_a_copy_of_the_standalone_set_up(dir));
  ASSERT_NO_FATAL_FAILURE(install_to(dir / "staged"));
  // The prefix works wherever it is moved to.
  ASSERT_EQ(run_process({"mkdir", dir / "moved"}).status, 0);
  ASSERT_EQ(run_process({"mv", dir / "staged", dir / "moved/prefix"}).status, 0);
  const std::string prefix = dir / "moved/prefix";
  for (const char *file :
       {"bin/bindlet", "lib/bindlet/libbindlet_launcher.a", "include/bindlet/record.h",
        "include/bindlet/bindlet.h", "share/man/man1/bindlet.1.gz", "share/doc/bindlet/copyright",
        "share/bindlet/launcher/bindlet.cc", "share/bindlet/launcher/record.h",
        "share/doc/bindlet/changelog.gz", "lib/cmake/Bindlet/BindletConfig.cmake",
        "lib/cmake/Bindlet/BindletConfigVersion.cmake", "lib/cmake/Bindlet/BindletTargets.cmake",
        "lib/cmake/Bindlet/Bindlet.cmake"}) {
    EXPECT_TRUE(file_exists(prefix + "/" + file)) << file;
  }
  // The completion scripts, as the installed bindlet writes them.
  EXPECT_EQ(read_file(prefix + "/share/bash-completion/completions/bindlet"),
            run_process({prefix + "/bin/bindlet", "completion", "bash"}).out);
  EXPECT_EQ(read_file(prefix + "/share/zsh/vendor-completions/_bindlet"),
            run_process({prefix + "/bin/bindlet", "completion", "zsh"}).out);
  EXPECT_NE(read_file(prefix + "/share/bash-completion/completions/bindlet")
                .find("\ncomplete -F _bindlet bindlet\n"),
            std::string::npos);
  const std::string man = run_process({"gzip", "-dc", prefix + "/share/man/man1/bindlet.1.gz"}).out;
  // Dated by the changelog's latest entry, which is this version's.
  const std::string changelog =
      run_process({"gzip", "-dc", prefix + "/share/doc/bindlet/changelog.gz"}).out;
  EXPECT_EQ(changelog.rfind("bindlet (" BINDLET_VERSION ") ", 0), 0u) << changelog;
  const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  size_t signed_at = changelog.find(">  ");
  ASSERT_NE(signed_at, std::string::npos) << changelog;
  const std::string day = changelog.substr(signed_at + 8, 2);
  const std::string month = changelog.substr(signed_at + 11, 3);
  const std::string year = changelog.substr(signed_at + 15, 4);
  int month_number = 0;
  while (month_number < 12 && month != months[month_number]) ++month_number;
  ASSERT_LT(month_number, 12) << changelog;
  char date[16];
  snprintf(date, sizeof date, "%s-%02d-%s", year.c_str(), month_number + 1, day.c_str());
  EXPECT_NE(
      man.find(std::string("\n.TH BINDLET 1 \"") + date + "\" \"Bindlet " BINDLET_VERSION "\""),
      std::string::npos)
      << date;
  // The copyright file carries LICENSE as its licence field.
  std::string licence_field;
  for (const std::string &line : split_lines(read_file(source_dir + "/LICENSE"))) {
    licence_field += line.empty() ? " .\n" : " " + line + "\n";
  }
  EXPECT_NE(read_file(prefix + "/share/doc/bindlet/copyright").find(licence_field),
            std::string::npos);
  // Every option that the help of a command lists has its place in the
  // manual page and in a table of options of the documentation, and every
  // option those tables name is one that the help lists.
  process_result help = run_process({prefix + "/bin/bindlet", "--help"});
  const std::string readme = read_file(source_dir + "/README.md");
  const std::vector<std::string> documented = documented_options();
  std::vector<std::string> options;
  for (const std::vector<std::string> &command :
       std::vector<std::vector<std::string>>{{},
                                             {"build"},
                                             {"run"},
                                             {"record"},
                                             {"target"},
                                             {"target", "add"},
                                             {"target", "list"},
                                             {"target", "remove"},
                                             {"inspect"},
                                             {"sign"},
                                             {"help"},
                                             {"completion"}}) {
    std::vector<std::string> argv = {prefix + "/bin/bindlet", "help"};
    argv.insert(argv.end(), command.begin(), command.end());
    process_result command_help = run_process(argv);
    EXPECT_EQ(command_help.status, 0) << argv.back();
    for (const std::string &line : split_lines(command_help.out)) {
      bool has_short = line.size() > 6 && line.compare(0, 3, "  -") == 0 && line[3] != '-' &&
                       line.compare(4, 2, ", ") == 0;
      if (line.compare(0, 4, "  --") != 0 && !has_short) continue;
      size_t at = line.find("--");
      options.push_back(line.substr(at, line.find(' ', at) - at));
      if (has_short) options.push_back(line.substr(2, 2));
    }
  }
  for (const char *expected :
       {"--static", "--verbose", "-v", "-o", "--target", "--target-prefix", "--prefix"}) {
    EXPECT_NE(std::find(options.begin(), options.end(), expected), options.end()) << help.out;
  }
  // So do the routines that build and record take after the program.
  EXPECT_NE(help.out.find("bindlet build PROGRAM [ROUTINE ...]"), std::string::npos);
  EXPECT_NE(man.find(".I PROGRAM\n.RI [ ROUTINE \" ...]\""), std::string::npos);
  EXPECT_NE(readme.find("`bindlet build PROGRAM [ROUTINE ...]"), std::string::npos);
  // The README shows the usage lines as --help prints them.
  const std::string usage = help.out.substr(0, help.out.find("\n\n") + 1);
  EXPECT_EQ(usage.compare(0, 7, "usage: "), 0) << help.out;
  EXPECT_NE(readme.find("```text\n" + usage + "```\n"), std::string::npos) << usage;
  for (const std::string &option : options) {
    std::string in_roff;
    for (char c : option) in_roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(man.find(in_roff), std::string::npos) << option;
    EXPECT_NE(std::find(documented.begin(), documented.end(), option), documented.end()) << option;
  }
  for (const std::string &option : documented) {
    EXPECT_NE(std::find(options.begin(), options.end(), option), options.end())
        << option << " is in a table of options but in no command's help";
  }

  const std::string bindlet = prefix + "/bin/bindlet";
  build_and_run(bindlet, dir / "shared", {"--no-key"});
  // The archives installed with the prefix, not the machine's, go into a static build.
  build_and_run(bindlet, dir / "standalone", {"--no-key", "--static"}, system_archives());
  process_result r = run_process({"ldd", dir / "standalone"});
  EXPECT_EQ(r.out.find("regina"), std::string::npos) << r.out;
}

// Fails the test when the file holds a path of the build tree, or of the
// source tree, which a sanitized build's diagnostics name its sources by.
void expect_no_tree_path(const std::string &file) {
  const std::string data = read_file(file);
  ASSERT_FALSE(data.empty()) << file;
  EXPECT_EQ(data.find(build_dir), std::string::npos) << file << " holds " << build_dir;
#ifndef BINDLET_SANITIZED_BUILD
  EXPECT_EQ(data.find(source_dir), std::string::npos) << file << " holds " << source_dir;
#endif
}

TEST(Install, InstalledBindletNeverLooksIntoTheBuildTree) {
  temp_dir dir;
  ASSERT_NO_FATAL_FAILURE(install_to(dir / "prefix"));
  const std::string bindlet = dir / "prefix/bin/bindlet";
  expect_no_tree_path(bindlet);
  // Without its launcher, it fails, naming where it looked, though the build
  // tree's launcher is there to be found.
  ASSERT_EQ(unlink((dir / "prefix/lib/bindlet/libbindlet_launcher.a").c_str()), 0);
  write_file(dir / "p.rexx", "say 'p'\n");
  process_result r = run_process({bindlet, "build", dir / "p.rexx", "-o", dir / "p", "--no-key"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "bindlet: error: cannot build '" + dir / "p" +
                       "': cannot find the launcher: looked for libbindlet_launcher.a in '" +
                       dir / "prefix/lib/bindlet" + "' and for record.h in '" +
                       dir / "prefix/include/bindlet" + "'\n");
  EXPECT_FALSE(file_exists(dir / "p"));
}

TEST(Install, CMakePackageBuildsTheProgramsOfAConsumerProject) {
  temp_dir dir;
  ASSERT_NO_FATAL_FAILURE(use_a_copy_of_the_standalone_set_up(dir));
  ASSERT_NO_FATAL_FAILURE(install_to(dir / "prefix"));
  const std::string src = dir / "src", bld = dir / "build";
  ASSERT_EQ(run_process({"cp", "-R", CONSUMER_DIR, src}).status, 0);
  write_file(src + "/greet.key", "a consumer key\n");

  process_result r =
      run_alone({cmake, "-S", src, "-B", bld, "-DCMAKE_PREFIX_PATH=" + dir / "prefix"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = run_alone({cmake, "--build", bld});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::string program = read_file(src + "/greet.rexx");
  struct {
    const char *target;
    std::vector<std::string> args;
    std::string out;
    int status;
  } runs[] = {
      {"greet", {"a", "b c"}, "hello 2 [a]\n2 [b c]\n", 2},
      {"greet_static", {"x"}, "hello 1 [x]\n", 1},
      {"greet_keyed", {}, "hello 0 []\n", 0},
      {"greet_keyed", {"--key=a consumer key"}, banner_first + program + banner_last, 0},
      {"greet_written", {"w"}, "hello 1 [w]\n", 1},
      {"greet_command", {"a", "b c"}, "hello 1 [a b c]\n", 1},
      {"greet_command", {}, "hello 0 []\n", 0},
      {"greet_subroutine", {"a", "b c"}, "hello 2 [a]\n2 [b c]\n", 2},
      {"greet_precompiled", {"a", "b c"}, "hello 2 [a]\n2 [b c]\n", 2},
      {"greet_precompiled_static", {"x"}, "hello 1 [x]\n", 1},
      {"shout", {"hey"}, "HEY!\n", 0},
      {"shout_static", {"hey"}, "HEY!\n", 0},
      {"shout_found", {"hey"}, "HEY!\n", 0},
      {"words", {}, "hello\nworld\ndeeper\n", 0},
      {"words_static", {}, "hello\nworld\ndeeper\n", 0},
      {"words_shipped", {}, "hello\nworld\ndeeper\n", 0},
  };
  for (const auto &run : runs) {
    std::vector<std::string> argv = {bld + "/" + run.target};
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    r = run_process(argv);
    EXPECT_EQ(r.out, run.out) << run.target;
    EXPECT_EQ(r.err, "") << run.target;
    EXPECT_EQ(r.status, run.status) << run.target;
  }
  EXPECT_NE(read_file(bld + "/greet.record.cc").find("ProgramName = \"greeter\";"),
            std::string::npos);
  r = run_process({"ldd", bld + "/greet_static"});
  EXPECT_EQ(r.out.find("regina"), std::string::npos) << r.out;
  // The installed bindlet reads what the targets hold, as linked by the project.
  const std::pair<const char *, const char *> inspected[] = {
      {"greet", "link       shared\n"},
      {"greet", "image      none\n"},
      {"greet_static", "link       static\n"},
      {"shout_found", "routine    LOUD from Loud.rexx, "},
      {"words", "data       words/more/extra.txt, 7 bytes, "},
      {"greet_precompiled", "image      tokenized, "},
      {"greet_precompiled_static", "image      tokenized, "}};
  for (const auto &in : inspected) {
    r = run_process({dir / "prefix/bin/bindlet", "inspect", bld + "/" + in.first});
    EXPECT_EQ(r.status, 0) << in.first << ": " << r.err;
    EXPECT_NE(r.out.find(in.second), std::string::npos) << in.first << ":\n" << r.out;
  }
  // SHIP's kit relinks, in another folder, what CMake linked, and its notices
  // are those of the parts the executable names.
  ASSERT_EQ(run_process({"cp", "-R", bld + "/words-ship", dir / "kit"}).status, 0);
  r = run_process({dir / "kit/relink.sh"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir / "kit/words_shipped") == read_file(bld + "/words_shipped"));
  r = run_process({dir / "prefix/bin/bindlet", "inspect", bld + "/words_shipped"});
  std::string listed;
  for (const std::string &line : split_lines(r.out)) {
    if (line.compare(0, 11, "part       ") == 0) {
      std::string part = line.substr(11);
      listed += "- " + part.replace(part.rfind(", "), 2, ": ") + "\n";
    }
  }
  EXPECT_NE(listed, "");
  EXPECT_NE(read_file(dir / "kit/NOTICES.txt").find(listed), std::string::npos) << listed;
  // They start from their images: with the record's text damaged, only a
  // start from the image runs.
  for (const char *target : {"greet_precompiled", "greet_precompiled_static"}) {
    const std::string copy = dir / (std::string("damaged_") + target);
    ASSERT_EQ(run_process({"cp", bld + "/" + target, copy}).status, 0);
    damage_record_text(dir / "prefix/bin/bindlet", src + "/greet.rexx", {copy});
    if (HasFatalFailure()) return;
    r = run_process({copy, "x"});
    EXPECT_EQ(r.out, "hello 1 [x]\n") << target;
    EXPECT_EQ(r.status, 1) << target;
  }
  // The targets link what `bindlet build` links, with --static as STATIC: Regina
  // shared or not, libsodium and zlib always from their archives.
  struct {
    const char *target;
    std::vector<std::string> options;
  } same_links[] = {{"greet", {}}, {"greet_static", {"--static"}}, {"greet_debug", {"--debug"}}};
  for (const auto &same : same_links) {
    const std::string exe = dir / (std::string("built_") + same.target);
    std::vector<std::string> cmd = {
        dir / "prefix/bin/bindlet", "build", src + "/greet.rexx", "-o", exe, "--no-key"};
    cmd.insert(cmd.end(), same.options.begin(), same.options.end());
    r = run_alone(cmd);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string needed = needed_libraries(bld + "/" + same.target);
    EXPECT_EQ(needed, needed_libraries(exe)) << same.target;
    EXPECT_EQ(symbols_and_debug_information(bld + "/" + same.target),
              symbols_and_debug_information(exe))
        << same.target;
    EXPECT_EQ(needed.find("libsodium"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libz"), std::string::npos) << needed;
  }
  EXPECT_NE(needed_libraries(bld + "/greet").find("[libregina.so"), std::string::npos);
  EXPECT_EQ(symbols_and_debug_information(bld + "/greet"), "");
  EXPECT_EQ(symbols_and_debug_information(bld + "/greet_debug"), " .symtab  .debug_info ");
  // NO_CHECK packs a program with a syntax error, which then fails where it runs.
  r = run_process({bld + "/unchecked"});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error from Rexx interpreter"), std::string::npos) << r.err;
  // The interpreter's status for the error, as `regina FILE` gives it.
  EXPECT_EQ(r.status, run_process({"regina", src + "/unclosed.rexx"}).status);
  EXPECT_GT(r.status, 1);

  // Editing the program rebuilds every executable made from it.
  std::string edited = program;
  edited.replace(edited.find("'hello'"), 7, "'goodbye'");
  write_file(src + "/greet.rexx", edited);
  r = run_alone({cmake, "--build", bld});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char *target :
       {"greet", "greet_static", "greet_keyed", "greet_written", "greet_command"}) {
    r = run_process({bld + "/" + target, "y"});
    EXPECT_EQ(r.out, "goodbye 1 [y]\n") << target;
  }
  // So does editing a routine.
  std::string routine = read_file(src + "/lib/Loud.rexx");
  routine.replace(routine.find("'!'"), 3, "'?'");
  write_file(src + "/lib/Loud.rexx", routine);
  r = run_alone({cmake, "--build", bld});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char *target : {"shout", "shout_static", "shout_found"}) {
    r = run_process({bld + "/" + target, "hey"});
    EXPECT_EQ(r.out, "HEY?\n") << target;
  }
  // A routine added to a ROUTINE_PATH folder that comes first is found
  // instead, and editing it, once added, rebuilds too.
  write_file(src + "/more/LOUD.rexx", "return arg(1) 'from more'\n");
  r = run_alone({cmake, "--build", bld});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(run_process({bld + "/shout_found", "hey"}).out, "hey from more\n");
  EXPECT_EQ(run_process({bld + "/shout", "hey"}).out, "HEY?\n");
  write_file(src + "/more/LOUD.rexx", "return arg(1) 'edited'\n");
  r = run_alone({cmake, "--build", bld});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(run_process({bld + "/shout_found", "hey"}).out, "hey edited\n");
  // Removed, the one in lib/ answers again.
  ASSERT_EQ(unlink((src + "/more/LOUD.rexx").c_str()), 0);
  r = run_alone({cmake, "--build", bld});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(run_process({bld + "/shout_found", "hey"}).out, "HEY?\n");
  // With nothing changed, nothing is packed again.
  r = run_alone({cmake, "--build", bld});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Packing the REXX program"), std::string::npos) << r.out;
  // An upgrade of bindlet packs every program again, though the package
  // gives the new command a date older than the last build.
  const std::string command = dir / "prefix/bin/bindlet";
  std::string upgraded = read_file(command);
  upgraded += std::string(16, '\0');
  write_file(command, upgraded);
  ASSERT_EQ(run_process({"touch", "-d", "2001-01-01", command}).status, 0);
  r = run_alone({cmake, "--build", bld});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Packing the REXX program greet.rexx"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Packing the REXX program shout.rexx"), std::string::npos) << r.out;
}

// Projects that bindlet_add_executable must refuse when they are configured,
// with a message that names the target and the argument or file at fault, or
// what to enable.
TEST(Install, CMakePackageRefusesMissingFilesAndProjectsWithoutCxx) {
  temp_dir dir;
  ASSERT_NO_FATAL_FAILURE(install_to(dir / "prefix"));
  const std::string cxx_project =
      "cmake_minimum_required(VERSION 3.18)\n"
      "project(refused LANGUAGES CXX)\n"
      "find_package(Bindlet REQUIRED)\n";
  struct {
    const char *name;
    std::string lists;
    std::string message;  // what the configuration must print, paths under the project
  } cases[] = {
      {"missing_program", cxx_project + "bindlet_add_executable(p PROGRAM gone.rexx NO_KEY)\n",
       "bindlet_add_executable(p): the program '@/gone.rexx' does not exist"},
      {"program_is_a_folder", cxx_project + "bindlet_add_executable(p PROGRAM sub/.. NO_KEY)\n",
       "bindlet_add_executable(p): the program '@' is a directory"},
      {"missing_routine",
       cxx_project + "bindlet_add_executable(p PROGRAM p.rexx ROUTINES lib/Gone.rexx NO_KEY)\n",
       "bindlet_add_executable(p): the routine '@/lib/Gone.rexx' does not exist"},
      {"missing_routine_folder",
       cxx_project + "bindlet_add_executable(p PROGRAM p.rexx ROUTINE_PATH sub gone NO_KEY)\n",
       "bindlet_add_executable(p): the routine folder '@/gone' does not exist"},
      {"routine_folder_is_a_file",
       cxx_project + "bindlet_add_executable(p PROGRAM p.rexx ROUTINE_PATH sub:p.rexx NO_KEY)\n",
       "bindlet_add_executable(p): the routine folder '@/p.rexx' is not a directory"},
      {"missing_key_file",
       cxx_project + "bindlet_add_executable(p PROGRAM p.rexx KEY_FILE keys/p.key)\n",
       "bindlet_add_executable(p): the key file '@/keys/p.key' does not exist"},
      {"unknown_call_type",
       cxx_project + "bindlet_add_executable(p PROGRAM p.rexx NO_KEY CALL_TYPE function)\n",
       "bindlet_add_executable(p): CALL_TYPE is command or subroutine, not 'function'"},
      // Every message names the target; an unknown argument is named, also
      // where it would be taken for a routine.
      // What was meant, when an argument is another's letters or begins only it.
      {"unknown_argument", cxx_project + "bindlet_add_executable(p PROGRAM p.rexx NOKEY)\n",
       "bindlet_add_executable(p): unknown argument NOKEY; did you mean NO_KEY? It takes PROGRAM, "
       "NAME, KEY_FILE, CALL_TYPE, SHIP, ROUTINES, ROUTINE_PATH, DATA, NO_KEY, STATIC, "
       "NO_CHECK, DEBUG, PRECOMPILE, VERSION_INFO, DESCRIPTION, COMPANY, COPYRIGHT, ICON, "
       "WINDOWS_SUBSYSTEM, SIGN_CERT, SIGN_KEY, SIGN_PASSWORD_FILE, SIGN_PASSWORD_ENV, "
       "TIMESTAMP_URL"},
      {"argument_cut_short",
       cxx_project + "bindlet_add_executable(p PROGRAM p.rexx NO_KEY PRECOMP)\n",
       "bindlet_add_executable(p): unknown argument PRECOMP; did you mean PRECOMPILE? It takes"},
      {"argument_in_lower_case", cxx_project + "bindlet_add_executable(p PROGRAM p.rexx no_key)\n",
       "bindlet_add_executable(p): unknown argument no_key; did you mean NO_KEY? It takes"},
      {"argument_far_from_all",
       cxx_project + "bindlet_add_executable(p PROGRAM p.rexx NO_KEY SHARED)\n",
       "bindlet_add_executable(p): unknown argument SHARED: it takes PROGRAM,"},
      {"unknown_arguments",
       cxx_project + "bindlet_add_executable(p PROGRAM p.rexx NO_KEY SHARED FAST)\n",
       "bindlet_add_executable(p): unknown arguments SHARED FAST: it takes PROGRAM,"},
      {"unknown_argument_after_routines",
       cxx_project + "bindlet_add_executable(p PROGRAM p.rexx ROUTINES sub/../p.rexx NOKEY)\n",
       "bindlet_add_executable(p): unknown argument NOKEY (after ROUTINES, where it names no "
       "file); did you mean NO_KEY? It takes PROGRAM,"},
      {"unknown_argument_after_routine_path",
       cxx_project + "bindlet_add_executable(p PROGRAM p.rexx ROUTINE_PATH sub STATC NO_KEY)\n",
       "bindlet_add_executable(p): unknown argument STATC (after ROUTINE_PATH, where it names no "
       "file): it takes PROGRAM,"},
      {"no_program", cxx_project + "bindlet_add_executable(p NO_KEY)\n",
       "bindlet_add_executable(p): give the program with PROGRAM file.rexx"},
      {"no_key", cxx_project + "bindlet_add_executable(p PROGRAM p.rexx)\n",
       "bindlet_add_executable(p): give the disclosure key with KEY_FILE file, or NO_KEY for none"},
      {"key_and_no_key",
       cxx_project + "bindlet_add_executable(p PROGRAM p.rexx NO_KEY KEY_FILE p.rexx)\n",
       "bindlet_add_executable(p): KEY_FILE and NO_KEY exclude each other"},
      {"c_only_project",
       "cmake_minimum_required(VERSION 3.18)\nproject(refused LANGUAGES C)\n"
       "find_package(Bindlet REQUIRED)\nbindlet_add_executable(p PROGRAM p.rexx NO_KEY)\n",
       "bindlet_add_executable(p): enable CXX in the project"},
  };
  for (const auto &c : cases) {
    const std::string src = dir / c.name;
    ASSERT_EQ(run_process({"mkdir", "-p", src + "/sub"}).status, 0);
    write_file(src + "/p.rexx", "say 'p'\n");
    write_file(src + "/CMakeLists.txt", c.lists);
    process_result r = run_alone({cmake, "-S", src, "-B", dir / (std::string(c.name) + ".build"),
                                  "-DCMAKE_PREFIX_PATH=" + dir / "prefix"});
    EXPECT_NE(r.status, 0) << c.name;
    std::string message = c.message;
    if (message.find('@') != std::string::npos) message.replace(message.find('@'), 1, src);
    // CMake wraps long messages: compare with the line breaks and indents undone.
    std::string err;
    for (const std::string &line : split_lines(r.err)) {
      size_t text = line.find_first_not_of(' ');
      if (text != std::string::npos) err += (err.empty() ? "" : " ") + line.substr(text);
    }
    EXPECT_NE(err.find(message), std::string::npos) << c.name << ":\n" << r.err;
  }
}

// bindlet's warnings in a CMake build name the function's arguments, not
// the command line's options.
TEST(Install, CMakeBuildWarnsOfTheCallTypeInTheFunctionsTerms) {
  temp_dir dir;
  ASSERT_NO_FATAL_FAILURE(install_to(dir / "prefix"));
  const std::string src = dir / "src", bld = dir / "build";
  ASSERT_EQ(run_process({"mkdir", "-p", src}).status, 0);
  write_file(src + "/add.rexx", "parse arg a b\nsay a\n");
  write_file(src + "/CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.18)\n"
             "project(warned LANGUAGES CXX)\n"
             "find_package(Bindlet REQUIRED)\n"
             "bindlet_add_executable(add PROGRAM add.rexx NO_KEY)\n");
  process_result r =
      run_alone({cmake, "-S", src, "-B", bld, "-DCMAKE_PREFIX_PATH=" + dir / "prefix"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = run_alone({cmake, "--build", bld});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string warning =
      "bindlet: warning: the program '" + src +
      "/add.rexx' reads its arguments as one string (line 1); run with several arguments it gets "
      "only the first: give bindlet_add_executable(add) CALL_TYPE command to run it as the "
      "interpreter runs the file, or CALL_TYPE subroutine to keep this\n";
  EXPECT_NE((r.out + r.err).find(warning), std::string::npos) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("--call-type"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(run_process({bld + "/add", "2", "3"}).out, "2\n");
}

// The package as Debian's checker sees it: no error, whatever else it says.
void expect_no_lintian_error(const std::string &deb) {
#ifdef LINTIAN_COMMAND
  process_result r = run_process({LINTIAN_COMMAND, deb});
  std::string errors;
  for (const std::string &line : split_lines(r.out + r.err)) {
    if (line.compare(0, 3, "E: ") == 0) errors += line + "\n";
  }
  EXPECT_EQ(errors, "") << r.out << r.err;
  // Its own failure (not a finding about the package) must not pass unseen.
  EXPECT_TRUE(r.status == 0 || !errors.empty()) << r.status << "\n" << r.out << r.err;
#else
  fprintf(stderr, "note: lintian not found: '%s' is not checked\n", deb.c_str());
#endif
}

TEST(Install, DebianPackageDeclaresItsDependenciesAndWorksUnpacked) {
  temp_dir dir;
  ASSERT_NO_FATAL_FAILURE(use_a_copy_of_the_standalone_set_up(dir));
  process_result r = run_process(
      {cpack, "-G", "DEB", "-B", dir / "pkg", "--config", build_dir + "/CPackConfig.cmake"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> debs = matching_files(dir / "pkg/*.deb");
  ASSERT_EQ(debs.size(), 1u);
  const std::string deb = debs[0];
  expect_no_lintian_error(deb);

  r = run_process({"dpkg-deb", "-f", deb, "Package", "Depends"});
  EXPECT_EQ(r.out,
            "Package: bindlet\n"
            "Depends: libc6, libstdc++6, libregina3, libregina3-dev, libsodium23, libsodium-dev, "
            "zlib1g, zlib1g-dev, liblz4-1, liblz4-dev, g++ | c++-compiler\n");
  // Without bash-completion the completion script it installs does nothing;
  // without make, patch and xz-utils no standalone interpreter is built.
  r = run_process({"dpkg-deb", "-f", deb, "Recommends", "Suggests"});
  EXPECT_EQ(r.out,
            "Recommends: bash-completion, make, patch, xz-utils\nSuggests: qemu-user-static, "
            "osslsigncode\n");
  r = run_process({"dpkg-deb", "-c", deb});
  for (const char *file :
       {"./usr/bin/bindlet", "./usr/lib/bindlet/libbindlet_launcher.a",
        "./usr/include/bindlet/record.h", "./usr/share/man/man1/bindlet.1.gz",
        "./usr/share/doc/bindlet/copyright", "./usr/share/doc/bindlet/changelog.gz",
        "./usr/lib/cmake/Bindlet/BindletConfig.cmake", "./usr/share/bindlet/launcher/bindlet.cc",
        "./usr/share/bash-completion/completions/bindlet",
        "./usr/share/zsh/vendor-completions/_bindlet"}) {
    EXPECT_NE(r.out.find(std::string(file) + "\n"), std::string::npos) << file;
  }
  // The distribution's packages, which it depends on, provide the archives.
  EXPECT_EQ(r.out.find("libregina.a"), std::string::npos) << r.out;

  const std::string root = dir / "root";
  r = run_process({"dpkg-deb", "-x", deb, root});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bindlet = root + "/usr/bin/bindlet";
  expect_no_tree_path(bindlet);
  build_and_run(bindlet, dir / "shared", {"--no-key"});
  build_and_run(bindlet, dir / "standalone", {"--no-key", "--static"});
}

}  // namespace
