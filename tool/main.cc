// The bindlet command: packs a REXX program and its external routines into an
// executable (build), or writes the record source alone for builds of the
// user's own (record); sets up other architectures to build for (target add,
// target list).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "compile.h"
#include "config.h"
#include "files.h"
#include "inspect.h"
#include "key.h"
#include "messages.h"
#include "program_scan.h"
#include "record_writer.h"
#include "routine_files.h"
#include "routine_search.h"
#include "syntax_check.h"
#include "target.h"

// Exit statuses, as --help lists them.
enum {
  exit_ok = 0,
  exit_input = 1,     // the program, a routine or the key file cannot be used
  exit_usage = 2,     // the command line is wrong
  exit_output = 3,    // the output cannot be written, or is refused
  exit_compiler = 4,  // the compiler is missing or failed, or a target is not set up
};

static const char usage_text[] =
    "usage: bindlet build PROGRAM [ROUTINE ...] [--routine-path DIR ...] [-o OUTPUT]\n"
    "                     [--name NAME] (--key-file FILE | --no-key) [--call-type TYPE]\n"
    "                     [--static] [--no-check] [--debug]\n"
    "                     [--target ARCH [--target-prefix DIR]] [-v]\n"
    "       bindlet record PROGRAM [ROUTINE ...] [--routine-path DIR ...] -o FILE\n"
    "                      [--name NAME] (--key-file FILE | --no-key) [--call-type TYPE]\n"
    "                      [--no-check] [--target ARCH] [-v]\n"
    "       bindlet target add ARCH [--prefix DIR]\n"
    "       bindlet target list [--prefix DIR]\n"
    "       bindlet inspect EXECUTABLE [--json]\n"
    "       bindlet --help | --version\n";

