// bindlet's commands, a row each: name, summary, operands, options with
// their help, and the function that runs it.
#include "commands.h"

#include <string>
#include <utility>

#include "command_line/help_commands.h"
#include "inspect/inspect_command.h"
#include "packing/pack.h"
#include "packing/routine_files.h"
#include "packing/run_program.h"
#include "packing/ship_command.h"
#include "packing/signing.h"
#include "targets/target.h"
#include "targets/target_commands.h"

// The texts of bindlet's own help.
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

// Shown in three places: the notes of build, the notes of run and the notes of the overview. It is
// laid out by hand and ends in a newline, so the further "\n" that declare_bindlet_commands adds
// after it makes a blank line.
static const char compiler_text[] =
    "The compiler is $CXX, else c++. $CXXFLAGS and $LDFLAGS, when set, are passed\n"
    "to it after bindlet's own flags (LDFLAGS=-Wl,--build-id=none, say, leaves\n"
    "out the build ID).\n";

// Goes last into the overview's notes. The columns are aligned by hand, and nothing ties the text
// to the values that the commands return, so a status that changes its meaning has to be changed
// here too.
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

// Ends the descriptions of --target-prefix and --prefix. It holds no line breaks because help_of
// wraps descriptions with wrap_words, which splits at blanks only: a newline in here would count
// as part of a word and spoil the columns.
static const char prefix_default_text[] =
    "(default: $BINDLET_TARGET_PREFIX, else $XDG_DATA_HOME/bindlet/targets, else "
    "~/.local/share/bindlet/targets)";

// "NAME, NAME.rexx, ... or NAME.rx": the files the interpreter's search tries.
static std::string routine_file_names() {
  // The names in the help are made from the same list that routine_suffixes gives, so a suffix
  // added there shows up in the text of --routine-path without an edit here.
  const std::vector<std::string> &suffixes = routine_suffixes();
  std::string names;
  for (size_t i = 0; i < suffixes.size(); ++i) {
    // The first name gets no separator, the last " or ", those between ", ". Three suffixes .a, .b
    // and .c give "NAME.a, NAME.b or NAME.c"; two give "NAME.a or NAME.b". The test for the first
    // comes first, so that a single suffix, which is also the last, gives no leading " or ".
    names += i == 0 ? "" : i + 1 == suffixes.size() ? " or " : ", ";
    names += "NAME" + suffixes[i];
  }
  return names;
}

// The commands that pack a program: build makes an executable, record its
// record's source, run an executable that it runs and removes.
enum class packing_command { build, record, run };

// The option of the output, which build and record take.
static option_row output_option(options *opt, packing_command c) {
  // record has no default output, so its usage line shows -o FILE without brackets, while build's
  // shows [-o OUTPUT]. Both rows store into opt->output.
  if (c == packing_command::record) {
    return value_option("-o,--output", &opt->output, "FILE",
                        "the record's C++ source (\"-\": standard output)")
        .shown_required();
  }
  return value_option(
      "-o,--output", &opt->output, "OUTPUT",
      "the executable; when OUTPUT is a folder that exists, or ends in /, it goes into it under "
      "its default name: PROGRAM's file name less its last extension (tools/report.rexx: "
      "report; report.exe for windows-x64), which is also the output without -o, in the "
      "current folder");
}

// The options of the program's name and its key, which build and record take.
static void add_name_and_key_options(std::vector<option_row> *rows, options *opt) {
  // The rows are appended to the caller's list, so the place of this call in packing_options
  // decides where the name and the key stand in the usage line. Besides the string, this row is
  // given has_name, as the row of --call-type is given has_call_type.
  rows->push_back(value_option("--name", &opt->name, "NAME",
                               "the program's name when the executable cannot find its own path "
                               "(default: PROGRAM's file name)")
                      .judges_empty_value()
                      .tells_given(&opt->has_name));
  // This row and the next make one choice in the usage line, (--key-file FILE | --no-key): the
  // round brackets come from the required mark here, the bar from shown_or on --no-key. Renaming
  // --key-file means changing the name in that shown_or as well.
  rows->push_back(value_option("--key-file", &opt->key_file, "FILE",
                               "the disclosure key is FILE's first line (\"-\": standard input, "
                               "asked for twice without echo on a terminal); 'OUTPUT --key=KEY' "
                               "then prints the program")
                      .shown_required());
  rows->push_back(
      flag_option("--no-key", &opt->no_key, "no key: the executable never prints its program")
          .shown_or("--key-file"));
}

