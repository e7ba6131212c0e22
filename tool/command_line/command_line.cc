// The declarations of bindlet's commands and options, with the texts of
// their help, and the two commands that are made from them alone: help and
// completion.
#include "command_line/command_line.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <utility>

#include "command_line/completion.h"
#include "common/messages.h"
#include "packing/routine_files.h"
#include "targets/target.h"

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

// An option given as often as wanted, each value kept in order.
static void add_repeated_option(CLI::App *cmd, const char *name, std::vector<std::string> *values,
                                const std::string &text, const char *type) {
  cmd->add_option(name, *values, text)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name(type);
}

// "NAME, NAME.rexx, ... or NAME.rx": the files the interpreter's search tries.
static std::string routine_file_names() {
  const std::vector<std::string> &suffixes = routine_suffixes();
  std::string names;
  for (size_t i = 0; i < suffixes.size(); ++i) {
    names += i == 0 ? "" : i + 1 == suffixes.size() ? " or " : ", ";
    names += "NAME" + suffixes[i];
  }
  return names;
}

// The options that build and record share.
// The options of the executable's file, its name and its key, which build
// and record take.
static void add_output_options(CLI::App *cmd, options *opt, bool build) {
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
}

// run builds as build does, into a folder of its own, and without a key.
static void add_pack_options(CLI::App *cmd, options *opt) {
  bool run = cmd->get_name() == "run";
  bool build = run || cmd->get_name() == "build";
  // Each is taken once: parse_command_line refuses a repeat, which CLI11
  // counts when it keeps the last value.
  const auto once = CLI::MultiOptionPolicy::TakeLast;
  if (!run) add_output_options(cmd, opt, build);
  cmd->add_option("--call-type", opt->call_type,
                  "how the program gets its command line: subroutine (the default) gives it "
                  "every argument as one of its own, as 'regina -a PROGRAM ARGS' does (at most "
                  "32 in a shared build); command joins any number into one string, a blank "
                  "between each, as "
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
                     "linked statically (there is no Regina DLL to rely on); the names "
                     "that uname -m prints are taken too: " +
                     target_arch_aliases()
               : "write the record for ARCH, one of " + target_arch_names() +
                     ": it is the same record as for any other, but for the image of "
                     "--precompile, which ARCH's interpreter makes")
      ->multi_option_policy(once)
      ->type_name("ARCH");
  // Given as often as wanted: one folder list each, one file or folder each.
  add_repeated_option(cmd, "--routine-path", &opt->routine_path,
                      "for each call that nothing answers, look in DIR (also a colon-separated "
                      "list: \"$REGINA_MACROS\") for the file " +
                          routine_file_names() +
                          " (in any case for an unquoted call) and bundle it, as given after "
                          "PROGRAM; the folders in order, each file found scanned in turn",
                      "DIR");
  add_repeated_option(cmd, "--data", &opt->data,
                      "pack PATH, a file or a folder with all its files, as data that the "
                      "program reads with its stream functions beside itself: its name is its "
                      "path relative to PROGRAM's folder, and a PATH outside that folder is "
                      "refused",
                      "PATH");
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
                std::string(run ? "print the build's warnings and " : "print ") +
                    "a line for each routine that --routine-path adds: its name, "
                    "its file and the call that needed it, and for each file of a "
                    "call's name that it does not take, why" +
                    (build ? "; and the compiler's command line before running it" : ""));
}

static void add_signing_options(CLI::App *cmd, options *opt);

// The options of a Windows executable's resources, which build takes with
// --target windows-x64 and record for its --resource-script, and build's
// subsystem and signing.
static void add_windows_options(CLI::App *cmd, options *opt) {
  bool build = cmd->get_name() == "build";
  windows_options *w = &opt->windows;
  const auto once = CLI::MultiOptionPolicy::TakeLast;
  const char *with = build ? " (with --target windows-x64)" : " (with --resource-script)";
  if (!build) {
    cmd->add_option("--resource-script", opt->resource_script,
                    "also write the resources of the Windows executable (its manifest, version "
                    "resource and icon) as a script for windres to FILE, for a build of one's "
                    "own")
        ->multi_option_policy(once)
        ->type_name("FILE");
  }
  cmd->add_option("--version-info", w->version_info,
                  std::string("the version of the version resource, four numbers of 0 to 65535: "
                              "1.2.3.4 (default: 0.0.0.0)") +
                      with)
      ->multi_option_policy(once)
      ->type_name("VERSION");
  const std::pair<const char *, std::string *> fields[] = {{"--description", &w->description},
                                                           {"--company", &w->company},
                                                           {"--copyright", &w->copyright}};
  const char *texts[] = {"the version resource's description (default: the name)",
                         "the version resource's company", "the version resource's copyright"};
  for (size_t i = 0; i < 3; ++i) {
    cmd->add_option(fields[i].first, *fields[i].second, std::string(texts[i]) + with)
        ->multi_option_policy(once)
        ->type_name("TEXT");
  }
  cmd->add_option("--icon", w->icon, std::string("the executable's icon, an .ico file") + with)
      ->multi_option_policy(once)
      ->type_name("FILE");
  if (!build) return;
  cmd->add_option("--windows-subsystem", w->subsystem,
                  "console (the default) or windows: a program that opens no console window, "
                  "whose SAY and messages go where its standard streams lead, else nowhere")
      ->multi_option_policy(once)
      ->type_name("SUBSYSTEM");
  add_signing_options(cmd, opt);
}