static const char help_text[] =
    "\n"
    "Packs a REXX program into an ordinary executable that runs it through the\n"
    "REXX interpreter, with every command-line argument as an argument of its own\n"
    "(as 'regina -a PROGRAM ARGS' runs it), or with --call-type command all of\n"
    "them as one string (as 'regina PROGRAM ARGS' runs it).\n"
    "\n"
    "Each ROUTINE is an external routine that the program calls (CALL NAME or\n"
    "NAME(...)), packed beside it and run from memory: its name is its file name\n"
    "less the last extension (lib/isPrime.rexx is ISPRIME), matched in any case.\n"
    "A bundled routine wins over a file of the same name on REGINA_MACROS or PATH.\n"
    "bindlet warns of calls that neither a label, a built-in function nor a\n"
    "bundled routine answers: at run time the interpreter looks for those.\n"
    "With --routine-path, bindlet bundles the files that answer them itself.\n"
    "\n"
    "commands:\n"
    "  build    compile the program's record with the launcher into OUTPUT\n"
    "  record   write only the record's C++ source to FILE (\"-\": standard output)\n"
    "  target add\n"
    "           set ARCH up for --target: install its cross compiler (as root;\n"
    "           else name its package), make its sysroot from Debian's packages\n"
    "           and build the launcher library for it; a second run changes\n"
    "           nothing\n"
    "  target list\n"
    "           print each architecture set up and its sysroot folder (qemu-user's\n"
    "           -L prefix)\n"
    "  inspect  print what EXECUTABLE holds, without running it or needing its\n"
    "           key: bindlet's version, the target, shared or static, the call\n"
    "           type, whether a key is set, and the name, size and SHA-256 of the\n"
    "           program and of each routine\n"
    "\n"
    "options:\n"
    "  --routine-path DIR\n"
    "                     for each call that nothing answers, look in DIR (also a\n"
    "                     colon-separated list: \"$REGINA_MACROS\") for the file\n"
    "                     NAME, NAME.rexx, NAME.rex, NAME.cmd or NAME.rx, in any\n"
    "                     case, and bundle it, as given after PROGRAM; the\n"
    "                     folders in order, each file found scanned in turn\n"
    "  -o, --output PATH  where the executable or the record source goes; build\n"
    "                     without it writes PROGRAM's file name less its last\n"
    "                     extension in the current folder (tools/report.rexx:\n"
    "                     ./report)\n"
    "  --name NAME        the program's name when the executable cannot find its\n"
    "                     own path (default: PROGRAM's file name)\n"
    "  --key-file FILE    the disclosure key is FILE's first line (\"-\": standard\n"
    "                     input, asked for twice without echo on a terminal);\n"
    "                     'OUTPUT --key=KEY' then prints the program\n"
    "  --no-key           no key: the executable never prints its program\n"
    "  --call-type TYPE   how the program gets its command line: subroutine (the\n"
    "                     default) gives it every argument as one of its own, at\n"
    "                     most 32, as 'regina -a PROGRAM ARGS' does; command joins\n"
    "                     any number into one string, a blank between each, as\n"
    "                     'regina PROGRAM ARGS' does\n"
    "  --static           (build) link Regina, libsodium and zlib into the\n"
    "                     executable, which then needs only the C library; it\n"
    "                     cannot load external function packages (RxFuncAdd)\n"
    "  --no-check         pack the program and its routines even when the\n"
    "                     interpreter finds a syntax error in one (by default it\n"
    "                     is refused)\n"
    "  --debug            (build) keep the debugging information in the\n"
    "                     executable (by default it has none)\n"
    "  --target ARCH      (build) make an executable for ARCH, a Debian\n"
    "                     architecture: amd64, arm64, armel, armhf, i386, mips64el,\n"
    "                     mipsel, ppc64el or s390x; the compiler is then\n"
    "                     TRIPLET-g++ (aarch64-linux-gnu-g++ for arm64); record\n"
    "                     takes it too, and writes the same record\n"
    "  --target-prefix DIR\n"
    "                     (build) where the targets were set up (default: as for\n"
    "                     --prefix)\n"
    "  --prefix DIR       (target) the folder of the targets (default:\n"
    "                     $XDG_DATA_HOME/bindlet/targets, else\n"
    "                     ~/.local/share/bindlet/targets)\n"
    "  -v, --verbose      print a line for each routine that --routine-path\n"
    "                     adds: its name, its file and the call that needed it;\n"
    "                     (build) print the compiler's command line before\n"
    "                     running it\n"
    "  --json             (inspect) print one line of JSON instead\n"
    "  -h, --help         print this help, also after a command\n"
    "  --version          print bindlet's version\n"
    "\n"
    "The compiler is $CXX, else c++. $CXXFLAGS and $LDFLAGS, when set, are passed\n"
    "to it after bindlet's own flags (LDFLAGS=-Wl,--build-id=none, say, leaves\n"
    "out the build ID).\n"
    "\n"
    "exit status:\n"
    "  0  done\n"
    "  1  the program, a routine, a routine folder or the key file cannot be\n"
    "     used (missing, unreadable, a directory, too large, a syntax error, two\n"
    "     files found for one call, an empty key); for inspect, the file cannot\n"
    "     be read, is not an executable or holds no .bindlet section\n"
    "  2  the command line is wrong, or a routine's name is no REXX symbol, is\n"
    "     another routine's in any case, or the routine is the program\n"
    "  3  the output cannot be written, or exists and is not a regular file\n"
    "  4  the compiler cannot be run or failed, the launcher library (with\n"
    "     --static: an archive) cannot be found, or the target is not set up or\n"
    "     cannot be set up (no cross compiler, a download that fails)\n";

struct options {
  std::string command;
  std::vector<std::string> operands;
  std::string program;
  std::vector<std::string> routines;  // the operands after the program
  std::vector<std::string> routine_path;  // each --routine-path, as given
  std::string output;
  std::string name;
  std::string key_file;
  std::string call_type;
  bool has_name = false;
  bool has_call_type = false;
  bool no_key = false;
  bool static_link = false;
  bool no_check = false;
  bool debug = false;
  bool verbose = false;
  bool json = false;
  bool help = false;
  std::string target;         // --target: a Debian architecture name
  std::string target_prefix;  // --target-prefix of build, --prefix of target add and list
};