// The options of packing, which build, record and run take (run builds as
// build does, into a folder of its own, and without a key).
static std::vector<option_row> packing_options(options *opt, packing_command c) {
  // build is true for run too, since run makes an executable and takes build's wording. Text that
  // is for build alone therefore has to test build && !run, as the last option below does.
  bool run = c == packing_command::run;
  bool build = c != packing_command::record;
  std::vector<option_row> rows;
  // May be given more than once, each DIR being added to the list opt->routine_path; the usage
  // line shows that as [--routine-path DIR ...]. The description is built at run time, as the file
  // names in it come from routine_file_names.
  rows.push_back(each_value_option(
      "--routine-path", &opt->routine_path, "DIR",
      "for each call that nothing answers, look in DIR (also a colon-separated list: "
      "\"$REGINA_MACROS\") for the file " +
          routine_file_names() +
          " (in any case for an unquoted call) and bundle it, as given after PROGRAM; the "
          "folders in order, each file found scanned in turn"));
  // run declares neither an output nor, further down, a name or a key, so in a run these fields of
  // opt keep the values they started with.
  if (!run) rows.push_back(output_option(opt, c));
  rows.push_back(each_value_option(
      "--data", &opt->data, "PATH",
      "pack PATH, a file or a folder with all its files, as data that the program reads with "
      "its stream functions beside itself: its name is its path relative to PROGRAM's folder, "
      "and a PATH outside that folder is refused"));
  if (!run) add_name_and_key_options(&rows, opt);
  // The two types named in this text are listed again under TYPE in completion_words, which is
  // what the shells offer after --call-type. A new type belongs in both.
  rows.push_back(
      value_option(
          "--call-type", &opt->call_type, "TYPE",
          "how the program gets its command line: subroutine (the default) gives it every argument "
          "as one of its own, as 'regina -a PROGRAM ARGS' does (at most 32 in a shared build); "
          "command joins any number into one string, a blank between each, as 'regina PROGRAM "
          "ARGS' does")
          .judges_empty_value()
          .tells_given(&opt->has_call_type));
  // build and run read the first text, record the second: record links nothing itself, so for it
  // the flag only says how the executable made later will be linked.
  rows.push_back(flag_option(
      "--static", &opt->static_link,
      build ? "link everything into the executable, the C library too: the standalone "
              "interpreter (Regina with its regutil package, which 'bindlet target add ARCH' "
              "builds for this machine's architecture), libsodium and zlib; it then needs "
              "nothing of the machine it runs on"
            : "the executable will link the standalone interpreter, whose syntax check the "
              "record passes and which, with --precompile, makes the image (else the record is "
              "the same for both links)"));
  // The text is joined from parts that differ by command: for record it says "into the record" and
  // adds the hint about --static, for build and run it says "into the executable" and leaves the
  // hint out. The first part is made a std::string because two plain character arrays cannot be
  // joined with +.
  rows.push_back(flag_option(
      "--precompile", &opt->precompile,
      std::string("put the interpreter's tokenized image of the program into the ") +
          (build ? "executable" : "record") +
          " beside its text, so that it starts without parsing it; an image that does not hold "
          "at run time (another interpreter) is left aside and the text parsed; the image is "
          "made by the interpreter the executable links" +
          (build ? "" : " (give --static for Regina's archive)") +
          ", with --target by the target's, under qemu-user (not for windows-x64)"));
  rows.push_back(flag_option("--no-check", &opt->no_check,
                             "pack the program and its routines even when the interpreter finds "
                             "a syntax error in one (by default it is refused)"));
  // The architectures and their aliases are read from the targets' own lists, so the help follows
  // a change there. The value name ARCH is also a key of completion_words: under another name the
  // shells would stop offering architectures here.
  rows.push_back(value_option(
      "--target", &opt->target, "ARCH",
      build ? "make an executable for ARCH, a Debian architecture: " + target_arch_names() +
                  "; the compiler is then TRIPLET-g++ (aarch64-linux-gnu-g++ for arm64), and "
                  "ARCH must be set up (bindlet target add ARCH); windows-x64 makes a console "
                  "OUTPUT.exe for 64-bit Windows, always linked statically (there is no Regina "
                  "DLL to rely on); the names that uname -m prints are taken too: " +
                  target_arch_aliases()
            : "write the record for ARCH, one of " + target_arch_names() +
                  ": it is the same record as for any other, but for the image of "
                  "--precompile, which ARCH's interpreter makes"));
  // Shown inside the brackets of --target, as [--target ARCH [--target-prefix DIR]], though the
  // text says that --static uses the folder as well. It fills opt->target_prefix, the field that
  // --prefix fills for the target commands; no command declares both options.
  rows.push_back(value_option("--target-prefix", &opt->target_prefix, "DIR",
                              std::string("where the targets (and, for --static, this machine's "
                                          "architecture) were set up ") +
                                  prefix_default_text)
                     .shown_with("--target"));
  // Three texts come out of this. record has "print a line for each routine ...", run has "print
  // the build's warnings and a line ...", and build has record's text followed by the part about
  // the compiler's command line.
  rows.push_back(flag_option(
      "-v,--verbose", &opt->verbose,
      std::string(run ? "print the build's warnings and " : "print ") +
          "a line for each routine that --routine-path adds: its name, its file and the call "
          "that needed it, and for each file of a call's name that it does not take, why" +
          (build && !run ? "; and the compiler's command line before running it" : "")));
  return rows;
}

