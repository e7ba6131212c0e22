// bindlet's command line as a user meets it: the help of each command, a
// wrong command line told in one line with what was meant, and the shell
// completion scripts run in real shells.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "packing.h"
#include "process.h"

namespace {

process_result run_bindlet(const std::vector<std::string> &args,
                           const process_options &o = process_options()) {
  std::vector<std::string> argv = {bindlet};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, o);
}

// The options that a help lists: the first word of each line in its options.
std::vector<std::string> options_listed(const std::string &help) {
  std::vector<std::string> options;
  bool in_options = false;
  for (const std::string &line : split_lines(help)) {
    if (line == "options:") in_options = true;
    if (line.empty()) in_options = false;
    if (!in_options || line.compare(0, 3, "  -") != 0) continue;
    options.push_back(line.substr(2, line.find_first_of(" ,", 2) - 2));
  }
  return options;
}

TEST(Help, EachCommandShowsItsOwnUsageAndOptions) {
  const process_result overview = run_bindlet({"--help"});
  ASSERT_EQ(overview.status, 0);
  EXPECT_EQ(overview.err, "");
  struct {
    std::vector<std::string> command;
    std::string usage;                 // the help's first line
    std::vector<std::string> options;  // the first name of each option listed, in order
  } cases[] = {
      {{"build"},
       "usage: bindlet build PROGRAM [ROUTINE ...] [--routine-path DIR ...] [-o OUTPUT]",
       {"--routine-path",
        "-o",
        "--data",
        "--name",
        "--key-file",
        "--no-key",
        "--call-type",
        "--static",
        "--precompile",
        "--no-check",
        "--target",
        "--target-prefix",
        "-v",
        "--debug",
        "--ship",
        "--version-info",
        "--description",
        "--company",
        "--copyright",
        "--icon",
        "--windows-subsystem",
        "--sign-cert",
        "--sign-key",
        "--sign-password-file",
        "--sign-password-env",
        "--timestamp-url",
        "-h"}},
      // record takes no --debug, and --static only with --precompile.
      {{"record"},
       "usage: bindlet record PROGRAM [ROUTINE ...] [--routine-path DIR ...] -o FILE",
       {"--routine-path",
        "-o",
        "--data",
        "--name",
        "--key-file",
        "--no-key",
        "--call-type",
        "--static",
        "--precompile",
        "--no-check",
        "--target",
        "--target-prefix",
        "-v",
        "--resource-script",
        "--version-info",
        "--description",
        "--company",
        "--copyright",
        "--icon",
        "-h"}},
      // run takes no file of its own, no name and no key.
      {{"run"},
       "usage: bindlet run PROGRAM [ROUTINE ...] [--routine-path DIR ...]",
       {"--routine-path", "--data", "--call-type", "--static", "--precompile", "--no-check",
        "--target", "--target-prefix", "-v", "-h"}},
      {{"target"}, "usage: bindlet target add ARCH [--from DIR] [--prefix DIR] [-v]", {"-h"}},
      {{"target", "add"},
       "usage: bindlet target add ARCH [--from DIR] [--prefix DIR] [-v]",
       {"--from", "--prefix", "-v", "-h"}},
      {{"target", "fetch"}, "usage: bindlet target fetch ARCH -o DIR [-v]", {"-o", "-v", "-h"}},
      {{"target", "remove"},
       "usage: bindlet target remove (ARCH | --all) [--prefix DIR]",
       {"--all", "--prefix", "-h"}},
      {{"target", "list"}, "usage: bindlet target list [--prefix DIR]", {"--prefix", "-h"}},
      {{"inspect"}, "usage: bindlet inspect EXECUTABLE [--json]", {"--json", "-h"}},
      {{"sign"},
       "usage: bindlet sign EXECUTABLE --sign-cert FILE [--sign-key FILE]",
       {"--sign-cert", "--sign-key", "--sign-password-file", "--sign-password-env",
        "--timestamp-url", "-h"}},
      {{"help"}, "usage: bindlet help [COMMAND]", {"-h"}},
      {{"completion"}, "usage: bindlet completion SHELL", {"-h"}},
  };
  for (const auto &c : cases) {
    std::string name;
    for (const std::string &w : c.command) name += " " + w;
    std::vector<std::string> help_command = {"help"};
    help_command.insert(help_command.end(), c.command.begin(), c.command.end());
    const process_result help = run_bindlet(help_command);
    EXPECT_EQ(help.status, 0) << name;
    EXPECT_EQ(help.err, "") << name;
    EXPECT_EQ(help.out.substr(0, help.out.find('\n')), c.usage) << name;
    EXPECT_EQ(options_listed(help.out), c.options) << name << "\n" << help.out;
    EXPECT_NE(help.out, overview.out) << name;
    EXPECT_EQ(help.out.find("exit status:"), std::string::npos) << name;
    // --help and -h after the command, also among its operands and other
    // options, print the same.
    std::vector<std::vector<std::string>> forms = {
        {"--help"}, {"-h"}, {"x.rexx", "-o", "x", "--help"}};
    for (const std::vector<std::string> &form : forms) {
      if (c.command[0] == "help" && form.size() > 1) continue;
      std::vector<std::string> args = c.command;
      args.insert(args.end(), form.begin(), form.end());
      const process_result r = run_bindlet(args);
      EXPECT_EQ(r.status, 0) << name << " " << form[0];
      EXPECT_EQ(r.out, help.out) << name << " " << form.back();
    }
  }
  // The overview: every command's usage, the commands, bindlet's own options
  // and the exit statuses; bindlet help without a command is the same.
  EXPECT_EQ(run_bindlet({"help"}).out, overview.out);
  EXPECT_EQ(run_bindlet({"-h"}).out, overview.out);
  EXPECT_EQ(options_listed(overview.out), (std::vector<std::string>{"-h", "--version"}));
  for (const char *line :
       {"\n       bindlet record PROGRAM [ROUTINE ...] [--routine-path DIR ...] -o FILE\n",
        "\n       bindlet target list [--prefix DIR]\n", "\n       bindlet help [COMMAND]\n",
        "\n  target add ", "\n  help ", "\nexit status:\n  0  done\n"}) {
    EXPECT_NE(overview.out.find(line), std::string::npos) << line << "\n" << overview.out;
  }
  // The completion command is listed, with its usage.
  EXPECT_NE(overview.out.find("\n       bindlet completion SHELL\n"), std::string::npos);
  EXPECT_NE(overview.out.find("\n  completion "), std::string::npos);
  // No line of any help is wider than 79 columns.
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"--help"}, {"help", "build"}, {"help", "record"}, {"help", "target", "add"}}) {
    for (const std::string &line : split_lines(run_bindlet(args).out)) {
      EXPECT_LE(line.size(), 79u) << line;
    }
  }
}

