// The bindlet command: packs a REXX program and its external routines into an
// executable (build), or writes the record source alone for builds of the
// user's own (record); sets up other architectures to build for (target add,
// target list); prints the help of each command (help) and the shell
// completion scripts (completion).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "compile.h"
#include "completion.h"
#include "config.h"
#include "files.h"
#include "help.h"
#include "inspect.h"
#include "key.h"
#include "messages.h"
#include "precompile.h"
#include "program_scan.h"
#include "record_writer.h"
#include "replaceable.h"
#include "rexx_text.h"
#include "data_files.h"
#include "routine_files.h"
#include "routine_search.h"
#include "suggest.h"
#include "standard_streams.h"
#include "syntax_check.h"
#include "target.h"
#include "target_setup.h"

// Exit statuses, as --help lists them.
enum {
  exit_ok = 0,
  exit_input = 1,     // the program, a routine or the key file cannot be used
  exit_usage = 2,     // the command line is wrong
  exit_output = 3,    // the output cannot be written, or is refused
  exit_compiler = 4,  // the compiler is missing or failed, or a target is not set up
};

struct options {
  std::string command;
  std::vector<std::string> operands;
  std::string program;
  std::vector<std::string> routines;      // the operands after the program
  std::vector<std::string> routine_path;  // each --routine-path, as given
  std::vector<std::string> data;          // each --data, as given
  std::string output;
  std::string name;
  std::string key_file;
  std::string call_type;
  bool has_name = false;
  bool has_call_type = false;
  bool no_key = false;
  bool static_link = false;
  bool precompile = false;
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

// A wrong command line: one line, which ends naming the help of the command
// ("build", "target add"; "" for bindlet's own).
static int usage_error(const std::string &command, const std::string &message) {
  print_error(message + " (bindlet " + (command.empty() ? "" : command + " ") + "--help)");
  return exit_usage;
}

// Writes text to standard output and flushes it. Returns exit_ok, or
// exit_output after the message when not all of it got there (a full disk,
// say): an error a buffered stream met before the flush counts too.
static int print_output(const std::string &text) {
  errno = 0;
  size_t written = fwrite(text.data(), 1, text.size(), stdout);
  int flushed = fflush(stdout);
  if (written == text.size() && flushed == 0 && !ferror(stdout)) return exit_ok;
  print_error(std::string("cannot write standard output: ") + strerror(errno != 0 ? errno : EIO));
  return exit_output;
}

// ---- The command line --------------------------------------------------------

// The texts of the help that are no option's.
static const char program_text[] =
    "Packs a REXX program into an ordinary executable that runs it through the\n"
    "REXX interpreter, with every command-line argument as an argument of its own\n"
    "(as 'regina -a PROGRAM ARGS' runs it), or with --call-type command all of\n"
    "them as one string (as 'regina PROGRAM ARGS' runs it).\n"
    "\n"
    "Each ROUTINE is an external routine that the program calls (CALL NAME or\n"
    "NAME(...)), packed beside it: its name is its file name less the last\n"
    "extension, in upper case (lib/isPrime.rexx is ISPRIME). The interpreter runs\n"
    "it as a routine from a file, found in a folder named after the executable\n"
    "that its search looks in first, and read from memory.\n"
    "bindlet warns of calls that neither a label, a built-in function nor a\n"
    "bundled routine answers: at run time the interpreter looks for those.\n"
    "With --routine-path, bindlet bundles the files that answer them itself.\n";

static const char compiler_text[] =
    "The compiler is $CXX, else c++. $CXXFLAGS and $LDFLAGS, when set, are passed\n"
    "to it after bindlet's own flags (LDFLAGS=-Wl,--build-id=none, say, leaves\n"
    "out the build ID).\n";

static const char exit_status_text[] =
    "exit status:\n"
    "  0  done\n"
    "  1  the program, a routine, a routine folder or the key file cannot be\n"
    "     used (missing, unreadable, a directory, too large, a NUL byte, a syntax\n"
    "     error, two files found for one call, an empty key); for inspect, the\n"
    "     file cannot be read, is not an executable or holds no .bindlet section\n"
    "  2  the command line is wrong, or a routine's name is no REXX symbol, is\n"
    "     another routine's in any case, or the routine is the program\n"
    "  3  the output cannot be written (standard output too, or the disk filled\n"
    "     up during the compile), or exists and is no regular file, or is not\n"
    "     empty and not what bindlet makes there (an executable with a .bindlet\n"
    "     section, a record source it wrote)\n"
    "  4  the compiler cannot be run or failed, the launcher library (with\n"
    "     --static: an archive) cannot be found, or the target is not set up or\n"
    "     cannot be set up (no cross compiler, a download that fails)\n";

static const char prefix_default_text[] =
    "(default: $BINDLET_TARGET_PREFIX, else $XDG_DATA_HOME/bindlet/targets, else "
    "~/.local/share/bindlet/targets)";

// The commands and their options, bound to *opt: the one place where the
// command line is declared. CLI11 parses it, and the help and the completion
// scripts are laid out from it; help, repeated options and unknown words are
// bindlet's own business, so that its messages keep one form.
struct command_line {
  CLI::App app;
  bool help = false;
  bool version = false;
  std::vector<CLI::App *> commands;
  std::map<const CLI::App *, command_text> texts;
};

// The operands, which every command takes; what they are, for the completion.
static void begin_command(CLI::App *cmd, std::vector<std::string> *operands,
                          const std::string &operand_kind) {
  cmd->set_help_flag();
  cmd->allow_extras();
  cmd->add_option("operands", *operands)->type_name(operand_kind);
}

// The help flag, which every command takes after its other options.
static void end_command(CLI::App *cmd, bool *help) {
  cmd->add_flag("-h,--help", *help, "print this help");
}

// The options that build and record share.
static void add_pack_options(CLI::App *cmd, options *opt) {
  bool build = cmd->get_name() == "build";
  // Each is taken once: parse_command_line refuses a repeat, which CLI11
  // counts when it keeps the last value.
  const auto once = CLI::MultiOptionPolicy::TakeLast;
  cmd->add_option("-o,--output", opt->output,
                  build ? "the executable; into a folder that exists, or a PATH that ends in "
                          "/, it goes under its default name: PROGRAM's file name less its last "
                          "extension (tools/report.rexx: report; report.exe for windows-x64), "
                          "which is also the output "
                          "without -o, in the current folder"
                        : "the record's C++ source (\"-\": standard output)")
      ->multi_option_policy(once)
      ->type_name(build ? "PATH" : "FILE");
  cmd->add_option("--name", opt->name,
                  "the program's name when the executable cannot find its own path (default: "
                  "PROGRAM's file name)")
      ->multi_option_policy(once)
      ->type_name("NAME");
  cmd->add_option("--key-file", opt->key_file,
                  "the disclosure key is FILE's first line (\"-\": standard input, asked for "
                  "twice without echo on a terminal); 'OUTPUT --key=KEY' then prints the "
                  "program")
      ->multi_option_policy(once)
      ->type_name("FILE");
  cmd->add_flag("--no-key", opt->no_key, "no key: the executable never prints its program");
  cmd->add_option("--call-type", opt->call_type,
                  "how the program gets its command line: subroutine (the default) gives it "
                  "every argument as one of its own, as 'regina -a PROGRAM ARGS' does (at most "
                  "32 in a shared build); command joins any number into one string, a blank between each, as "
                  "'regina PROGRAM ARGS' does")
      ->multi_option_policy(once)
      ->type_name("TYPE");
  cmd->add_flag("--static", opt->static_link,
                build ? "link everything into the executable, the C library too: the "
                        "standalone interpreter (Regina with its regutil package, which "
                        "'bindlet target add ARCH' builds for this machine's architecture), "
                        "libsodium and zlib; it then needs nothing of the machine it runs on"
                      : "the executable will link the standalone interpreter, whose syntax "
                        "check the record passes and which, with --precompile, makes the image "
                        "(else the record is the same for both links)");
  cmd->add_flag("--no-check", opt->no_check,
                "pack the program and its routines even when the interpreter finds a syntax "
                "error in one (by default it is refused)");
  cmd->add_option(
         "--target", opt->target,
         build ? "make an executable for ARCH, a Debian architecture: " + target_arch_names() +
                     "; the compiler is then TRIPLET-g++ (aarch64-linux-gnu-g++ for "
                     "arm64), and ARCH must be set up (bindlet target add ARCH); "
                     "windows-x64 makes a console OUTPUT.exe for 64-bit Windows, always "
                     "linked statically (there is no Regina DLL to rely on)"
               : "write the record for ARCH, one of " + target_arch_names() +
                     ": it is the same record as for any other, but for the image of "
                     "--precompile, which ARCH's interpreter makes")
      ->multi_option_policy(once)
      ->type_name("ARCH");
  // Given as often as wanted, one folder list each.
  cmd->add_option("--routine-path", opt->routine_path,
                  "for each call that nothing answers, look in DIR (also a colon-separated "
                  "list: \"$REGINA_MACROS\") for the file NAME, NAME.rexx, NAME.rex, NAME.cmd or "
                  "NAME.rx (in any case for an unquoted call) and bundle it, as given after "
                  "PROGRAM; the folders in order, each file found scanned in turn")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("DIR");
  // Given as often as wanted, one file or folder each.
  cmd->add_option("--data", opt->data,
                  "pack PATH, a file or a folder with all its files, as data that the program "
                  "reads with its stream functions beside itself: its name is its path "
                  "relative to PROGRAM's folder, and a PATH outside that folder is refused")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("PATH");
  cmd->add_option("--target-prefix", opt->target_prefix,
                  std::string("where the targets (and, for --static, this machine's "
                              "architecture) were set up ") +
                      prefix_default_text)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->type_name("DIR");
  cmd->add_flag("--precompile", opt->precompile,
                std::string(build ? "put the interpreter's tokenized image of the program into "
                                    "the executable beside its text"
                                  : "put the interpreter's tokenized image of the program into "
                                    "the record beside its text") +
                    ", so that it starts without parsing it; an image that does not hold at "
                    "run time (another interpreter) is left aside and the text parsed; the "
                    "image is made by the interpreter the executable links" +
                    (build ? "" : " (give --static for Regina's archive)") +
                    ", with --target by the target's, under qemu-user (not for windows-x64)");
  cmd->add_flag("-v,--verbose", opt->verbose,
                std::string("print a line for each routine that --routine-path adds: its name, "
                            "its file and the call that needed it") +
                    (build ? "; and the compiler's command line before running it" : ""));
}

// The option of the target commands.
static void add_prefix_option(CLI::App *cmd, options *opt) {
  cmd->add_option("--prefix", opt->target_prefix,
                  std::string("the folder of the targets ") + prefix_default_text)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->type_name("DIR");
}

static void declare_command_line(command_line *cl, options *opt) {
  CLI::App &app = cl->app;
  app.set_help_flag();
  app.allow_extras();
  // One command at most: after it, a word that names another command is an
  // operand (a routine file called target).
  app.require_subcommand(0, 1);
  app.add_flag("-h,--help", cl->help, "print this help; after a command, that command's help");
  app.add_flag("--version", cl->version, "print bindlet's version");
  std::string common_notes =
      std::string("Each command's options: bindlet help COMMAND (bindlet help build).\n\n") +
      compiler_text + "\n" + exit_status_text;
  cl->texts[&app] = {"", program_text, common_notes};

  CLI::App *build =
      app.add_subcommand("build", "compile the program's record with the launcher into OUTPUT");
  begin_command(build, &opt->operands, "FILE");
  add_pack_options(build, opt);
  build->add_flag("--debug", opt->debug,
                  "keep the debugging information in the executable (by default it has none)");
  end_command(build, &opt->help);
  cl->texts[build] = {
      "bindlet build PROGRAM [ROUTINE ...] [--routine-path DIR ...] [-o OUTPUT]\n"
      "                     [--data PATH ...]\n"
      "                     [--name NAME] (--key-file FILE | --no-key)\n"
      "                     [--call-type TYPE] [--static] [--precompile] [--no-check]\n"
      "                     [--debug] [--target ARCH [--target-prefix DIR]] [-v]",
      "Compiles PROGRAM (\"-\": standard input), and each ROUTINE beside it, with\n"
      "the launcher into the executable OUTPUT, which runs it through the REXX\n"
      "interpreter (bindlet --help tells how).\n",
      compiler_text};

  CLI::App *record = app.add_subcommand(
      "record", "write only the record's C++ source to FILE (\"-\": standard output)");
  begin_command(record, &opt->operands, "FILE");
  add_pack_options(record, opt);
  end_command(record, &opt->help);
  cl->texts[record] = {
      "bindlet record PROGRAM [ROUTINE ...] [--routine-path DIR ...] -o FILE\n"
      "                      [--data PATH ...]\n"
      "                      [--name NAME] (--key-file FILE | --no-key)\n"
      "                      [--call-type TYPE] [--no-check] [--static] [--precompile]\n"
      "                      [--target ARCH [--target-prefix DIR]] [-v]",
      "Writes the record of PROGRAM and its routines, the C++ source that the\n"
      "launcher library makes an executable of, for a build of one's own (as\n"
      "CMake's bindlet_add_executable does): what build compiles, as build makes it.\n",
      ""};

  // target takes a command of its own: "target add", "target list".
  CLI::App *target = app.add_subcommand("target", "set up other architectures for --target");
  begin_command(target, &opt->operands, "");
  target->require_subcommand(0, 1);
  end_command(target, &opt->help);
  cl->texts[target] = {
      "",
      wrap_words("Sets up, lists and removes the architectures that build --target makes "
                 "executables for.",
                 0, 79),
      ""};
  CLI::App *add = target->add_subcommand(
      "add", "set ARCH up for --target: its cross compiler, sysroot and launcher library");
  begin_command(add, &opt->operands, "ARCH");
  add_prefix_option(add, opt);
  end_command(add, &opt->help);
  cl->texts[add] = {"bindlet target add ARCH [--prefix DIR]",
                    wrap_words("Sets ARCH up for bindlet build --target ARCH: installs its cross "
                               "compiler (as root; else names its package), makes its sysroot "
                               "from Debian's packages and builds the launcher library for it. "
                               "A second run changes nothing. ARCH is one of " +
                                   target_arch_names() +
                                   ". For windows-x64 the sysroot is built from the sources "
                                   "of Regina, libsodium and LZ4 in Debian's archive, each "
                                   "checked against its suite's signed index.",
                               0, 79),
                    ""};
  CLI::App *list = target->add_subcommand(
      "list", "print each architecture set up and its sysroot folder (qemu-user's -L prefix)");
  begin_command(list, &opt->operands, "");
  add_prefix_option(list, opt);
  end_command(list, &opt->help);
  cl->texts[list] = {"bindlet target list [--prefix DIR]",
                     "Prints each architecture set up and its sysroot folder, the prefix that\n"
                     "qemu-user's -L takes to run its executables.\n",
                     ""};

  CLI::App *remove =
      target->add_subcommand("remove", "remove ARCH's set-up: its folder, with all it holds");
  begin_command(remove, &opt->operands, "TARGET");
  add_prefix_option(remove, opt);
  end_command(remove, &opt->help);
  cl->texts[remove] = {"bindlet target remove ARCH [--prefix DIR]",
                       "Removes the set-up of ARCH whole: the folder ARCH in the folder of the\n"
                       "targets, with its sysroot, its launcher library and its toolchain file.\n",
                       ""};

  CLI::App *inspect = app.add_subcommand(
      "inspect", "print what EXECUTABLE holds, without running it or needing its key");
  begin_command(inspect, &opt->operands, "FILE");
  inspect->add_flag("--json", opt->json, "print one line of JSON instead");
  end_command(inspect, &opt->help);
  cl->texts[inspect] = {"bindlet inspect EXECUTABLE [--json]",
                        wrap_words("Prints what EXECUTABLE, made by bindlet for any target, "
                                   "holds, from its .bindlet section, without running it or "
                                   "needing its key: bindlet's version, the target, shared or "
                                   "static, the call type, whether a key is set, and the name, "
                                   "size and SHA-256 of the program and of each routine.",
                                   0, 79),
                        ""};

  CLI::App *help =
      app.add_subcommand("help", "print the help of COMMAND (bindlet help target add), or this");
  begin_command(help, &opt->operands, "COMMAND");
  end_command(help, &opt->help);
  cl->texts[help] = {"bindlet help [COMMAND]",
                     "Prints the help of COMMAND (build, record, target, target add, ...), or\n"
                     "without one the overview of bindlet's commands.\n",
                     ""};

  // The packages install the scripts; a bindlet used from its build folder
  // gets them from this command.
  CLI::App *completion = app.add_subcommand(
      "completion", "print the completion script of SHELL, bash or zsh (source it)");
  begin_command(completion, &opt->operands, "SHELL");
  end_command(completion, &opt->help);
  cl->texts[completion] = {"bindlet completion SHELL",
                           "Prints the completion script of bindlet for SHELL, bash or zsh, as\n"
                           "make install and the Debian package install it; for a bindlet used\n"
                           "from its build folder: source <(bindlet completion bash).\n",
                           ""};
  cl->commands = {build, record, target, inspect, help, completion};
}

// The usage lines of cmd: its own, else those of its commands.
static std::string usage_of(const command_line &cl, const CLI::App &cmd) {
  const std::string &own = cl.texts.at(&cmd).usage;
  if (!own.empty()) return own + "\n";
  std::string usage;
  for (const CLI::App *c :
       cmd.get_subcommands([](const CLI::App *c) { return !c->get_group().empty(); })) {
    usage += usage_of(cl, *c);
  }
  return usage;
}

// The help of cmd, with the usage lines of its commands when it has none.
static std::string help_text(const command_line &cl, const CLI::App &cmd) {
  command_text text = cl.texts.at(&cmd);
  text.usage = usage_of(cl, cmd);
  if (&cmd == &cl.app) text.usage += "bindlet --help | --version\n";
  return help_of(cmd, text);
}

// The visible commands of cmd, by name.
static std::vector<std::string> command_names(const CLI::App &cmd) {
  std::vector<std::string> names;
  for (const CLI::App *c :
       cmd.get_subcommands([](const CLI::App *c) { return !c->get_group().empty(); })) {
    names.push_back(c->get_name());
  }
  return names;
}

// "unknown command 'WORD'", with the command nearest to it.
static int unknown_command(const std::string &command, const CLI::App &parent,
                           const std::string &word) {
  std::string prefix = command.empty() ? "" : command + " ";
  std::string message = "unknown command '" + prefix + word + "'";
  std::string near = nearest_word(word, command_names(parent));
  if (!near.empty()) message += "; did you mean '" + prefix + near + "'?";
  return usage_error(command, message);
}

// The names of the architectures, as target_arch_names lists them.
static std::vector<std::string> arch_names() {
  std::vector<std::string> names;
  std::string list = target_arch_names();
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(", ", at);
    if (end == std::string::npos) end = list.size();
    names.push_back(list.substr(at, end - at));
    at = end + 2;
  }
  return names;
}