// The options of signing a Windows executable, which build and sign take:
// the others go with the certificate.
static void add_signing_options(std::vector<option_row> *rows, windows_options *w,
                                bool certificate_required) {
  // The row is kept in a variable because its mark depends on the caller. shown_required changes
  // the row in place, and push_back stores a copy, so the mark has to be set before the row is
  // pushed; set afterwards, it would be lost.
  option_row certificate = value_option("--sign-cert", &w->sign_cert, "FILE",
                                        "sign the executable with osslsigncode: the certificate, "
                                        "PEM or DER, with --sign-key; or a PKCS#12 file holding "
                                        "both, without it");
  // sign passes true and shows --sign-cert FILE bare, with [--sign-key FILE] after it. build
  // passes false, and the options that go with the certificate then stand inside its brackets:
  // [--sign-cert FILE [--sign-key FILE] ...].
  if (certificate_required) certificate.shown_required();
  rows->push_back(certificate);
  rows->push_back(
      value_option("--sign-key", &w->sign_key, "FILE", "the private key of --sign-cert, PEM or DER")
          .shown_with("--sign-cert"));
  rows->push_back(value_option("--sign-password-file", &w->sign_password_file, "FILE",
                               "the password of the key (or of the PKCS#12 file) is FILE's first "
                               "line")
                      .shown_with("--sign-cert"));
  // An alternative to the row just before it, shown as [--sign-password-file FILE |
  // --sign-password-env VAR]. VAR is the variable's name, not the password, and as a value name it
  // has no completion.
  rows->push_back(value_option("--sign-password-env", &w->sign_password_env, "VAR",
                               "the password of the key is the value of the environment "
                               "variable VAR")
                      .shown_or("--sign-password-file"));
  rows->push_back(value_option("--timestamp-url", &w->timestamp_url, "URL",
                               "have the time-stamp server at URL (RFC 3161) countersign the "
                               "signature; the signing time is $SOURCE_DATE_EPOCH when set, else "
                               "the time of the build")
                      .shown_with("--sign-cert"));
}