TEST(UsageErrors, AreOneLineNamingTheHelpAndWhatWasMeant) {
  temp_dir dir;
  write_file(dir / "ok.rexx", "say 'ok'\n");
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"build", dir / "ok.rexx", "--nokey"},
       "bindlet: error: unknown option '--nokey'; did you mean '--no-key'? (bindlet build --help)"},
      {{"build", dir / "ok.rexx", "--no-key", "--outptu", dir / "out"},
       "bindlet: error: unknown option '--outptu'; did you mean '--output'? (bindlet build "
       "--help)"},
      {{"build", dir / "ok.rexx", "--no-key", "--target-p=x"},
       "bindlet: error: unknown option '--target-p'; did you mean '--target-prefix'? "
       "(bindlet build --help)"},
      // Another command's option, by the words its name shares.
      {{"build", dir / "ok.rexx", "--no-key", "--prefix", dir.path},
       "bindlet: error: unknown option '--prefix'; did you mean '--target-prefix'? (bindlet "
       "build --help)"},
      {{"target", "add", "arm64", "--target-prefix", dir.path},
       "bindlet: error: unknown option '--target-prefix'; did you mean '--prefix'? (bindlet "
       "target add --help)"},
      // An architecture cut short or misspelt.
      {{"build", dir / "ok.rexx", "--no-key", "--target", "amd"},
       "bindlet: error: unknown architecture 'amd'; did you mean 'amd64'? --target takes one of "
       "amd64, arm64, armel, armhf, i386, mips64el, mipsel, ppc64el, s390x, windows-x64 (bindlet "
       "build --help)"},
      {{"record", dir / "ok.rexx", "--no-key", "-o", "-", "--target", "s390"},
       "bindlet: error: unknown architecture 's390'; did you mean 's390x'? --target takes one of "
       "amd64, arm64, armel, armhf, i386, mips64el, mipsel, ppc64el, s390x, windows-x64 (bindlet "
       "record --help)"},
      {{"target", "add", "armfh"},
       "bindlet: error: unknown architecture 'armfh'; did you mean 'armhf'? bindlet knows amd64, "
       "arm64, armel, armhf, i386, mips64el, mipsel, ppc64el, s390x, windows-x64 (bindlet target "
       "add --help)"},
      // Nothing near: no suggestion.
      {{"build", dir / "ok.rexx", "--no-key", "--fast"},
       "bindlet: error: unknown option '--fast' (bindlet build --help)"},
      // An option of build only is no option of record.
      {{"record", dir / "ok.rexx", "--no-key", "-o", "-", "--debug"},
       "bindlet: error: unknown option '--debug' (bindlet record --help)"},
      {{"--verison"},
       "bindlet: error: unknown option '--verison'; did you mean '--version'? "
       "(bindlet --help)"},
      {{"biuld", dir / "ok.rexx"},
       "bindlet: error: unknown command 'biuld'; did you mean 'build'? (bindlet --help)"},
      {{"pack"}, "bindlet: error: unknown command 'pack' (bindlet --help)"},
      {{"target", "lst"},
       "bindlet: error: unknown command 'target lst'; did you mean 'target list'? "
       "(bindlet target --help)"},
      {{"target", "--prefx", "x"},
       "bindlet: error: unknown option '--prefx' (bindlet target --help)"},
      {{"target", "add", "arm64", "--prefx", "x"},
       "bindlet: error: unknown option '--prefx'; did you mean '--prefix'? "
       "(bindlet target add --help)"},
      {{"help", "recrod"},
       "bindlet: error: unknown command 'recrod'; did you mean 'record'? (bindlet --help)"},
      {{"help", "target", "rm"},
       "bindlet: error: unknown command 'target rm' (bindlet target --help)"},
      {{"record", dir / "ok.rexx", "--no-key"},
       "bindlet: error: no output given (-o FILE) (bindlet record --help)"},
      {{"completion", "fish"},
       "bindlet: error: no completion for the shell 'fish': bash or zsh (bindlet completion "
       "--help)"},
  };
  for (const auto &c : cases) {
    process_result r = run_bindlet(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(file_exists(dir / "out"));
  EXPECT_FALSE(file_exists(dir / "ok"));
}

// A word that names a command is an operand after the command: a routine
// file may be called target or help.
TEST(UsageErrors, CommandNamesAfterTheCommandAreOperands) {
  temp_dir dir;
  write_file(dir / "main.rexx", "call target\ncall help\n");
  write_file(dir / "target", "say 'target'\nreturn\n");
  write_file(dir / "help", "say 'help'\nreturn\n");
  process_options o;
  o.cwd = dir.path;
  process_result r = run_bindlet({"build", "main.rexx", "target", "help", "--no-key"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(run_process({dir / "main"}).out, "target\nhelp\n");
}

// ---- Completion --------------------------------------------------------------

struct completion_case {
  std::vector<std::string> words;  // after "bindlet", the last being completed
  std::vector<std::string> offered;
};

// A folder to complete in: a program, a folder of routines, another file,
// and a folder of targets with arm64 set up.
struct completion_dir {
  temp_dir dir;
  completion_dir() {
    write_file(dir / "prog.rexx", "say 'p'\n");
    write_file(dir / "notes.txt", "");
    mkdir((dir / "lib").c_str(), 0755);
    write_file(dir / "lib/util.rexx", "return 1\n");
    // As target list sees a target set up.
    run_process({"mkdir", "-p", dir / "targets/arm64/sysroot", dir / "targets/arm64/lib"});
    write_file(dir / "targets/arm64/sysroot/.bindlet-packages", "");
    write_file(dir / "targets/arm64/lib/.bindlet-launcher", "");
    write_file(dir / "targets/arm64/lib/libbindlet_launcher.a", "");
    write_file(dir / "targets/arm64/toolchain.cmake", "");
  }
};

const completion_case completion_cases[] = {
    {{""}, {"build", "completion", "help", "inspect", "record", "run", "ship", "sign", "target"}},
    {{"c"}, {"completion"}},
    {{"completion", ""}, {"bash", "zsh"}},
    {{"ta"}, {"target"}},
    {{"-"}, {"--help", "--version", "-h"}},
    {{"build", "--no"}, {"--no-check", "--no-key"}},
    {{"build", "--ta"}, {"--target", "--target-prefix"}},
    {{"record", "--st"}, {"--static"}},
    {{"record", "--deb"}, {}},
    {{"record", "--"}, {"--call-type",  "--company",         "--copyright",
                        "--data",       "--description",     "--help",
                        "--icon",       "--key-file",        "--name",
                        "--no-check",   "--no-key",          "--output",
                        "--precompile", "--resource-script", "--routine-path",
                        "--static",     "--target",          "--target-prefix",
                        "--verbose",    "--version-info"}},
    {{"build", "--windows-subsystem", ""}, {"console", "windows"}},
    {{"build", "--icon", "n"}, {"notes.txt"}},
    {{"record", "--routine-path", "l"}, {"lib"}},
    // run builds without a key, into no file of the user's.
    {{"run", "--"},
     {"--call-type", "--data", "--help", "--no-check", "--precompile", "--routine-path", "--static",
      "--target", "--target-prefix", "--verbose"}},
    {{"run", "pr"}, {"prog.rexx"}},
    {{"build", "--data", "pr"}, {"prog.rexx"}},
    {{"build", "pr"}, {"prog.rexx"}},
    {{"build", "prog.rexx", "lib/"}, {"lib/util.rexx"}},
    {{"build", "-o", "l"}, {"lib"}},
    {{"build", "-o", "t"}, {"targets"}},
    // The value of an option is no command nor operand.
    {{"build", "-o", "target", "p"}, {"prog.rexx"}},
    {{"build", "--key-file", "n"}, {"notes.txt"}},
    {{"build", "--target", "arm"}, {"armel", "armhf", "arm64"}},
    {{"record", "--call-type", ""}, {"command", "subroutine"}},
    {{"build", "--target-prefix", ""}, {"lib", "targets"}},
    {{"build", "--name", ""}, {}},
    {{"target", ""}, {"add", "fetch", "list", "remove"}},
    // The targets set up, as the bindlet on the line lists them.
    {{"target", "remove", "--prefix", "targets", ""}, {"arm64"}},
    {{"target", "remove", "--prefix", "targets", "s"}, {}},
    {{"target", "add", "s3"}, {"s390x"}},
    {{"target", "add", "--prefix", "l"}, {"lib"}},
    {{"target", "list", "-"}, {"--help", "--prefix", "-h"}},
    {{"help", ""},
     {"build", "completion", "help", "inspect", "record", "run", "ship", "sign", "target"}},
    {{"inspect", "p"}, {"prog.rexx"}},
    {{"inspect", "-"}, {"--help", "--json", "-h"}},
    {{"help", "target", ""}, {"add", "fetch", "list", "remove"}},
    {{"help", "build", ""}, {}},
};

std::vector<std::string> sorted(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  return words;
}

TEST(Completion, BashCompletesCommandsOptionsValuesAndFiles) {
  completion_dir d;
  process_result script = run_bindlet({"completion", "bash"});
  ASSERT_EQ(script.status, 0) << script.err;
  write_file(d.dir / "bindlet.bash", script.out);
  // Sourced, it registers itself for bindlet.
  process_result r = run_process({"bash", "--norc", "-c", "source \"$1\" && complete -p bindlet",
                                  "bash", d.dir / "bindlet.bash"});
  EXPECT_EQ(r.out, "complete -F _bindlet bindlet\n");
  EXPECT_EQ(r.err, "");
  // Each case as bash hands it to the function: the words, the current one.
  const char *complete =
      "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1));"
      "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; _bindlet; printf '%s\\n' \"${COMPREPLY[@]}\"";
  process_options o;
  o.cwd = d.dir.path;
  for (const completion_case &c : completion_cases) {
    std::vector<std::string> argv = {
        "bash", "--norc", "-c", complete, "bash", d.dir / "bindlet.bash", bindlet};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    process_result done = run_process(argv, o);
    std::string line;
    for (const std::string &w : c.words) line += " " + w;
    EXPECT_EQ(done.err, "") << line;
    std::vector<std::string> offered;
    for (const std::string &w : split_lines(done.out)) {
      if (!w.empty()) offered.push_back(w);
    }
    EXPECT_EQ(sorted(offered), sorted(c.offered)) << line;
  }
  // bash makes a word of its own of the '=' in --call-type=: the value follows it.
  std::vector<std::string> argv = {
      "bash",  "--norc", "-c",          complete, "bash", d.dir / "bindlet.bash",
      bindlet, "build",  "--call-type", "=",      "c"};
  EXPECT_EQ(run_process(argv, o).out, "command\n");
  argv = {"bash",  "--norc", "-c",       complete, "bash", d.dir / "bindlet.bash",
          bindlet, "build",  "--target", "=",      "s3"};
  EXPECT_EQ(run_process(argv, o).out, "s390x\n");
}

#ifdef ZSH_COMMAND
// zsh runs the script itself: compadd and _files, which only a completion
// widget has, are stood in for by functions that print what they are given,
// each word prefixed by what the call offers ("file" for _files).
TEST(Completion, ZshCompletesCommandsOptionsValuesAndFiles) {
  completion_dir d;
  process_result script = run_bindlet({"completion", "zsh"});
  ASSERT_EQ(script.status, 0) << script.err;
  EXPECT_EQ(script.out.compare(0, 17, "#compdef bindlet\n"), 0) << script.out;
  write_file(d.dir / "_bindlet", script.out);
  const char *complete =
      "compadd() { [[ $1 == -- ]] && shift; print -rl -- \"$@\" }\n"
      "_files() { print -r -- \"files $*\" }\n"
      "compset() { : }\n"
      "fpath=(\"${1:h}\" $fpath); autoload -Uz _bindlet\n"
      "shift; words=(\"$@\"); CURRENT=$#\n"
      "_bindlet\n";
  process_options o;
  o.cwd = d.dir.path;
  for (const completion_case &c : completion_cases) {
    std::vector<std::string> argv = {ZSH_COMMAND,        "-f",   "-c", complete, "zsh",
                                     d.dir / "_bindlet", bindlet};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    process_result done = run_process(argv, o);
    std::string line;
    for (const std::string &w : c.words) line += " " + w;
    EXPECT_EQ(done.err, "") << line;
    // compadd is given every candidate; zsh keeps those that begin with the
    // word: so does this.
    const std::string &word = c.words.back();
    std::vector<std::string> offered;
    bool files = false;
    for (const std::string &w : split_lines(done.out)) {
      if (w.compare(0, 5, "files") == 0) {
        files = true;
      } else if (!w.empty() && w.compare(0, word.size(), word) == 0) {
        offered.push_back(w);
      }
    }
    // Where bash offers the names of files there, zsh's _files lists them.
    bool expects_files = false;
    for (const std::string &w : c.offered) {
      expects_files = expects_files || file_exists(d.dir / w);
    }
    if (expects_files) {
      EXPECT_TRUE(files) << line << "\n" << done.out;
    } else {
      EXPECT_FALSE(files) << line << "\n" << done.out;
      EXPECT_EQ(sorted(offered), sorted(c.offered)) << line;
    }
  }
  // A folder is asked of _files as one.
  std::vector<std::string> argv = {
      ZSH_COMMAND, "-f",     "-c",  complete,   "zsh", d.dir / "_bindlet",
      bindlet,     "target", "add", "--prefix", ""};
  EXPECT_EQ(run_process(argv, o).out, "files -/\n");
  argv = {ZSH_COMMAND,        "-f",    "-c",    complete,       "zsh",
          d.dir / "_bindlet", bindlet, "build", "--call-type=c"};
  EXPECT_EQ(run_process(argv, o).out, "subroutine\ncommand\n");
}
#endif

}  // namespace