// "unknown architecture 'WORD'", with the one nearest to it and what the
// command takes (known: "--target takes one of ...").
static int unknown_arch(const std::string &command, const std::string &word,
                        const std::string &known) {
  std::string message = "unknown architecture '" + word + "'";
  std::string near = nearest_word(word, arch_names());
  message += near.empty() ? ": " : "; did you mean '" + near + "'? ";
  return usage_error(command, message + known);
}

// "unknown option 'WORD'", with the option of cmd nearest to it.
static int unknown_option(const std::string &command, const CLI::App &cmd,
                          const std::string &word) {
  std::string name = word.substr(0, word.find('='));
  std::vector<std::string> names;
  for (const CLI::Option *o : cmd.get_options()) {
    if (o->get_group().empty() || !o->nonpositional()) continue;
    for (const std::string &s : o->get_snames()) names.push_back("-" + s);
    for (const std::string &l : o->get_lnames()) names.push_back("--" + l);
  }
  std::string message = "unknown option '" + name + "'";
  std::string near = nearest_word(name, names);
  if (!near.empty()) message += "; did you mean '" + near + "'?";
  return usage_error(command, message);
}

// True when word is an option of cmd that takes a value, given on its own
// ("-o", "--name"), so that the word after it is that value.
static bool takes_value(CLI::App *cmd, const std::string &word) {
  if (word.size() < 2 || word[0] != '-' || word.find('=') != std::string::npos) return false;
  const CLI::Option *o = cmd->get_option_no_throw(word);
  return o != nullptr && o->get_items_expected_min() > 0;
}