// The options of a Windows executable's resources, which build takes with
// --target windows-x64 and record for its --resource-script, and build's
// subsystem and signing.
static void add_windows_options(std::vector<option_row> *rows, options *opt, packing_command c) {
  // Here build means the build command alone, unlike the variable of the same name in
  // packing_options, which covers run too. run_row does not call this function, so the other case
  // is record.
  bool build = c == packing_command::build;
  windows_options *w = &opt->windows;
  // Added to the end of the resource options' descriptions, to say what each of them needs: a
  // Windows target for build, a resource script for record.
  const char *with = build ? " (with --target windows-x64)" : " (with --resource-script)";
  std::string under = build ? "" : "--resource-script";
  if (!build) {
    // Pushed ahead of the resource options, which for record name it in shown_with and so appear
    // inside its brackets: [--resource-script FILE [--version-info VERSION] ...].
    rows->push_back(value_option("--resource-script", &opt->resource_script, "FILE",
                                 "also write the resources of the Windows executable (its "
                                 "manifest, version resource and icon) as a script for windres "
                                 "to FILE, for a build of one's own"));
  }
  rows->push_back(value_option("--version-info", &w->version_info, "VERSION",
                               std::string("the version of the version resource, four numbers "
                                           "of 0 to 65535: 1.2.3.4 (default: 0.0.0.0)") +
                                   with)
                      .shown_with(under));
  // Each entry pairs an option with the field it fills, and texts below holds the descriptions in
  // the same order: index 1 is --company, w->company and the company's text. A further field needs
  // an entry in both arrays and a higher bound in the loop, which is written as 3.
  const std::pair<const char *, std::string *> fields[] = {{"--description", &w->description},
                                                           {"--company", &w->company},
                                                           {"--copyright", &w->copyright}};
  const char *texts[] = {"the version resource's description (default: the name)",
                         "the version resource's company", "the version resource's copyright"};
  for (size_t i = 0; i < 3; ++i) {
    rows->push_back(
        value_option(fields[i].first, fields[i].second, "TEXT", std::string(texts[i]) + with)
            .shown_with(under));
  }
  rows->push_back(value_option("--icon", &w->icon, "FILE",
                               std::string("the executable's icon, an .ico file") + with)
                      .shown_with(under));
  // record ends here. The subsystem and the signature belong to a linked executable, and record
  // writes only sources.
  if (!build) return;
  rows->push_back(value_option("--windows-subsystem", &w->subsystem, "SUBSYSTEM",
                               "console (the default) or windows: a program that opens no "
                               "console window, whose SAY and messages go where its standard "
                               "streams lead, else nowhere"));
  add_signing_options(rows, w, false);
}

// As in the other functions that take opt, the row keeps pointers to opt's fields, not copies of
// their values. The options object therefore has to outlive the rows and the parsing that fills
// it.
static command_row build_row(options *opt) {
  // command_of takes the command's name, its summary, the operands as the usage line shows them,
  // the value name that completion uses for them, and the function to run. PROGRAM and each
  // ROUTINE thus complete as file names, by way of FILE.
  command_row row =
      command_of("build", "compile the program's record with the launcher into OUTPUT",
                 "PROGRAM [ROUTINE ...]", "FILE", run_build);
  // The shared packing options come first and build's own are pushed after them; the usage line
  // keeps that order.
  row.options = packing_options(opt, packing_command::build);
  row.options.push_back(
      flag_option("--debug", &opt->debug,
                  "keep the debugging information in the executable (by default it has none)"));
  row.options.push_back(value_option(
      "--ship", &opt->ship, "DIR",
      "write into DIR what the licences of the executable's parts ask to be shipped with it: "
      "their notices and, when an LGPL part is linked in (--static, windows-x64), a kit whose "
      "relink.sh relinks it (DIR: a new or empty folder, or one that --ship wrote)"));
  add_windows_options(&row.options, opt, packing_command::build);
  row.about =
      "Compiles PROGRAM (\"-\": standard input), and each ROUTINE beside it, with\n"
      "the launcher into the executable OUTPUT, which runs it through the REXX\n"
      "interpreter (bindlet --help tells how).\n";
  row.notes = compiler_text;
  return row;
}