// The options of signing a Windows executable, which build and sign take.
static void add_signing_options(CLI::App *cmd, options *opt) {
  windows_options *w = &opt->windows;
  const auto once = CLI::MultiOptionPolicy::TakeLast;
  cmd->add_option("--sign-cert", w->sign_cert,
                  "sign the executable with osslsigncode: the certificate, PEM or DER, with "
                  "--sign-key; or a PKCS#12 file holding both, without it")
      ->multi_option_policy(once)
      ->type_name("FILE");
  cmd->add_option("--sign-key", w->sign_key, "the private key of --sign-cert, PEM or DER")
      ->multi_option_policy(once)
      ->type_name("FILE");
  cmd->add_option("--sign-password-file", w->sign_password_file,
                  "the password of the key (or of the PKCS#12 file) is FILE's first line")
      ->multi_option_policy(once)
      ->type_name("FILE");
  cmd->add_option("--sign-password-env", w->sign_password_env,
                  "the password of the key is the value of the environment variable VAR")
      ->multi_option_policy(once)
      ->type_name("VAR");
  cmd->add_option("--timestamp-url", w->timestamp_url,
                  "have the time-stamp server at URL (RFC 3161) countersign the signature; the "
                  "signing time is $SOURCE_DATE_EPOCH when set, else the time of the build")
      ->multi_option_policy(once)
      ->type_name("URL");
}

// The option of the target commands.
static void add_prefix_option(CLI::App *cmd, options *opt) {
  cmd->add_option("--prefix", opt->target_prefix,
                  std::string("the folder of the targets ") + prefix_default_text)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->type_name("DIR");
}

// An option of one target command: its name, the flag or the value it sets
// (with the value's name), and its help.
struct target_option {
  const char *name;
  bool *flag;
  std::string *value;
  const char *type;
  const char *text;
};

// A target command: NAME, what its line in the list says, its operand, and
// its help (usage and about), with the --prefix that each takes and its own
// flags.
static void add_target_command(command_line *cl, CLI::App *target, options *opt, const char *name,
                               const char *summary, const char *operand, command_text text,
                               const std::vector<target_option> &own = {}) {
  CLI::App *cmd = target->add_subcommand(name, summary);
  begin_command(cmd, &opt->operands, operand);
  for (const target_option &o : own) {
    if (o.flag != nullptr) {
      cmd->add_flag(o.name, *o.flag, o.text);
    } else {
      cmd->add_option(o.name, *o.value, o.text)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->type_name(o.type);
    }
  }
  // fetch sets nothing up: it has no folder of the targets.
  if (std::string(name) != "fetch") add_prefix_option(cmd, opt);
  end_command(cmd, &opt->help);
  cl->texts[cmd] = std::move(text);
}