// Parses argv into *opt along cl's declarations. Returns -1 when the command
// line is sound (or asks for help or the version, which it prints), else the
// exit status to end with.
static int parse_command_line(command_line &cl, int argc, char **argv, options *opt) {
  if (argc < 2) {
    std::string usage = help_text(cl, cl.app);
    usage.resize(usage.find("\n\n") + 1);
    fputs(usage.c_str(), stderr);
    return exit_usage;
  }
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
  // The command whose help a usage error names.
  std::string hint = leaf != nullptr ? leaf->get_name() : cmd != nullptr ? cmd->get_name() : "";
  if (leaf != nullptr && leaf != cmd) hint = cmd->get_name() + " " + hint;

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
      return usage_error(hint,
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
    return usage_error(hint, "option '" + words.back() + "' needs a value");
  } catch (const CLI::ParseError &e) {
    return usage_error(hint, e.what());
  }

  if (cmd == nullptr) {
    if (cl.help) return print_output(help_text(cl, cl.app));
    if (cl.version) return print_output("bindlet " BINDLET_VERSION "\n");
    std::vector<std::string> unknown = cl.app.remaining();
    std::string first = unknown.empty() ? words[0] : unknown[0];
    if (first.size() > 1 && first[0] == '-') return unknown_option("", cl.app, first);
    return unknown_command("", cl.app, first);
  }
  if (opt->help) return print_output(help_text(cl, leaf != nullptr ? *leaf : *cmd));
  if (leaf == nullptr) {
    if (argc < 3) {
      std::vector<std::string> names = command_names(*cmd);
      std::string list;
      for (size_t i = 0; i < names.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
      }
      return usage_error(hint, "give the command of target: " + list);
    }
    if (argv[2][0] == '-') return unknown_option(hint, *cmd, argv[2]);
    return unknown_command(hint, *cmd, argv[2]);
  }
  if (leaf != cmd) {
    opt->command = "target ";
    cmd = leaf;
  }
  for (const std::string &w : cmd->remaining()) {
    if (w.size() > 1 && w[0] == '-') return unknown_option(hint, *cmd, w);
  }
  for (const CLI::Option *o : cmd->get_options()) {
    if (o->get_items_expected_min() > 0 && o->count() > 1 && o->get_name() != "operands" &&
        o->get_name() != "--routine-path" && o->get_name() != "--data") {
      return usage_error(hint, "option '" + o->get_name() + "' given more than once");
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
      return usage_error(hint, "option '" + std::string(v.first) + "' has an empty value");
  }
  for (const std::string &folders : opt->routine_path) {
    if (folders.empty()) return usage_error(hint, "option '--routine-path' has an empty value");
  }
  for (const std::string &path : opt->data) {
    if (path.empty()) return usage_error(hint, "option '--data' has an empty value");
  }
  opt->command += cmd->get_name();
  opt->has_name = cmd->get_option_no_throw("--name") != nullptr && cmd->count("--name") > 0;
  opt->has_call_type =
      cmd->get_option_no_throw("--call-type") != nullptr && cmd->count("--call-type") > 0;
  opt->operands.insert(opt->operands.end(), after_options.begin(), after_options.end());
  return -1;
}

// bindlet help [COMMAND]: the help of the command that the operands name.
static int run_help(const command_line &cl, const options &opt) {
  const CLI::App *cmd = &cl.app;
  std::string path;
  for (const std::string &word : opt.operands) {
    const CLI::App *next = nullptr;
    for (const CLI::App *c : cmd->get_subcommands([](const CLI::App *) { return true; })) {
      if (c->get_name() == word) next = c;
    }
    if (next == nullptr) return unknown_command(path, *cmd, word);
    path += (path.empty() ? "" : " ") + word;
    cmd = next;
  }
  return print_output(help_text(cl, *cmd));
}

// The words that the completion scripts offer for values of these names.
static value_words completion_words() {
  value_words words;
  words["ARCH"] = arch_names();
  words["TYPE"] = {"subroutine", "command"};
  words["SHELL"] = {"bash", "zsh"};
  return words;
}

// bindlet completion SHELL.
static int run_completion(const command_line &cl, const options &opt) {
  if (opt.operands.size() != 1) return usage_error("completion", "give the shell: bash or zsh");
  std::string script = completion_script(cl.app, opt.operands[0], completion_words());
  if (script.empty()) {
    return usage_error("completion",
                       "no completion for the shell '" + opt.operands[0] + "': bash or zsh");
  }
  return print_output(script);
}

// The file name that build gives the executable of program for a target's
// system (null: this machine's) when -o names no file: PROGRAM's file name
// less its last extension, with what an executable's name ends in there.
// Returns false with the reason.
static bool default_output_name(const std::string &program, const target_system *system,
                                std::string *name, std::string *error) {
  std::string file = base_name(program);
  size_t dot = file.rfind('.');
  if (program == "-" || dot == std::string::npos || dot == 0 || dot + 1 == file.size()) {
    *error = "cannot name the output after '" + program +
             "', which has no extension to drop: give it with -o OUTPUT";
    return false;
  }
  *name = file.substr(0, dot) + (system != nullptr ? system->executable_suffix : "");
  return true;
}

// True when path is a folder, or ends in "/" as only a folder's name does. A
// link to a folder is not taken for one, as no link is taken for the output;
// "link/" is the folder it leads to.
static bool names_folder(const std::string &path) {
  struct stat st;
  return !path.empty() &&
         (path.back() == '/' || (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)));
}