static command_row run_row(options *opt) {
  command_row row = command_of(
      "run", "run PROGRAM as its executable runs, with ARGS, leaving no executable behind",
      "PROGRAM [ROUTINE ...]", "FILE", run_program);
  // Asking for run leaves out the output, the name and the key but keeps build's wording for the
  // rest. The signing and resource options are not added either.
  row.options = packing_options(opt, packing_command::run);
  // Stands at the very end of the usage line, after the options, because the program's arguments
  // follow "--".
  row.trailing = "[-- ARGS ...]";
  // Indent 0 and width 79 give lines as wide as the lists that help_of lays out. wrap_words also
  // ends the text with a newline, which matters since help_of puts the about text into the help as
  // it is.
  row.about = wrap_words(
      "Builds the executable that bindlet build makes of PROGRAM with the same options "
      "(without a key), in a folder of its own, and runs it with ARGS, the words after \"--\": "
      "the interpreter that the options choose (for another ARCH, under qemu-user or wine), "
      "the call type, the routines and the data. Nothing is left behind. The executable takes "
      "PROGRAM's file for its own path: PARSE SOURCE names it and the data are served in its "
      "folder, as the executable's beside it. Its standard streams, environment, signals and "
      "exit status are the executable's; bindlet's own statuses (below) come only before it "
      "runs.",
      0, 79);
  row.notes = compiler_text;
  // The words after "--" are the program's arguments.
  row.after_options = &opt->arguments;
  return row;
}

static command_row record_row(options *opt) {
  command_row row =
      command_of("record", "write only the record's C++ source to FILE (\"-\": standard output)",
                 "PROGRAM [ROUTINE ...]", "FILE", run_record);
  // For record, this list includes -o as a required option and the texts that speak of the record
  // in place of the executable. The Windows options added next depend on --resource-script, not on
  // --target.
  row.options = packing_options(opt, packing_command::record);
  add_windows_options(&row.options, opt, packing_command::record);
  row.about =
      "Writes the record of PROGRAM and its routines, the C++ source that the\n"
      "launcher library makes an executable of, for a build of one's own (as\n"
      "CMake's bindlet_add_executable does): what build compiles, as build makes it.\n";
  return row;
}

// The option of the folder of the targets, which target add, list and
// remove take.
static option_row prefix_option(options *opt) {
  // The value lands in opt->target_prefix, so code that looks for the targets' folder reads one
  // field whether it came from --prefix here or from --target-prefix on a build.
  return value_option("--prefix", &opt->target_prefix, "DIR",
                      std::string("the folder of the targets ") + prefix_default_text);
}

// Shares the flag opt->verbose with the -v of the packing commands, but promises something else:
// the package tool's lines, not the routines that were added.
static option_row package_lines_option(options *opt) {
  return flag_option("-v,--verbose", &opt->verbose, "show the package tool's own lines");
}