static int fail(int status, const std::string &what, const std::string &file,
                const std::string &reason) {
  print_error(what + " '" + file + "': " + reason);
  return status;
}

static int usage_error(const std::string &message) {
  print_error(message);
  fputs(usage_text, stderr);
  return exit_usage;
}

// ---- The command line --------------------------------------------------------

// The commands and their options, bound to *opt: the one place where the
// command line is declared. CLI11 parses it; help, repeated options and
// unknown words are bindlet's own business, so that its messages keep one form.
struct command_line {
  CLI::App app;
  bool help = false;
  bool version = false;
  std::vector<CLI::App *> commands;
};

// The options that build and record share.
static void add_pack_options(CLI::App *cmd, options *opt) {
  cmd->set_help_flag();
  cmd->allow_extras();
  cmd->add_flag("-h,--help", opt->help);
  cmd->add_option("operands", opt->operands);
  // Each is taken once: parse_command_line refuses a repeat, which CLI11
  // counts when it keeps the last value.
  const auto once = CLI::MultiOptionPolicy::TakeLast;
  cmd->add_option("-o,--output", opt->output)->multi_option_policy(once);
  cmd->add_option("--name", opt->name)->multi_option_policy(once);
  cmd->add_option("--key-file", opt->key_file)->multi_option_policy(once);
  cmd->add_option("--call-type", opt->call_type)->multi_option_policy(once);
  cmd->add_flag("--no-key", opt->no_key);
  cmd->add_flag("--static", opt->static_link);
  cmd->add_flag("--no-check", opt->no_check);
  cmd->add_option("--target", opt->target)->multi_option_policy(once);
  // Given as often as wanted, one folder list each.
  cmd->add_option("--routine-path", opt->routine_path)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_flag("-v,--verbose", opt->verbose);
}