// True when path names the same file as input: writing it would destroy the input.
static bool same_file(const std::string &path, const std::string &input) {
  struct stat a, b;
  return input != "-" && stat(path.c_str(), &a) == 0 && stat(input.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Checks what the parser cannot see; returns -1 when sound, else the status.
static int check_options(options *opt) {
  if (opt->operands.empty()) return usage_error(opt->command, "no program given");
  opt->program = opt->operands[0];
  if (opt->program.empty()) return usage_error(opt->command, "the program's path is empty");
  opt->routines.assign(opt->operands.begin() + 1, opt->operands.end());
  std::string routine_error = check_routine_files(opt->program, opt->routines);
  if (!routine_error.empty()) return usage_error(opt->command, routine_error);
  if (!opt->target.empty() && find_target_arch(opt->target) == nullptr) {
    return unknown_arch(opt->command, opt->target, "--target takes one of " + target_arch_names());
  }
  const target_system *system =
      opt->target.empty() ? nullptr : &system_of(*find_target_arch(opt->target));
  if (opt->output.empty() && opt->command == "record") {
    return usage_error(opt->command, "no output given (-o FILE)");
  }
  // Without -o, or with a folder, the executable gets its default name, in
  // the current folder or that one.
  if (opt->command == "build" && (opt->output.empty() || names_folder(opt->output))) {
    std::string name, error;
    if (!default_output_name(opt->program, system, &name, &error)) {
      return usage_error(opt->command, error);
    }
    if (!opt->output.empty() && opt->output.back() != '/') opt->output += "/";
    opt->output += name;
    if (same_file(opt->output, opt->program)) {
      return usage_error(opt->command, "the output would be '" + opt->output +
                                           "', the program itself: give it with -o OUTPUT");
    }
  }
  if (opt->no_key && !opt->key_file.empty()) {
    return usage_error(opt->command, "--no-key and --key-file exclude each other");
  }
  if (!opt->no_key && opt->key_file.empty()) {
    return usage_error(opt->command,
                       "give the disclosure key with --key-file FILE, or --no-key for none");
  }
  if (opt->has_call_type && opt->call_type != "command" && opt->call_type != "subroutine") {
    return usage_error(opt->command,
                       "--call-type is command or subroutine, not '" + opt->call_type + "'");
  }
  if (opt->has_name && opt->name.find('\0') != std::string::npos) {
    return usage_error(opt->command, "the name holds a NUL byte");
  }
  if (opt->program == "-" && opt->key_file == "-") {
    return usage_error(opt->command,
                       "the program and the key cannot both come from standard input");
  }
  if (opt->command == "build" && opt->output == "-") {
    return usage_error(opt->command, "an executable cannot go to standard output");
  }
  const target_arch *precompile_arch =
      opt->precompile && !opt->target.empty() ? find_target_arch(opt->target) : nullptr;
  if (precompile_arch != nullptr && precompile_arch->qemu[0] == '\0') {
    return usage_error(opt->command,
                       "--precompile has the target's interpreter make the image under "
                       "qemu-user, which does not run " +
                           opt->target + " executables: it cannot go with --target " +
                           opt->target);
  }
  if (!opt->target_prefix.empty() && opt->target.empty() && !opt->static_link) {
    return usage_error(opt->command, "--target-prefix goes with --target ARCH or --static");
  }
  return -1;
}

// ---- Other architectures -----------------------------------------------------

// The folder of the targets: --prefix (or --target-prefix), else
// $BINDLET_TARGET_PREFIX, made absolute, else the default one. Returns ""
// after printing the reason.
static std::string target_prefix_of(const options &opt) {
  std::string error;
  std::string given = opt.target_prefix;
  const char *variable = getenv("BINDLET_TARGET_PREFIX");
  if (given.empty() && variable != nullptr) given = variable;
  if (given.empty()) {
    std::string prefix = default_target_prefix(&error);
    if (prefix.empty()) print_error(error);
    return prefix;
  }
  if (given[0] == '/') return given;
  std::string cwd(4096, '\0');
  if (getcwd(&cwd[0], cwd.size()) == nullptr) {
    print_error("cannot find the current folder: " + std::string(strerror(errno)));
    return "";
  }
  return cwd.substr(0, cwd.find('\0')) + "/" + given;
}

// The command that sets arch up where opt looks for it.
static std::string target_add_command(const options &opt, const target_arch &arch) {
  std::string cmd = std::string("bindlet target add ") + arch.name;
  if (!opt.target_prefix.empty()) cmd += " --prefix " + opt.target_prefix;
  return cmd;
}

// The folder where opt finds arch set up, in *folder; returns -1, or else the
// exit status after a message that what (OUTPUT) cannot be made, and how
// to set arch up.
static int set_up_target(const options &opt, const target_arch &arch, const char *what,
                         target_folder *folder) {
  std::string prefix = target_prefix_of(opt);
  if (prefix.empty()) return exit_usage;
  *folder = target_folder_of(prefix, arch);
  if (target_is_set_up(*folder)) return -1;
  return fail(exit_compiler, what, opt.output,
              std::string("the target ") + arch.name + " is not set up in '" + prefix +
                  "': run '" + target_add_command(opt, arch) + "'");
}

// The other architecture that opt builds for, or null for this machine's.
static const target_arch *foreign_target(const options &opt) {
  const target_arch *arch = opt.target.empty() ? nullptr : find_target_arch(opt.target);
  return arch == host_target_arch() ? nullptr : arch;
}

// The architecture whose set-up the build links with: the other one it
// builds for, or this machine's for --static, whose standalone interpreter
// its set-up builds; null for this machine's shared build.
static const target_arch *linked_set_up(const options &opt) {
  const target_arch *arch = foreign_target(opt);
  return arch == nullptr && opt.static_link ? host_target_arch() : arch;
}

// True when the executable links the standalone interpreter.
static bool is_standalone(const options &opt) {
  const target_arch *arch = foreign_target(opt);
  return opt.static_link || (arch != nullptr && system_of(*arch).static_only);
}

static const char no_host_interpreter[] =
    "bindlet has no standalone interpreter for this machine's architecture";

// bindlet target add ARCH, bindlet target list, bindlet target remove ARCH.
static int run_target_command(const options &opt) {
  bool add = opt.command == "target add", remove = opt.command == "target remove";
  if ((add || remove) && opt.operands.empty()) {
    return usage_error(opt.command, "no architecture given");
  }
  size_t allowed = add || remove ? 1 : 0;
  if (opt.operands.size() > allowed) {
    return usage_error(opt.command, "unexpected operand '" + opt.operands[allowed] + "'");
  }
  std::string prefix = target_prefix_of(opt);
  if (prefix.empty()) return exit_usage;
  if (!add && !remove) {
    std::string lines;
    for (const target_arch *a : list_targets(prefix)) {
      lines += std::string(a->name) + " " + target_folder_of(prefix, *a).sysroot + "\n";
    }
    return print_output(lines);
  }
  const target_arch *arch = find_target_arch(opt.operands[0]);
  if (arch == nullptr) {
    return unknown_arch(opt.command, opt.operands[0], "bindlet knows " + target_arch_names());
  }
  std::string error;
  if (remove) {
    target_folder folder = target_folder_of(prefix, *arch);
    struct stat st;
    if (lstat(folder.dir.c_str(), &st) != 0 && errno == ENOENT) {
      return fail(exit_compiler, "cannot remove the target", arch->name,
                  "it is not set up in '" + prefix + "'");
    }
    if (!remove_target(*arch, prefix, &error)) {
      return fail(exit_output, "cannot remove the target", arch->name, error);
    }
    return exit_ok;
  }
  // The launcher's sources come with it: beside the installed bindlet, or in
  // the source tree for the build tree's.
  launcher_files files;
  if (!find_launcher(build_tree_launcher(), &files, &error) ||
      !add_target(*arch, prefix, files.sourcedir, &error)) {
    return fail(exit_compiler, "cannot set up the target", arch->name, error);
  }
  return print_output(std::string(arch->name) + " " + target_folder_of(prefix, *arch).sysroot +
                      "\n");
}

// ---- Inspecting --------------------------------------------------------------

// bindlet inspect EXECUTABLE [--json].
static int run_inspect(const options &opt) {
  if (opt.operands.empty()) return usage_error(opt.command, "no executable given");
  if (opt.operands.size() > 1) {
    return usage_error(opt.command, "unexpected operand '" + opt.operands[1] + "'");
  }
  const std::string &path = opt.operands[0];
  std::string error;
  inspection in;
  if (!inspect_file(path, &in, &error)) return fail(exit_input, "cannot inspect", path, error);
  return print_output(opt.json ? inspection_json(in) : inspection_text(in));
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
  if (opt.output == "-") return print_output(source);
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

static int build(const options &opt, const std::string &source, bool has_routines,
                 bool has_data, bool loads_packages) {
  std::string error;
  launcher_files files;
  if (!find_launcher(build_tree_launcher(), &files, &error)) {
    return fail(exit_compiler, "cannot build", opt.output, error);
  }
  build_settings settings;
  settings.verbose = opt.verbose;
  settings.debug = opt.debug;
  settings.precompiled = opt.precompile;
  settings.routines = has_routines;
  settings.data = has_data;
  settings.function_packages = loads_packages;
  if (opt.static_link && linked_set_up(opt) == nullptr) {
    return fail(exit_compiler, "cannot build", opt.output, no_host_interpreter);
  }
  if (const target_arch *arch = linked_set_up(opt)) {
    target_folder folder;
    int status = set_up_target(opt, *arch, "cannot build", &folder);
    if (status >= 0) return status;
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
  }
  pending_output out;
  if (!begin_output(opt.output, &out, &error)) {
    return fail(exit_output, "cannot write", opt.output, error);
  }
  // The compiler writes the temporary file by name.
  close(out.fd);
  out.fd = -1;
  bool write_failed = false;
  if (!build_executable(source, files, settings, out.temp_path, &error, &write_failed)) {
    abandon_output(&out);
    if (write_failed) return fail(exit_output, "cannot write", opt.output, error);
    return fail(exit_compiler, "cannot build", opt.output, error);
  }
  if (!commit_output(&out, 0777, &error))
    return fail(exit_output, "cannot write", opt.output, error);
  return exit_ok;
}

// make_image_for_build: the image is made, or not, with the reason in *error.
static const int image_made = -1, image_not_made = -2;

// Makes the tokenized image of program for opt's build with the interpreter
// that the executable links: bindlet's own for this machine's shared build;
// the standalone interpreter's tokenizer, which its set-up built fully
// static, for a standalone one, run natively or under qemu-user; for another
// architecture's shared build, a tokenizer linked as the executable will be,
// with the target's libraries, run under qemu-user. Returns image_made or
// image_not_made (the reason in *error), or the exit status after a message
// of its own.
static int make_image_for_build(const options &opt, const std::string &program,
                                std::string *image, std::string *error) {
  const target_arch *arch = linked_set_up(opt);
  if (arch == nullptr && !opt.static_link) {
    return make_tokenized_image(program, image, error) ? image_made : image_not_made;
  }
  const char *what = opt.command == "build" ? "cannot build" : "cannot write";
  if (arch == nullptr) return fail(exit_compiler, what, opt.output, no_host_interpreter);
  target_folder folder;
  int status = set_up_target(opt, *arch, what, &folder);
  if (status >= 0) return status;
  std::string qemu = qemu_of(*arch);
  bool native = arch == host_target_arch();
  if (!native && !on_path(qemu)) {
    return fail(exit_compiler, what, opt.output,
                std::string("--precompile has the interpreter of ") + arch->name +
                    " make the image under qemu-user, and '" + qemu +
                    "' is not installed: install the package qemu-user-static");
  }
  // The tokenizer is made and run where the executable goes: a folder for
  // temporary files may not let programs run from it (noexec), and qemu-user
  // reads it either way. Else, as for a record written to standard output,
  // in the folder for temporary files; the build then says what is wrong
  // with the output's.
  std::vector<std::string> folders;
  if (opt.output != "-") folders.push_back(dir_name(opt.output));
  folders.push_back(temp_root());
  if (opt.static_link) {
    std::string tokenizer = standalone_tokenizer(*arch, folder);
    if (tokenizer.empty()) {
      return fail(exit_compiler, what, opt.output,
                  std::string("the standalone interpreter of ") + arch->name +
                      " is not built in '" + folder.dir + "': run '" +
                      target_add_command(opt, *arch) + "'");
    }
    std::vector<std::string> run;
    if (!native) run.push_back(qemu);
    run.push_back(tokenizer);
    return make_tokenized_image_with(run, folders, program, image, error) ? image_made
                                                                          : image_not_made;
  }
  launcher_files files;
  build_settings settings;
  if (!use_target(*arch, folder, false, &files, &settings, error)) {
    return fail(exit_compiler, what, opt.output, *error);
  }
  tokenizer_build t;
  t.runner = {qemu, "-L", folder.sysroot};
  t.compiler = settings.compiler;
  t.compiler.insert(t.compiler.end(), settings.target_flags.begin(), settings.target_flags.end());
  t.libraries = {"-lregina"};
  t.libraries.insert(t.libraries.end(), settings.system_libraries.begin(),
                     settings.system_libraries.end());
  return make_tokenized_image_by(t, folders, program, image, error) ? image_made : image_not_made;
}

// Reads the data files of --data into *data; the program and its routines
// are no data. Returns -1, or the status after the message.
static int read_data_files(const options &opt, const std::vector<packed_file> &files,
                           std::vector<data_source> *data) {
  if (opt.data.empty()) return -1;
  std::vector<std::string> excluded;
  for (const packed_file &f : files) excluded.push_back(f.path);
  if (!opt.key_file.empty() && opt.key_file != "-") excluded.push_back(opt.key_file);
  data_refusal refused;
  if (!collect_data_files(opt.program, opt.data, excluded, data, &refused)) {
    return fail(exit_input, refused.what, refused.file, refused.reason);
  }
  return -1;
}

// The checker of a standalone build's syntax check, in *checker: the
// tokenizer of this machine's standalone interpreter, else, for another
// architecture's Linux, its own under qemu-user. Returns -1, or else the exit
// status after a message that says what to set up.
static int find_standalone_checker(const options &opt, std::vector<std::string> *checker) {
  std::string prefix = target_prefix_of(opt);
  if (prefix.empty()) return exit_usage;
  const char *what = opt.command == "build" ? "cannot build" : "cannot write";
  // A target that is not set up is told first: it is the first thing to do.
  const target_arch *arch = foreign_target(opt);
  target_folder folder;
  if (arch != nullptr) {
    int status = set_up_target(opt, *arch, what, &folder);
    if (status >= 0) return status;
  }
  const target_arch *host = host_target_arch();
  if (host != nullptr) {
    std::string tokenizer = standalone_tokenizer(*host, target_folder_of(prefix, *host));
    if (!tokenizer.empty()) {
      *checker = {tokenizer};
      return -1;
    }
  }
  if (arch != nullptr && arch->qemu[0] != '\0' && on_path(qemu_of(*arch))) {
    std::string tokenizer = standalone_tokenizer(*arch, folder);
    if (!tokenizer.empty()) {
      *checker = {qemu_of(*arch), tokenizer};
      return -1;
    }
  }
  if (host == nullptr) return fail(exit_compiler, what, opt.output, no_host_interpreter);
  return fail(exit_compiler, what, opt.output,
              std::string("the syntax check runs the standalone interpreter, which is not set "
                          "up in '") +
                  prefix + "': run '" + target_add_command(opt, *host) +
                  "' (or pack unchecked with --no-check)");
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
  command_line cl;
  declare_command_line(&cl, &opt);
  int status = parse_command_line(cl, argc, argv, &opt);
  if (status >= 0) return status;
  if (opt.command.compare(0, 7, "target ") == 0) return run_target_command(opt);
  if (opt.command == "inspect") return run_inspect(opt);
  if (opt.command == "help") return run_help(cl, opt);
  if (opt.command == "completion") return run_completion(cl, opt);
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
  if (opt.output != "-") {
    std::string refusal = why_not_replaceable(opt.output, opt.command == "record");
    if (!refusal.empty()) return fail(exit_output, "cannot write", opt.output, refusal);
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
  // Packed, a file would end at its first NUL byte, with or without the check.
  for (size_t i = 0; i < files.size(); ++i) {
    std::string refusal = nul_byte_refusal(files[i].text);
    if (!refusal.empty()) {
      return fail(exit_input, i == 0 ? "cannot pack the program" : "cannot pack the routine",
                  files[i].path, refusal);
    }
  }
  // The interpreter parses every file, the routines as the program: the
  // interpreter that the executable runs.
  std::vector<std::string> checker;
  if (!opt.no_check && is_standalone(opt)) {
    status = find_standalone_checker(opt, &checker);
    if (status >= 0) return status;
  }
  for (size_t i = 0; !opt.no_check && i < files.size(); ++i) {
    const char *what = i == 0 ? "program" : "routine";
    syntax_status checked = checker.empty()
                                ? check_syntax(files[i].text, files[i].path, &error)
                                : check_syntax_with(checker, files[i].text, files[i].path, &error);
    switch (checked) {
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

  // The standalone interpreter loads no library: it finds the regutil
  // package (as regutil or rexxutil) inside the executable, and no other.
  bool loads_packages = false;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!calls_rxfuncadd(files[i].text)) continue;
    loads_packages = true;
    for (const package_use &use : is_standalone(opt) ? rxfuncadd_packages(files[i].text)
                                                     : std::vector<package_use>()) {
      std::string library = use.library;
      for (char &c : library) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      if (library == "regutil" || library == "rexxutil") continue;
      print_warning(std::string(i == 0 ? "the program '" : "the routine '") + files[i].path +
                    "' line " + std::to_string(use.line) + " loads " +
                    (use.library.empty() ? std::string("a function package named at run time")
                                         : "the function package '" + use.library + "'") +
                    " with RxFuncAdd, but a standalone executable holds only the regutil "
                    "package and loads no other");
    }
  }
  // Packed, a call that nothing in the executable answers reaches whatever
  // file or command of that name the machine it runs on has.
  for (const std::string &warning : unbundled_call_warnings(files, folders)) print_warning(warning);
  for (const std::string &warning : builtin_routine_warnings(files)) print_warning(warning);

  // A program that reads its arguments as one string, packed with the default,
  // gets only the first of several: the interpreter, running the file, would
  // have given it all of them.
  // In a CMake build, the option is bindlet_add_executable's argument.
  size_t line = opt.has_call_type ? 0 : line_reading_one_argument(program);
  if (line > 0) {
    const char *cmake_target = getenv("BINDLET_CMAKE_TARGET");
    std::string give = "build with --call-type command",
                keep = "or --call-type subroutine to keep this";
    if (cmake_target != nullptr && cmake_target[0] != '\0') {
      give = "give bindlet_add_executable(" + std::string(cmake_target) + ") CALL_TYPE command";
      keep = "or CALL_TYPE subroutine to keep this";
    }
    print_warning("the program '" + opt.program + "' reads its arguments as one string (line " +
                  std::to_string(line) + "); run with several arguments it gets only the first: " +
                  give + " to run it as the interpreter runs the file, " + keep);
  }

  std::string name = opt.has_name ? opt.name : base_name(opt.program);
  int32_t call_type = opt.call_type == "command" ? call_type_command : call_type_subroutine;
  // A program without a clause runs nothing, and has no image to make.
  std::string block;
  packed_image image_info;
  if (opt.precompile && program_has_clause(program.data(), program.size())) {
    std::string image;
    int made = make_image_for_build(opt, program, &image, &error);
    if (made >= 0) return made;
    if (made == image_made &&
        make_precompiled_block(image, program, &block, &error)) {
      image_info = {image.size(), block.size()};
    } else if (opt.no_check) {
      // Packed unchecked, a program with a syntax error has no image: it runs
      // from its text, and the interpreter reports the error when it runs.
      print_warning("the program '" + opt.program + "' is packed without a tokenized image: " +
                    error);
      block.clear();
    } else {
      return fail(exit_input, "cannot precompile the program", opt.program, error);
    }
  }
  std::vector<data_source> data;
  status = read_data_files(opt, files, &data);
  if (status >= 0) return status;
  std::string source;
  if (!make_record_source(program, name, key, call_type, routines, &source, &error, image_info,
                          data)) {
    return fail(exit_input, "cannot pack the program", opt.program, error);
  }
  if (!block.empty()) source += precompiled_record_source(block);
  return opt.command == "build"
             ? build(opt, source, !routines.empty(), !data.empty(), loads_packages)
                                : write_record(opt, source);
}

int main(int argc, char **argv) {
  open_closed_standard_streams();
  // A program too large for this machine's memory ends in a message, not in
  // an abort.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    print_error("out of memory");
    return exit_input;
  }
}