void declare_command_line(command_line *cl, options *opt) {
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
  build
      ->add_option("--ship", opt->ship,
                   "write into DIR what the licences of the executable's parts ask to be shipped "
                   "with it: their notices and, when an LGPL part is linked in (--static, "
                   "windows-x64), a kit whose relink.sh relinks it (DIR: a new or empty folder, "
                   "or one that --ship wrote)")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->type_name("DIR");
  add_windows_options(build, opt);
  end_command(build, &opt->help);
  cl->texts[build] = {
      "bindlet build PROGRAM [ROUTINE ...] [--routine-path DIR ...] [-o OUTPUT]\n"
      "                     [--data PATH ...] [--ship DIR]\n"
      "                     [--name NAME] (--key-file FILE | --no-key)\n"
      "                     [--call-type TYPE] [--static] [--precompile] [--no-check]\n"
      "                     [--debug] [--target ARCH [--target-prefix DIR]] [-v]\n"
      "                     [--version-info VERSION] [--description TEXT]\n"
      "                     [--company TEXT] [--copyright TEXT] [--icon FILE]\n"
      "                     [--windows-subsystem SUBSYSTEM]\n"
      "                     [--sign-cert FILE [--sign-key FILE] [--timestamp-url URL]\n"
      "                      [--sign-password-file FILE | --sign-password-env VAR]]",
      "Compiles PROGRAM (\"-\": standard input), and each ROUTINE beside it, with\n"
      "the launcher into the executable OUTPUT, which runs it through the REXX\n"
      "interpreter (bindlet --help tells how).\n",
      compiler_text};

  CLI::App *run = app.add_subcommand(
      "run", "run PROGRAM as its executable runs, with ARGS, leaving no executable behind");
  begin_command(run, &opt->operands, "FILE");
  add_pack_options(run, opt);
  end_command(run, &opt->help);
  cl->texts[run] = {
      "bindlet run PROGRAM [ROUTINE ...] [--routine-path DIR ...]\n"
      "                   [--data PATH ...] [--call-type TYPE]\n"
      "                   [--static] [--precompile] [--no-check]\n"
      "                   [--target ARCH [--target-prefix DIR]] [-v] [-- ARGS ...]",
      wrap_words("Builds the executable that bindlet build makes of PROGRAM with the same "
                 "options (without a key), in a folder of its own, and runs it with ARGS, "
                 "the words after \"--\": the interpreter that the options choose (for "
                 "another ARCH, under qemu-user or wine), the call type, the routines and "
                 "the data. Nothing is left behind. The executable takes PROGRAM's file for "
                 "its own path: PARSE SOURCE names it and the data are served in its folder, "
                 "as the executable's beside it. Its standard streams, environment, signals "
                 "and exit status are the executable's; bindlet's own statuses (below) come "
                 "only before it runs.",
                 0, 79),
      compiler_text};

  CLI::App *record = app.add_subcommand(
      "record", "write only the record's C++ source to FILE (\"-\": standard output)");
  begin_command(record, &opt->operands, "FILE");
  add_pack_options(record, opt);
  add_windows_options(record, opt);
  end_command(record, &opt->help);
  cl->texts[record] = {
      "bindlet record PROGRAM [ROUTINE ...] [--routine-path DIR ...] -o FILE\n"
      "                      [--data PATH ...]\n"
      "                      [--name NAME] (--key-file FILE | --no-key)\n"
      "                      [--call-type TYPE] [--no-check] [--static] [--precompile]\n"
      "                      [--target ARCH [--target-prefix DIR]] [-v]\n"
      "                      [--resource-script FILE [--version-info VERSION]\n"
      "                       [--description TEXT] [--company TEXT] [--copyright TEXT]\n"
      "                       [--icon FILE]]",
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
  add_target_command(
      cl, target, opt, "add",
      "set ARCH up for --target: its cross compiler, sysroot and launcher library", "ARCH",
      {"bindlet target add ARCH [--from DIR] [--prefix DIR] [-v]",
       wrap_words("Sets ARCH up for bindlet build --target ARCH: installs its cross "
                  "compiler (as root; else names its package), makes its sysroot "
                  "from Debian's packages and builds the launcher library for it. "
                  "A second run changes nothing. ARCH is one of " +
                      target_arch_names() + " (or as uname -m names it: " + target_arch_aliases() +
                      ")" +
                      ". For windows-x64 the sysroot is built from the sources "
                      "of Regina, libsodium and LZ4 in Debian's archive, each "
                      "checked against its suite's signed index, and this "
                      "machine's architecture is set up too: its standalone "
                      "interpreter checks the syntax of Windows builds. Without the "
                      "network: 'bindlet target fetch ARCH -o DIR' on a machine "
                      "that has it, then --from DIR.",
                  0, 79),
       ""},
      {{"--from", nullptr, &opt->from, "DIR",
        "take what the set-up downloads from DIR, which 'bindlet target fetch ARCH "
        "-o DIR' made, in place of Debian's archive: the same signatures and "
        "hashes are checked"},
       {"-v,--verbose", &opt->verbose, nullptr, "", "show the package tool's own lines"}});
  add_target_command(
      cl, target, opt, "fetch",
      "download what setting ARCH up downloads into DIR, for target add --from DIR", "ARCH",
      {"bindlet target fetch ARCH -o DIR [-v]",
       wrap_words("Downloads what 'bindlet target add ARCH' downloads from Debian's archive "
                  "(ARCH's packages for the sysroot, the sources of the standalone interpreter) "
                  "into DIR, as the archive lays them out with its signed indexes, and sets "
                  "nothing up: 'bindlet target add ARCH --from DIR' then sets ARCH up on a "
                  "machine without the network. DIR may hold the downloads of several "
                  "architectures.",
                  0, 79),
       ""},
      {{"-o,--output", nullptr, &opt->output, "DIR", "the folder the downloads go into"},
       {"-v,--verbose", &opt->verbose, nullptr, "", "show the package tool's own lines"}});
  add_target_command(
      cl, target, opt, "list",
      "print each architecture set up and its sysroot folder (qemu-user's -L prefix)", "",
      {"bindlet target list [--prefix DIR]",
       "Prints each architecture set up and its sysroot folder, the prefix that\n"
       "qemu-user's -L takes to run its executables.\n",
       ""});
  add_target_command(cl, target, opt, "remove",
                     "remove ARCH's set-up: its folder, with all it holds", "TARGET",
                     {"bindlet target remove (ARCH | --all) [--prefix DIR]",
                      "Removes the set-up of ARCH whole: the folder ARCH in the folder of the\n"
                      "targets, with its sysroot, its launcher library and its toolchain file.\n"
                      "With --all, every set-up there (what apt-get remove bindlet leaves).\n",
                      ""},
                     {{"--all", &opt->all, nullptr, "",
                       "remove every architecture's set-up in the folder of the targets"}});

  CLI::App *inspect = app.add_subcommand(
      "inspect", "print what EXECUTABLE holds, without running it or needing its key");
  begin_command(inspect, &opt->operands, "FILE");
  inspect->add_flag("--json", opt->json, "print one line of JSON instead");
  end_command(inspect, &opt->help);
  cl->texts[inspect] = {"bindlet inspect EXECUTABLE [--json]",
                        wrap_words("Prints what EXECUTABLE, made by bindlet for any target, "
                                   "holds, from its .bindlet section, without running it or "
                                   "needing its key: bindlet's version, the target, shared or "
                                   "static, the call type, whether a key is set, the name, "
                                   "size and SHA-256 of the program and of each routine, and "
                                   "for a Windows executable who signed it.",
                                   0, 79),
                        ""};

  CLI::App *ship = app.add_subcommand(
      "ship", "run the link command of an executable and write what to ship with it into DIR");
  begin_command(ship, &opt->operands, "DIR");
  end_command(ship, &opt->help);
  cl->texts[ship] = {"bindlet ship DIR RECORD -- LINK-COMMAND ...",
                     wrap_words("Runs LINK-COMMAND, which links the record source RECORD "
                                "(compiled) with the launcher into an executable, and writes "
                                "into DIR what build --ship writes for it: the notices of the "
                                "parts it links in and, where one is under the LGPL, a kit whose "
                                "relink.sh runs LINK-COMMAND again on the kit's copies of what it "
                                "linked. CMake's bindlet_add_executable(... SHIP DIR) runs it as "
                                "the link's launcher.",
                                0, 79),
                     ""};
  CLI::App *sign = app.add_subcommand(
      "sign", "sign a Windows executable that bindlet made, with osslsigncode, in place");
  begin_command(sign, &opt->operands, "FILE");
  add_signing_options(sign, opt);
  end_command(sign, &opt->help);
  cl->texts[sign] = {
      "bindlet sign EXECUTABLE --sign-cert FILE [--sign-key FILE]\n"
      "                    [--timestamp-url URL]\n"
      "                    [--sign-password-file FILE | --sign-password-env VAR]",
      wrap_words("Signs EXECUTABLE, a Windows executable that bindlet made and "
                 "that is not signed yet, in place, as build's signing options "
                 "sign it: for an executable that a build of one's own linked "
                 "(CMake's bindlet_add_executable with SIGN_CERT).",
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
  cl->commands = {build, run, record, target, inspect, ship, sign, help, completion};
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

std::string help_text(const command_line &cl, const CLI::App &cmd) {
  command_text text = cl.texts.at(&cmd);
  text.usage = usage_of(cl, cmd);
  if (&cmd == &cl.app) text.usage += "bindlet --help | --version\n";
  return help_of(cmd, text);
}

std::vector<std::string> command_names(const CLI::App &cmd) {
  std::vector<std::string> names;
  for (const CLI::App *c :
       cmd.get_subcommands([](const CLI::App *c) { return !c->get_group().empty(); })) {
    names.push_back(c->get_name());
  }
  return names;
}

int run_help(const command_line &cl, options *opt) {
  const CLI::App *cmd = &cl.app;
  std::string path;
  for (const std::string &word : opt->operands) {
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
  words["SUBSYSTEM"] = {"console", "windows"};
  return words;
}

int run_completion(const command_line &cl, options *opt) {
  if (opt->operands.size() != 1) return usage_error("completion", "give the shell: bash or zsh");
  std::string script = completion_script(cl.app, opt->operands[0], completion_words());
  if (script.empty()) {
    return usage_error("completion",
                       "no completion for the shell '" + opt->operands[0] + "': bash or zsh");
  }
  return print_output(script);
}