// The options of target add and target list.
static void add_target_options(CLI::App *cmd, options *opt) {
  cmd->set_help_flag();
  cmd->allow_extras();
  cmd->add_flag("-h,--help", opt->help);
  cmd->add_option("operands", opt->operands);
  cmd->add_option("--prefix", opt->target_prefix)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

static void declare_command_line(command_line *cl, options *opt) {
  CLI::App &app = cl->app;
  app.set_help_flag();
  app.allow_extras();
  app.add_flag("-h,--help", cl->help);
  app.add_flag("--version", cl->version);

  CLI::App *build = app.add_subcommand("build");
  add_pack_options(build, opt);
  build->add_flag("--debug", opt->debug);
  build->add_option("--target-prefix", opt->target_prefix)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  CLI::App *record = app.add_subcommand("record");
  add_pack_options(record, opt);
  // target takes a command of its own: "target add", "target list".
  CLI::App *target = app.add_subcommand("target");
  target->set_help_flag();
  target->allow_extras();
  target->add_flag("-h,--help", opt->help);
  add_target_options(target->add_subcommand("add"), opt);
  add_target_options(target->add_subcommand("list"), opt);
  CLI::App *inspect = app.add_subcommand("inspect");
  inspect->set_help_flag();
  inspect->allow_extras();
  inspect->add_flag("-h,--help", opt->help);
  inspect->add_option("operands", opt->operands);
  inspect->add_flag("--json", opt->json);
  cl->commands = {build, record, target, inspect};
}

// True when word is an option of cmd that takes a value, given on its own
// ("-o", "--name"), so that the word after it is that value.
static bool takes_value(CLI::App *cmd, const std::string &word) {
  if (word.size() < 2 || word[0] != '-' || word.find('=') != std::string::npos) return false;
  const CLI::Option *o = cmd->get_option_no_throw(word);
  return o != nullptr && o->get_items_expected_min() > 0;
}

// Parses argv into *opt. Returns -1 when the command line is sound (or asks
// for help or the version, which it prints), else the exit status to end with.
static int parse_command_line(int argc, char **argv, options *opt) {
  if (argc < 2) {
    fputs(usage_text, stderr);
    return exit_usage;
  }
  command_line cl;
  declare_command_line(&cl, opt);
  CLI::App *cmd = nullptr;
  for (CLI::App *c : cl.commands) {
    if (c->get_name() == argv[1]) cmd = c;
  }
  // The command of target, if it is one of its own.
  CLI::App *leaf = cmd;
  if (cmd != nullptr && cmd->get_name() == "target") {
    leaf = nullptr;
    for (CLI::App *c : cmd->get_subcommands([](CLI::App *) { return true; })) {
      if (argc > 2 && c->get_name() == argv[2]) leaf = c;
    }
  }

  std::vector<std::string> words(argv + 1, argv + argc);
  // "--" ends the options, unless it is the value of the option before it.
  std::vector<std::string> after_options;
  for (size_t i = 1; leaf != nullptr && i < words.size(); ++i) {
    if (words[i] == "--" && !takes_value(leaf, words[i - 1])) {
      after_options.assign(words.begin() + static_cast<long>(i) + 1, words.end());
      words.resize(i);
      break;
    }
  }
  for (const std::string &w : words) {
    if (w == "--key" || w.compare(0, 6, "--key=") == 0) {
      return usage_error(
          "the key is never taken from the command line, where other users "
          "can read it; give it in a file with --key-file FILE");
    }
  }

  // CLI11 reads "--name=" as "--name" and takes the next word for its value:
  // the value given is the empty one.
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &w = words[i];
    if (w.size() > 3 && w.compare(0, 2, "--") == 0 && w.find('=') == w.size() - 1) {
      words[i].pop_back();
      words.insert(words.begin() + static_cast<long>(i) + 1, "");
      ++i;
    }
  }
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    cl.app.parse(reversed);
  } catch (const CLI::ArgumentMismatch &) {
    // Only an option at the very end can lack its value: any word after an
    // option is taken as its value.
    return usage_error("option '" + words.back() + "' needs a value");
  } catch (const CLI::ParseError &e) {
    return usage_error(e.what());
  }

  if (cmd == nullptr) {
    if (cl.help) {
      fputs(usage_text, stdout);
      fputs(help_text, stdout);
      return exit_ok;
    }
    if (cl.version) {
      puts("bindlet " BINDLET_VERSION);
      return exit_ok;
    }
    std::vector<std::string> unknown = cl.app.remaining();
    std::string first = unknown.empty() ? words[0] : unknown[0];
    if (first[0] == '-') return usage_error("unknown option '" + first + "'");
    return usage_error("unknown command '" + first + "'");
  }
  if (opt->help) {
    fputs(usage_text, stdout);
    fputs(help_text, stdout);
    return exit_ok;
  }
  if (leaf == nullptr) {
    if (argc < 3) return usage_error("give the command of target: add or list");
    return usage_error("unknown command 'target " + std::string(argv[2]) + "'");
  }
  if (leaf != cmd) {
    opt->command = "target ";
    cmd = leaf;
  }
  for (const std::string &w : cmd->remaining()) {
    if (w.size() > 1 && w[0] == '-') return usage_error("unknown option '" + w + "'");
  }
  for (const CLI::Option *o : cmd->get_options()) {
    if (o->get_items_expected_min() > 0 && o->count() > 1 && o->get_name() != "operands" &&
        o->get_name() != "--routine-path") {
      return usage_error("option '" + o->get_name() + "' given more than once");
    }
  }
  // An empty value ("-o ''", "--target=") is refused, not taken for none: a
  // variable that a script left unset must not quietly build something else.
  const std::pair<const char *, const std::string *> valued[] = {
      {"--output", &opt->output},
      {"--key-file", &opt->key_file},
      {"--target", &opt->target},
      {"--target-prefix", &opt->target_prefix},
      {"--prefix", &opt->target_prefix}};
  for (const auto &v : valued) {
    if (cmd->get_option_no_throw(v.first) != nullptr && cmd->count(v.first) > 0 &&
        v.second->empty())
      return usage_error("option '" + std::string(v.first) + "' has an empty value");
  }
  for (const std::string &folders : opt->routine_path) {
    if (folders.empty()) return usage_error("option '--routine-path' has an empty value");
  }
  opt->command += cmd->get_name();
  opt->has_name = cmd->get_option_no_throw("--name") != nullptr && cmd->count("--name") > 0;
  opt->has_call_type =
      cmd->get_option_no_throw("--call-type") != nullptr && cmd->count("--call-type") > 0;
  opt->operands.insert(opt->operands.end(), after_options.begin(), after_options.end());
  return -1;
}

