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

#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "compile.h"
#include "config.h"
#include "files.h"
#include "inspect_command.h"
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
#include "standard_streams.h"
#include "syntax_check.h"
#include "target.h"
#include "target_commands.h"
#include "target_setup.h"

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
  const target_arch *arch = foreign_target(opt);
  if (arch != nullptr && system_of(*arch).static_only) {
    return fail(exit_input, "cannot pack the data", opt.data[0],
                "a " + opt.target + " executable does not serve data files");
  }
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
  if (std::optional<int> status = parse_command_line(cl, argc, argv, &opt)) return *status;
  if (opt.command == "target add") return run_target_add(cl, &opt);
  if (opt.command == "target list") return run_target_list(cl, &opt);
  if (opt.command == "target remove") return run_target_remove(cl, &opt);
  if (opt.command == "inspect") return run_inspect(cl, &opt);
  if (opt.command == "help") return run_help(cl, &opt);
  if (opt.command == "completion") return run_completion(cl, &opt);
  int status = check_options(&opt);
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
    if (!is_standalone(opt)) continue;
    for (const std::string &warning :
         standalone_package_warnings(files[i].text, files[i].path, i == 0)) {
      print_warning(warning);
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