static std::vector<command_row> target_rows(options *opt) {
  // target only groups its subcommands: it has no operands and a null function in place of one to
  // run. The overview does not list it by itself, since help_of replaces a command that has
  // visible subcommands with lines such as "target add".
  command_row target = command_of(
      "target", "set up other architectures for --target", "", "", nullptr,
      wrap_words(
          "Sets up, lists and removes the architectures that build --target makes executables for.",
          0, 79));

  // The blank in the name puts add under target, so it is typed, and looked up by run_help, as two
  // words. The operand's value name ARCH makes completion offer every architecture, set up or not.
  command_row add = command_of(
      "target add", "set ARCH up for --target: its cross compiler, sysroot and launcher library",
      "ARCH", "ARCH", run_target_add);
  add.options = {value_option("--from", &opt->from, "DIR",
                              "take what the set-up downloads from DIR, which 'bindlet target "
                              "fetch ARCH -o DIR' made, in place of Debian's archive: the same "
                              "signatures and hashes are checked"),
                 prefix_option(opt), package_lines_option(opt)};
  // Wrapped at run time, not by hand, because the lists of architectures and aliases in the middle
  // vary in length and would push later words past the edge.
  add.about = wrap_words(
      "Sets ARCH up for bindlet build --target ARCH: installs its cross compiler (as root; else "
      "names its package), makes its sysroot from Debian's packages and builds the launcher "
      "library for it. A second run changes nothing. ARCH is one of " +
          target_arch_names() + " (or as uname -m names it: " + target_arch_aliases() +
          "). For windows-x64 the sysroot is built from the sources of Regina, libsodium and "
          "LZ4 in Debian's archive, each checked against its suite's signed index, and this "
          "machine's architecture is set up too: its standalone interpreter checks the syntax "
          "of Windows builds. Without the network: 'bindlet target fetch ARCH -o DIR' on a "
          "machine that has it, then --from DIR.",
      0, 79);

  // fetch sets nothing up: it has no folder of the targets.
  command_row fetch = command_of(
      "target fetch", "download what setting ARCH up downloads into DIR, for target add --from DIR",
      "ARCH", "ARCH", run_target_fetch);
  // Uses build's field opt->output, but with the value name DIR, so completion offers folders
  // only. Being required, it appears without brackets: bindlet target fetch ARCH -o DIR [-v].
  fetch.options = {
      value_option("-o,--output", &opt->output, "DIR", "the folder the downloads go into")
          .shown_required(),
      package_lines_option(opt)};
  fetch.about = wrap_words(
      "Downloads what 'bindlet target add ARCH' downloads from Debian's archive (ARCH's "
      "packages for the sysroot, the sources of the standalone interpreter) into DIR, as the "
      "archive lays them out with its signed indexes, and sets nothing up: 'bindlet target add "
      "ARCH --from DIR' then sets ARCH up on a machine without the network. DIR may hold the "
      "downloads of several architectures.",
      0, 79);

  command_row list =
      command_of("target list",
                 "print each architecture set up and its sysroot folder (qemu-user's -L prefix)",
                 "", "", run_target_list);
  // The completion scripts depend on this command: they take the words for TARGET from what it
  // prints, using the folder that --prefix names on the line. A change to the option's name or to
  // the printed form reaches them too.
  list.options = {prefix_option(opt)};
  list.about =
      "Prints each architecture set up and its sysroot folder, the prefix that\n"
      "qemu-user's -L takes to run its executables.\n";

  // The usage line says ARCH but the value name is TARGET, so completion offers just the
  // architectures that are set up, the ones there is something to remove for. target add uses ARCH
  // for both.
  command_row remove =
      command_of("target remove", "remove ARCH's set-up: its folder, with all it holds", "ARCH",
                 "TARGET", run_target_remove);
  // Stands in for the operand, which the usage line shows as bindlet target remove (ARCH | --all)
  // [--prefix DIR].
  remove.options = {flag_option("--all", &opt->all,
                                "remove every architecture's set-up in the folder of the targets")
                        .shown_or_operands(),
                    prefix_option(opt)};
  remove.about =
      "Removes the set-up of ARCH whole: the folder ARCH in the folder of the\n"
      "targets, with its sysroot, its launcher library and its toolchain file.\n"
      "With --all, every set-up there (what apt-get remove bindlet leaves).\n";
  // The group's own row goes first, ahead of the four commands under it, and
  // declare_bindlet_commands keeps this order.
  return {target, add, fetch, list, remove};
}

static command_row inspect_row(options *opt) {
  command_row row =
      command_of("inspect", "print what EXECUTABLE holds, without running it or needing its key",
                 "EXECUTABLE", "FILE", run_inspect);
  // The only option of inspect. There is none for a key, since what it prints comes from the
  // section and can be read without one.
  row.options = {flag_option("--json", &opt->json, "print one line of JSON instead")};
  row.about = wrap_words(
      "Prints what EXECUTABLE, made by bindlet for any target, holds, from its .bindlet "
      "section, without running it or needing its key: bindlet's version, the target, shared "
      "or static, the call type, whether a key is set, the name, size and SHA-256 of the "
      "program and of each routine, and for a Windows executable who signed it.",
      0, 79);
  return row;
}

