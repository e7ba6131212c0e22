// What the end-to-end tests share: the build tree's bindlet, the fixture
// programs, the disclosure's banners, and packing programs with a bindlet
// command (the build tree's, an installed one, an unpacked package's).
#ifndef BINDLET_TESTS_PACKING_H
#define BINDLET_TESTS_PACKING_H

#include <map>
#include <string>
#include <vector>

#include "banners.h"
#include "common/text.h"
#include "process.h"

// The build tree's bindlet command, and the folder of the fixture programs.
inline const std::string bindlet = BINDLET_COMMAND;
inline const std::string fixtures = FIXTURES_DIR;

// The lines that a disclosure prints around each text, as the launcher has them.
inline const std::string banner_first = BINDLET_BANNER_FIRST;
inline const std::string banner_last = BINDLET_BANNER_LAST;

// What bindlet warns of a key file among the options (after --key-file)
// whose key has fewer than 12 characters: "" for a longer one, or none.
std::string short_key_warning(const std::vector<std::string> &options);

// Writes program to dir/name.rexx and runs `bindlet build` on it with the
// options, into dir/name; returns that path. Fails the test when bindlet fails
// or writes anything.
std::string pack_program(const std::string &bindlet, const temp_dir &dir,
                         const std::string &program, const std::string &name,
                         const std::vector<std::string> &options = {"--no-key"});

// Changes one character of the record's 6-bit program text in each of the
// executables, built from program_file: its first 16 characters, as
// `bindlet record` writes them, must occur exactly once in each (else the
// test fails).
void damage_record_text(const std::string &bindlet, const std::string &program_file,
                        const std::vector<std::string> &executables);

// Moves the executable exe into folders made under dir, nested so that its
// new path has exactly length characters (more than dir's path and 250),
// and returns that path.
std::string move_to_path_of_length(const std::string &exe, const temp_dir &dir, size_t length);

// The interpreter's command that runs a program file as an executable built
// with the options runs its program: "regina" for the shared build; for
// --static, the standalone interpreter's own, from the set-up of this
// machine's architecture in the tests' targets folder.
std::string interpreter_for(const std::vector<std::string> &options);

// The release that the interpreter's command names in its version ("3.6"),
// which it prints on standard output or standard error.
std::string release_of(const std::string &interpreter);

// How bindlet names the interpreter of a build with the options (build -v,
// a syntax check's refusal): the system's for a shared build, the set-up's
// for --static.
std::string interpreter_named(const std::vector<std::string> &options);

// The shared libraries that ldd lists for exe, by name ("libc.so.6"), with
// the path the loader finds ("" for the loader itself and the vDSO).
std::map<std::string, std::string> linked_libraries(const std::string &exe);

// When the tests run as root, makes argv run as the user nobody (setpriv),
// who can then enter dir, so that it runs as a user who cannot install
// packages. Returns "" when argv so runs, or is run by another user anyway;
// else why nobody cannot run bindlet or read record_header, for a skip.
std::string as_user_who_cannot_install(const std::string &bindlet, const std::string &record_header,
                                       const temp_dir &dir, std::vector<std::string> *argv);

// text with every duration that a set-up's stage ends its line with
// ("building the launcher library: 2.3 s") as "N s".
std::string without_durations(const std::string &text);

// A program packed with --ship, and its kit relinked elsewhere.
struct shipped {
  std::string exe;       // dir/name, as bindlet build wrote it
  std::string kit;       // dir/name.ship, as --ship wrote it
  std::string relinked;  // the executable that the kit's relink.sh wrote in a copy of the kit
};

// The options that pack tests/fixtures/ship/prog.rexx with its routine and data.
std::vector<std::string> ship_fixture_options();

// Builds the program file into dir/name with the options and --ship
// dir/name.ship, copies that folder to dir/name.copy and runs its relink.sh
// there, expecting both to succeed. relinked names the executable it wrote.
shipped ship_and_relink(const temp_dir &dir, const std::string &program_file,
                        const std::string &name, const std::vector<std::string> &options);

#endif