// The output of `bindlet build PROGRAM` without -o: PROGRAM's file name less
// its last extension, in the current folder. Returns false with the reason.
static bool default_output(const std::string &program, std::string *output, std::string *error) {
  std::string file = base_name(program);
  size_t dot = file.rfind('.');
  if (program == "-" || dot == std::string::npos || dot == 0 || dot + 1 == file.size()) {
    *error = "cannot name the output after '" + program +
             "', which has no extension to drop: give it with -o OUTPUT";
    return false;
  }
  *output = file.substr(0, dot);
  return true;
}

// True when path names the same file as input: writing it would destroy the input.
static bool same_file(const std::string &path, const std::string &input) {
  struct stat a, b;
  return input != "-" && stat(path.c_str(), &a) == 0 && stat(input.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Checks what the parser cannot see; returns -1 when sound, else the status.
static int check_options(options *opt) {
  if (opt->operands.empty()) return usage_error("no program given");
  opt->program = opt->operands[0];
  if (opt->program.empty()) return usage_error("the program's path is empty");
  opt->routines.assign(opt->operands.begin() + 1, opt->operands.end());
  std::string routine_error = check_routine_files(opt->program, opt->routines);
  if (!routine_error.empty()) return usage_error(routine_error);
  if (opt->output.empty()) {
    if (opt->command == "record") return usage_error("no output given (-o FILE)");
    std::string error;
    if (!default_output(opt->program, &opt->output, &error)) return usage_error(error);
    if (same_file(opt->output, opt->program)) {
      return usage_error("the output would be '" + opt->output +
                         "', the program itself: give it with -o OUTPUT");
    }
  }
  if (opt->no_key && !opt->key_file.empty()) {
    return usage_error("--no-key and --key-file exclude each other");
  }
  if (!opt->no_key && opt->key_file.empty()) {
    return usage_error("give the disclosure key with --key-file FILE, or --no-key for none");
  }
  if (opt->has_call_type && opt->call_type != "command" && opt->call_type != "subroutine") {
    return usage_error("--call-type is command or subroutine, not '" + opt->call_type + "'");
  }
  if (opt->has_name && opt->name.find('\0') != std::string::npos) {
    return usage_error("the name holds a NUL byte");
  }
  if (opt->program == "-" && opt->key_file == "-") {
    return usage_error("the program and the key cannot both come from standard input");
  }
  if (opt->command == "record" && opt->static_link) {
    return usage_error("--static is an option of build: a record is the same for both links");
  }
  if (opt->command == "build" && opt->output == "-") {
    return usage_error("an executable cannot go to standard output");
  }
  if (!opt->target.empty() && find_target_arch(opt->target) == nullptr) {
    return usage_error("unknown architecture '" + opt->target + "': --target takes one of " +
                       target_arch_names());
  }
  if (!opt->target_prefix.empty() && opt->target.empty()) {
    return usage_error("--target-prefix goes with --target ARCH");
  }
  return -1;
}

// ---- Other architectures -----------------------------------------------------

// The folder of the targets: --prefix (or --target-prefix) made absolute, else
// the default one. Returns "" after printing the reason.
static std::string target_prefix_of(const options &opt) {
  std::string error;
  if (opt.target_prefix.empty()) {
    std::string prefix = default_target_prefix(&error);
    if (prefix.empty()) print_error(error);
    return prefix;
  }
  if (opt.target_prefix[0] == '/') return opt.target_prefix;
  std::string cwd(4096, '\0');
  if (getcwd(&cwd[0], cwd.size()) == nullptr) {
    print_error("cannot find the current folder: " + std::string(strerror(errno)));
    return "";
  }
  return cwd.substr(0, cwd.find('\0')) + "/" + opt.target_prefix;
}

// The command that sets arch up where opt looks for it.
static std::string target_add_command(const options &opt, const target_arch &arch) {
  std::string cmd = std::string("bindlet target add ") + arch.name;
  if (!opt.target_prefix.empty()) cmd += " --prefix " + opt.target_prefix;
  return cmd;
}

// The other architecture that opt builds for, or null for this machine's.
static const target_arch *foreign_target(const options &opt) {
  const target_arch *arch = opt.target.empty() ? nullptr : find_target_arch(opt.target);
  return arch == host_target_arch() ? nullptr : arch;
}

// bindlet target add ARCH, bindlet target list.
static int run_target_command(const options &opt) {
  bool add = opt.command == "target add";
  if (add && opt.operands.empty()) return usage_error("no architecture given");
  size_t allowed = add ? 1 : 0;
  if (opt.operands.size() > allowed) {
    return usage_error("unexpected operand '" + opt.operands[allowed] + "'");
  }
  std::string prefix = target_prefix_of(opt);
  if (prefix.empty()) return exit_usage;
  if (!add) {
    for (const target_arch *a : list_targets(prefix)) {
      printf("%s %s\n", a->name, target_folder_of(prefix, *a).sysroot.c_str());
    }
    return fflush(stdout) == 0 ? exit_ok : fail(exit_output, "cannot write", "-", strerror(errno));
  }
  const target_arch *arch = find_target_arch(opt.operands[0]);
  if (arch == nullptr) {
    return usage_error("unknown architecture '" + opt.operands[0] + "': bindlet knows " +
                       target_arch_names());
  }
  if (arch == host_target_arch()) {
    print_warning(std::string(arch->name) +
                  " is this machine's architecture: bindlet builds for it with no set-up");
    return exit_ok;
  }
  // The launcher's sources come with it: beside the installed bindlet, or in
  // the source tree for the build tree's.
  launcher_files files;
  std::string error;
  if (!find_launcher(build_tree_launcher(), &files, &error) ||
      !add_target(*arch, prefix, files.sourcedir, &error)) {
    return fail(exit_compiler, "cannot set up the target", arch->name, error);
  }
  printf("%s %s\n", arch->name, target_folder_of(prefix, *arch).sysroot.c_str());
  return fflush(stdout) == 0 ? exit_ok : fail(exit_output, "cannot write", "-", strerror(errno));
}

// ---- Inspecting --------------------------------------------------------------

// bindlet inspect EXECUTABLE [--json].
static int run_inspect(const options &opt) {
  if (opt.operands.empty()) return usage_error("no executable given");
  if (opt.operands.size() > 1) return usage_error("unexpected operand '" + opt.operands[1] + "'");
  const std::string &path = opt.operands[0];
  std::string error;
  inspection in;
  if (!inspect_file(path, &in, &error)) return fail(exit_input, "cannot inspect", path, error);
  std::string out = opt.json ? inspection_json(in) : inspection_text(in);
  if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0) {
    return fail(exit_output, "cannot write", "-", strerror(errno));
  }
  return exit_ok;
}

// ---- Packing -----------------------------------------------------------------

// Reads the key named by the options and turns it into the record's key fields.
static int make_key(const options &opt, record_key *key) {
  key->length = 0;
  if (opt.no_key) return -1;
  std::string secret, error;
  if (!read_key(opt.key_file, &secret, &error)) {
    return fail(exit_input, "cannot use the key file", opt.key_file, error);
  }
  key->length = static_cast<int32_t>(secret.size());
  bool hashed = hash_key(secret, &key->digest, &error);
  wipe_key(&secret);
  if (!hashed) return fail(exit_input, "cannot use the key file", opt.key_file, error);
  return -1;
}

static int write_record(const options &opt, const std::string &source) {
  std::string error;
  if (opt.output == "-") {
    if (fwrite(source.data(), 1, source.size(), stdout) != source.size() || fflush(stdout) != 0) {
      return fail(exit_output, "cannot write", "-", strerror(errno));
    }
    return exit_ok;
  }
  pending_output out;
  if (!begin_output(opt.output, &out, &error)) {
    return fail(exit_output, "cannot write", opt.output, error);
  }
  if (!write_output(&out, source, &error)) {
    abandon_output(&out);
    return fail(exit_output, "cannot write", opt.output, error);
  }
  if (!commit_output(&out, 0666, &error))
    return fail(exit_output, "cannot write", opt.output, error);
  return exit_ok;
}

static int build(const options &opt, const std::string &source, bool has_routines) {
  std::string error;
  launcher_files files;
  if (!find_launcher(build_tree_launcher(), &files, &error)) {
    return fail(exit_compiler, "cannot build", opt.output, error);
  }
  build_settings settings;
  settings.verbose = opt.verbose;
  settings.debug = opt.debug;
  settings.routines = has_routines;
  if (const target_arch *arch = foreign_target(opt)) {
    std::string prefix = target_prefix_of(opt);
    if (prefix.empty()) return exit_usage;
    target_folder folder = target_folder_of(prefix, *arch);
    if (!target_is_set_up(folder)) {
      return fail(exit_compiler, "cannot build", opt.output,
                  std::string("the target ") + arch->name + " is not set up: run '" +
                      target_add_command(opt, *arch) + "'");
    }
    // A launcher built from another bindlet's sources may not read this
    // bindlet's records.
    if (!target_is_current(*arch, folder, files.sourcedir)) {
      return fail(exit_compiler, "cannot build", opt.output,
                  std::string("the launcher of the target ") + arch->name +
                      " was built by another version of bindlet: run '" +
                      target_add_command(opt, *arch) + "' to rebuild it");
    }
    if (!use_target(*arch, folder, opt.static_link, &files, &settings, &error)) {
      return fail(exit_compiler, "cannot build", opt.output, error);
    }
  } else if (opt.static_link &&
             !find_static_archives(files, &settings.static_archives, &error)) {
    return fail(exit_compiler, "cannot build", opt.output, error);
  }
  pending_output out;
  if (!begin_output(opt.output, &out, &error)) {
    return fail(exit_output, "cannot write", opt.output, error);
  }
  // The compiler writes the temporary file by name.
  close(out.fd);
  out.fd = -1;
  if (!build_executable(source, files, settings, out.temp_path, &error)) {
    abandon_output(&out);
    return fail(exit_compiler, "cannot build", opt.output, error);
  }
  if (!commit_output(&out, 0777, &error))
    return fail(exit_output, "cannot write", opt.output, error);
  return exit_ok;
}

// Adds to *files the routines that the folders hold for the calls that nothing
// in them answers (--routine-path), each checked as a routine given by hand.
// Returns -1 when done, else the exit status after the message.
static int add_found_routines(const options &opt, const std::vector<std::string> &folders,
                              std::vector<packed_file> *files) {
  std::string error;
  std::vector<found_routine> found;
  if (!find_routines(folders, files, &found, &error)) {
    print_error(error);
    return exit_input;
  }
  std::vector<std::string> paths;
  for (size_t i = 1; i < files->size(); ++i) paths.push_back((*files)[i].path);
  error = check_routine_files(opt.program, paths);
  if (!error.empty()) {
    print_error(error);
    return exit_input;
  }
  for (const found_routine &r : found) {
    // Never the key into the executable, nor the file about to be replaced.
    if (!opt.key_file.empty() && same_file(r.path, opt.key_file)) {
      return fail(exit_input, "cannot bundle the routine", r.path, "it is the key file");
    }
    if (same_file(opt.output, r.path)) {
      return fail(exit_output, "cannot write", opt.output, "is an input of this command");
    }
    if (opt.verbose) {
      fprintf(stderr, "%s\n",
              visible("routine " + r.name + " from '" + r.path + "', for the call at '" + r.caller +
                      "' line " + std::to_string(r.line))
                  .c_str());
    }
  }
  return -1;
}

static int run(int argc, char **argv) {
  options opt;
  int status = parse_command_line(argc, argv, &opt);
  if (status >= 0) return status;
  if (opt.command.compare(0, 7, "target ") == 0) return run_target_command(opt);
  if (opt.command == "inspect") return run_inspect(opt);
  status = check_options(&opt);
  if (status >= 0) return status;
  bool output_is_input = same_file(opt.output, opt.program) ||
                         (!opt.key_file.empty() && same_file(opt.output, opt.key_file));
  for (const std::string &r : opt.routines) {
    output_is_input = output_is_input || same_file(opt.output, r);
  }
  if (output_is_input) {
    return fail(exit_output, "cannot write", opt.output, "is an input of this command");
  }
  install_cleanup_on_signals();

  // Each file's text is held once: a program may be large.
  std::string error;
  std::vector<packed_file> files(1 + opt.routines.size());
  files[0].path = opt.program;
  if (!read_file(opt.program, max_program_bytes, &files[0].text, &error)) {
    return fail(exit_input, "cannot read the program", opt.program, error);
  }
  for (size_t i = 0; i < opt.routines.size(); ++i) {
    const std::string &path = opt.routines[i];
    std::string text;
    if (!read_file(path, max_program_bytes, &text, &error)) {
      return fail(exit_input, "cannot read the routine", path, error);
    }
    files[i + 1].path = path;
    files[i + 1].text = std::move(text);
  }
  // The interpreter parses every file, the routines as the program.
  for (size_t i = 0; !opt.no_check && i < files.size(); ++i) {
    const char *what = i == 0 ? "program" : "routine";
    switch (check_syntax(files[i].text, files[i].path, &error)) {
      case syntax_ok:
        break;
      case syntax_error:
        print_error("syntax error in '" + files[i].path + "'");
        return exit_input;
      case syntax_unchecked:
        return fail(exit_input, std::string("cannot check the ") + what, files[i].path, error);
    }
  }
  std::vector<std::string> folders = routine_folders(opt.routine_path);
  if (!folders.empty()) {
    status = add_found_routines(opt, folders, &files);
    if (status >= 0) return status;
  }
  const std::string &program = files[0].text;
  std::vector<routine_source> routines;
  for (size_t i = 1; i < files.size(); ++i) {
    routines.push_back({routine_name(files[i].path), base_name(files[i].path), files[i].text});
  }
  record_key key;
  status = make_key(opt, &key);
  if (status >= 0) return status;

  // The interpreter in Regina's archive has no loader for external function
  // packages: RxFuncAdd fails in a static executable.
  for (size_t i = 0; opt.static_link && i < files.size(); ++i) {
    if (!calls_rxfuncadd(files[i].text)) continue;
    print_warning(std::string(i == 0 ? "the program '" : "the routine '") + files[i].path +
                  "' calls RxFuncAdd, but an executable built with --static cannot load "
                  "external function packages");
  }
  // Packed, a call that nothing in the executable answers reaches whatever
  // file or command of that name the machine it runs on has.
  for (const std::string &warning : unbundled_call_warnings(files, folders)) print_warning(warning);
  for (const std::string &warning : builtin_routine_warnings(files)) print_warning(warning);

  // A program that reads its arguments as one string, packed with the default,
  // gets only the first of several: the interpreter, running the file, would
  // have given it all of them.
  size_t line = opt.has_call_type ? 0 : line_reading_one_argument(program);
  if (line > 0) {
    print_warning("the program '" + opt.program + "' reads its arguments as one string (line " +
                  std::to_string(line) +
                  "); run with several arguments it gets only the first: build with --call-type "
                  "command to run it as the interpreter runs the file, or --call-type "
                  "subroutine to keep this");
  }

  std::string name = opt.has_name ? opt.name : base_name(opt.program);
  int32_t call_type = opt.call_type == "command" ? call_type_command : call_type_subroutine;
  std::string source;
  if (!make_record_source(program, name, key, call_type, routines, &source, &error)) {
    return fail(exit_input, "cannot pack the program", opt.program, error);
  }
  return opt.command == "build" ? build(opt, source, !routines.empty())
                                : write_record(opt, source);
}

int main(int argc, char **argv) {
  // A program too large for this machine's memory ends in a message, not in
  // an abort.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    print_error("out of memory");
    return exit_input;
  }
}