// Takes no options object because it declares no options: what it needs is in its operands. The
// "--" is written into the operands' text here, where run has it in row.trailing. The value name
// DIR makes the operands complete as folders.
static command_row ship_row() {
  return command_of(
      "ship", "run the link command of an executable and write what to ship with it into DIR",
      "DIR RECORD -- LINK-COMMAND ...", "DIR", run_ship,
      wrap_words(
          "Runs LINK-COMMAND, which links the record source RECORD (compiled) with the launcher "
          "into an executable, and writes into DIR what build --ship writes for it: the notices of "
          "the parts it links in and, where one is under the LGPL, a kit whose relink.sh runs "
          "LINK-COMMAND again on the kit's copies of what it linked. CMake's "
          "bindlet_add_executable(... SHIP DIR) runs it as the link's launcher.",
          0, 79));
}

static command_row sign_row(options *opt) {
  command_row row =
      command_of("sign", "sign a Windows executable that bindlet made, with osslsigncode, in place",
                 "EXECUTABLE", "FILE", run_sign);
  // Passing true makes the certificate required, as signing is all that this command does. The
  // same fields of opt->windows are filled as by build's signing options.
  add_signing_options(&row.options, &opt->windows, true);
  row.about = wrap_words(
      "Signs EXECUTABLE, a Windows executable that bindlet made and that is not signed yet, in "
      "place, as build's signing options sign it: for an executable that a build of one's own "
      "linked (CMake's bindlet_add_executable with SIGN_CERT).",
      0, 79);
  return row;
}

// The operand is in brackets because run_help accepts none and then prints the overview. The value
// name COMMAND makes completion offer bindlet's commands. For a subcommand two operands are given,
// as in bindlet help target add.
static command_row help_row() {
  return command_of("help", "print the help of COMMAND (bindlet help target add), or this",
                    "[COMMAND]", "COMMAND", run_help,
                    "Prints the help of COMMAND (build, record, target, target add, ...), or\n"
                    "without one the overview of bindlet's commands.\n");
}

// The packages install the scripts; a bindlet used from its build folder
// gets them from this command.
static command_row completion_row() {
  // SHELL is a key of completion_words, so the shells complete the names of the shells themselves.
  // run_completion wants exactly one operand and reports a usage error for none or several.
  return command_of("completion", "print the completion script of SHELL, bash or zsh (source it)",
                    "SHELL", "SHELL", run_completion,
                    "Prints the completion script of bindlet for SHELL, bash or zsh, as\n"
                    "make install and the Debian package install it; for a bindlet used\n"
                    "from its build folder: source <(bindlet completion bash).\n");
}

// The words that the completion scripts offer for values of these names.
static value_words completion_words() {
  // The keys have to match the value names in the rows letter for letter: TYPE is that of
  // --call-type, SUBSYSTEM that of --windows-subsystem. A value name renamed in its row alone
  // gives no error, it just loses its completion. FILE, DIR, COMMAND and TARGET need no entry, as
  // the scripts handle them on their own.
  value_words words;
  words["ARCH"] = arch_names();
  words["TYPE"] = {"subroutine", "command"};
  words["SHELL"] = {"bash", "zsh"};
  words["SUBSYSTEM"] = {"console", "windows"};
  return words;
}

// Builds the rows, then the overview's texts, and hands both over in one call at the end. Nothing
// is parsed here; opt is only pointed into, and its fields are filled when the command line is
// read.
void declare_bindlet_commands(command_line *cl, options *opt) {
  std::vector<command_row> rows = {build_row(opt), run_row(opt), record_row(opt)};
  // The vector that target_rows returns lives until the loop ends, so its rows can be moved out
  // one by one without copying their option lists.
  for (command_row &row : target_rows(opt)) rows.push_back(std::move(row));
  rows.push_back(inspect_row(opt));
  rows.push_back(ship_row());
  rows.push_back(sign_row(opt));
  rows.push_back(help_row());
  rows.push_back(completion_row());
  program_help help;
  help.about = program_text;
  // Three parts with a blank line between them: where to find each command's options, the
  // compiler's variables and the exit statuses. The first is made a std::string so that + can join
  // the character arrays after it.
  help.notes =
      std::string("Each command's options: bindlet help COMMAND (bindlet help build).\n\n") +
      compiler_text + "\n" + exit_status_text;
  // The rows are moved, so the local vector is not to be used after this call. The completion
  // words go along because they are keyed by the value names that these rows declare.
  declare_command_line(cl, std::move(rows), help, opt, completion_words());
}
