// The packing of build and record as a pipeline: the options checked, then
// named steps that each hand on what they made (the files read, the key, the
// image, the data, the record) or end the command with its exit status.
#include "packing/pack.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/messages.h"
#include "common/text.h"
#include "packing/compile.h"
#include "packing/data_files.h"
#include "packing/key.h"
#include "packing/pack_target.h"
#include "packing/precompile.h"
#include "packing/program_scan.h"
#include "packing/record_writer.h"
#include "packing/replaceable.h"
#include "packing/routine_files.h"
#include "packing/routine_search.h"
#include "packing/ship.h"
#include "packing/signing.h"
#include "packing/syntax_check.h"
#include "packing/windows_resources.h"
#include "rexx_text.h"
#include "targets/target.h"
#include "targets/target_commands.h"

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

// The output of build without -o, or with a folder (in it): the default name
// of program's executable for system, in the current folder or that one.
// Returns false with the reason.
static bool complete_output(const std::string &program, const target_system *system,
                            std::string *output, std::string *error) {
  if (!output->empty() && !names_folder(*output)) return true;
  std::string name;
  if (!default_output_name(program, system, &name, error)) return false;
  if (!output->empty() && output->back() != '/') *output += "/";
  *output += name;
  return true;
}

// True when path names the same file as input: writing it would destroy the input.
static bool same_file(const std::string &path, const std::string &input) {
  struct stat a, b;
  return input != "-" && stat(path.c_str(), &a) == 0 && stat(input.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Checks what the parser cannot see, and sets the program, the routines and
// an executable's default output. Returns nothing when sound, else the exit
// status.
static std::optional<int> check_options(options *opt, const pack_goal &goal) {
  if (opt->operands.empty()) return usage_error(opt->command, "no program given");
  opt->program = opt->operands[0];
  if (opt->program.empty()) return usage_error(opt->command, "the program's path is empty");
  opt->routines.assign(opt->operands.begin() + 1, opt->operands.end());
  std::string routine_error = check_routine_files(opt->program, opt->routines);
  if (!routine_error.empty()) return usage_error(opt->command, routine_error);
  // run may have taken the row already, to name its executable.
  if (!opt->target.empty() && opt->target_row == nullptr) {
    const target_arch *arch = take_target_arch(opt->target);
    if (arch == nullptr) {
      return unknown_arch(opt->command, opt->target,
                          "--target takes one of " + target_arch_names());
    }
    opt->target = arch->name;
    opt->target_row = arch;
  }
  const target_system *system = opt->target_row == nullptr ? nullptr : &system_of(*opt->target_row);
  if (opt->output.empty() && !goal.executable) {
    return usage_error(opt->command, "no output given (-o FILE)");
  }
  // Without -o, or with a folder, the executable gets its default name, in
  // the current folder or that one.
  if (goal.executable) {
    std::string given = opt->output, error;
    if (!complete_output(opt->program, system, &opt->output, &error)) {
      return usage_error(opt->command, error);
    }
    if (opt->output != given && same_file(opt->output, opt->program)) {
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
  if (goal.executable && opt->output == "-") {
    return usage_error(opt->command, "an executable cannot go to standard output");
  }
  const target_arch *precompile_arch = opt->precompile ? opt->target_row : nullptr;
  if (precompile_arch != nullptr && precompile_arch->qemu[0] == '\0') {
    return usage_error(opt->command,
                       "--precompile has the target's interpreter make the image under "
                       "qemu-user, which does not run " +
                           opt->target + " executables: it cannot go with --target " + opt->target);
  }
  if (!opt->target_prefix.empty() && opt->target.empty() && !opt->static_link) {
    return usage_error(opt->command, "--target-prefix goes with --target ARCH or --static");
  }
  return check_windows_options(*opt, goal.executable);
}

// Refuses an output that is an input of the command, or that bindlet may
// not replace. Returns nothing, or else the exit status after the message.
static std::optional<int> check_output(const options &opt, const pack_goal &goal) {
  const windows_options &w = opt.windows;
  bool output_is_input = same_file(opt.output, opt.program) ||
                         (!opt.key_file.empty() && same_file(opt.output, opt.key_file));
  for (const std::string *input : {&w.icon, &w.sign_cert, &w.sign_key, &w.sign_password_file}) {
    output_is_input = output_is_input || (!input->empty() && same_file(opt.output, *input));
  }
  for (const std::string &r : opt.routines) {
    output_is_input = output_is_input || same_file(opt.output, r);
  }
  if (output_is_input) {
    return fail(exit_output, "cannot write", opt.output, "is an input of this command");
  }
  struct stat st;
  if (opt.output != "-" && lstat(opt.output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // bindlet build tool/tool.rexx, run where tool is the program's folder.
    return fail(exit_output, "cannot write", opt.output,
                "exists and is a folder: give the output another path with -o (-o " + opt.output +
                    "/" + base_name(opt.output) + " puts it into the folder)");
  }
  if (opt.output != "-") {
    std::string refusal = why_not_replaceable(opt.output, !goal.executable);
    if (!refusal.empty()) return fail(exit_output, "cannot write", opt.output, refusal);
  }
  std::string refusal;
  if (!opt.ship.empty() && !ship_folder_usable(opt.ship, &refusal)) {
    return fail(exit_output, "cannot write", opt.ship, refusal);
  }
  return std::nullopt;
}

// What the steps of packing hand on, each to the next.
struct packing {
  pack_goal goal;
  std::vector<packed_file> files;    // the program, then its routines
  std::vector<std::string> folders;  // of --routine-path, in order
  record_key key;
  bool loads_packages = false;  // a file calls RxFuncAdd
  std::string block;            // the precompiled block, "" for none
  packed_image image_info;
  std::vector<data_source> data;
  std::string source;  // the record's C++ source
  // What the executable links in beside the record, as the record names it.
  std::vector<const linked_part *> parts;
};

// A step of packing: returns nothing when the next one may go on, else the
// exit status after the message.
using pack_step = std::optional<int> (*)(const options &opt, packing *p);

// Reads the program and the routines given, and refuses a text that holds a
// NUL byte.
static std::optional<int> read_inputs(const options &opt, packing *p) {
  // Each file's text is held once: a program may be large.
  std::string error;
  std::vector<packed_file> &files = p->files;
  files.resize(1 + opt.routines.size());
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
  return std::nullopt;
}

// Has every file checked by the interpreter, unless --no-check.
static std::optional<int> check_input_syntax(const options &opt, packing *p) {
  const std::vector<packed_file> &files = p->files;
  if (opt.no_check) return std::nullopt;
  std::string error;
  // The interpreter parses every file, the routines as the program: the
  // interpreter that the executable runs.
  std::vector<std::string> checker;
  if (is_standalone(opt)) {
    if (std::optional<int> status = find_standalone_checker(opt, p->goal.failure(), &checker))
      return *status;
  }
  // The shared interpreter checks them all in one child; a standalone one
  // is a command run for each.
  size_t failed = files.size();
  syntax_status checked = syntax_ok;
  if (checker.empty()) {
    std::vector<syntax_input> inputs;
    for (const packed_file &file : files) inputs.push_back({&file.text, file.path});
    checked = check_syntax_each(inputs, &failed, &error);
  } else {
    for (failed = 0; failed < files.size(); ++failed) {
      checked = check_syntax_with(checker, files[failed].text, files[failed].path, &error);
      if (checked != syntax_ok) break;
    }
  }
  switch (checked) {
    case syntax_ok:
      break;
    case syntax_error:
      print_error("syntax error in '" + files[failed].path + "': refused by " +
                  interpreter_of(opt) +
                  (checker.empty() && standalone_takes(opt, files[failed].text, files[failed].path)
                       ? " (the standalone interpreter of --static takes it)"
                       : ""));
      return exit_input;
    case syntax_unchecked:
      return fail(exit_input,
                  std::string("cannot check the ") + (failed == 0 ? "program" : "routine"),
                  files[failed].path, error);
  }
  return std::nullopt;
}

// Adds to p->files the routines that the folders of --routine-path hold for
// the calls that nothing in them answers, each checked as a routine given
// by hand.
static std::optional<int> add_found_routines(const options &opt, packing *p) {
  // A folder that does not exist is skipped, as the interpreter skips one of
  // REGINA_MACROS, so that --routine-path "$REGINA_MACROS" searches what it does.
  for (const std::string &folder : routine_folders(opt.routine_path)) {
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 && errno == ENOENT) {
      if (opt.verbose) print_note("skipped the routine folder '" + folder + "': it does not exist");
      continue;
    }
    p->folders.push_back(folder);
  }
  if (p->folders.empty()) return std::nullopt;
  std::vector<packed_file> *files = &p->files;
  std::string error;
  std::vector<found_routine> found, passed_over;
  // The files found are checked as those given, by the interpreter linked.
  routine_interpreter interpreter;
  interpreter.name = interpreter_of(opt);
  if (is_standalone(opt)) {
    interpreter.kind = standalone_interpreter;
    if (std::optional<int> status =
            find_standalone_checker(opt, p->goal.failure(), &interpreter.checker)) {
      return *status;
    }
  }
  if (!find_routines(p->folders, files, &found, &passed_over, &error, interpreter)) {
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
  for (const found_routine &r : passed_over) {
    if (!opt.verbose) break;
    fprintf(stderr, "%s\n",
            visible("not taken: '" + r.path + "', for the call at '" + r.caller + "' line " +
                    std::to_string(r.line) + ": " + r.reason)
                .c_str());
  }
  return std::nullopt;
}

// Reads the key named by the options and turns it into the record's key fields.
static std::optional<int> make_key(const options &opt, packing *p) {
  record_key *key = &p->key;
  key->length = 0;
  if (opt.no_key) return std::nullopt;
  std::string secret, error;
  if (!read_key(opt.key_file, &secret, &error)) {
    return fail(exit_input, "cannot use the key file", opt.key_file, error);
  }
  key->length = static_cast<int32_t>(secret.size());
  // Found by trying keys against the executable's hash in a few days at most.
  const size_t short_key = 12;
  if (secret.size() < short_key) {
    print_warning("the key of '" + opt.key_file + "' has " + std::to_string(secret.size()) +
                  (secret.size() == 1 ? " character" : " characters") +
                  ", few enough to be found by trying keys against the executable: choose a "
                  "long random key, of " +
                  std::to_string(short_key) + " characters or more");
  }
  bool hashed = hash_key(secret, &key->digest, &error);
  wipe_key(&secret);
  if (!hashed) return fail(exit_input, "cannot use the key file", opt.key_file, error);
  return std::nullopt;
}

// Warns of what the packed program may do otherwise than the interpreter
// running its files: load packages, reach files or commands of the machine
// it runs on, get one argument of several (for run, only with -v).
static std::optional<int> print_warnings(const options &opt, packing *p) {
  const std::vector<packed_file> &files = p->files;
  const std::string &program = files[0].text;
  auto warn = [&opt, p](const std::string &warning) {
    if (!p->goal.warnings_only_verbose || opt.verbose) print_warning(warning);
  };
  // The standalone interpreter loads no library: it finds the regutil
  // package (as regutil or rexxutil) inside the executable, and no other.
  for (size_t i = 0; i < files.size(); ++i) {
    if (!calls_rxfuncadd(files[i].text)) continue;
    p->loads_packages = true;
    if (!is_standalone(opt)) continue;
    for (const std::string &warning :
         standalone_package_warnings(files[i].text, files[i].path, i == 0)) {
      warn(warning);
    }
  }
  // Packed, a call that nothing in the executable answers reaches whatever
  // file or command of that name the machine it runs on has.
  interpreter_kind kind = is_standalone(opt) ? standalone_interpreter : system_interpreter;
  for (const std::string &warning : unbundled_call_warnings(files, p->folders, kind)) {
    warn(warning);
  }
  for (const std::string &warning : builtin_routine_warnings(files, kind)) warn(warning);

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
    warn("the program '" + opt.program + "' reads its arguments as one string (line " +
         std::to_string(line) + "); run with several arguments it gets only the first: " + give +
         " to run it as the interpreter runs the file, " + keep);
  }
  return std::nullopt;
}

// Makes the tokenized image for --precompile and the block that holds it.
static std::optional<int> precompile_program(const options &opt, packing *p) {
  const std::string &program = p->files[0].text;
  std::string error;
  // A program without a clause runs nothing, and has no image to make.
  if (!opt.precompile || !program_has_clause(program.data(), program.size())) return std::nullopt;
  std::string image;
  bool made = false;
  if (std::optional<int> status =
          make_image_for_build(opt, p->goal.failure(), program, &image, &made, &error)) {
    return *status;
  }
  if (made && make_precompiled_block(image, program, &p->block, &error)) {
    p->image_info = {image.size(), p->block.size()};
  } else if (opt.no_check) {
    // Packed unchecked, a program with a syntax error has no image: it runs
    // from its text, and the interpreter reports the error when it runs.
    print_warning("the program '" + opt.program +
                  "' is packed without a tokenized image: " + error);
    p->block.clear();
  } else {
    return fail(exit_input, "cannot precompile the program", opt.program, error);
  }
  return std::nullopt;
}

// Reads the data files of --data; the program, its routines and the key file
// are no data, nor is the output, which a folder of data may hold: an
// executable built before would be packed into the next.
static std::optional<int> read_data_files(const options &opt, packing *p) {
  const std::vector<packed_file> &files = p->files;
  std::vector<data_source> *data = &p->data;
  if (opt.data.empty()) return std::nullopt;
  std::vector<excluded_file> excluded;
  for (size_t i = 0; i < files.size(); ++i)
    excluded.push_back({files[i].path, i == 0 ? "the program" : "one of the program's routines"});
  if (!opt.key_file.empty() && opt.key_file != "-")
    excluded.push_back({opt.key_file, "the key file"});
  if (opt.output != "-") excluded.push_back({opt.output, "the output", true});
  data_refusal refused;
  if (!collect_data_files(opt.program, opt.data, excluded, data, &refused)) {
    return fail(exit_input, refused.what, refused.file, refused.reason);
  }
  return std::nullopt;
}

// Makes the record's source of all that the steps before made.
static std::optional<int> make_record(const options &opt, packing *p) {
  const std::vector<packed_file> &files = p->files;
  const std::string &program = files[0].text;
  std::string error;
  std::vector<routine_source> routines;
  for (size_t i = 1; i < files.size(); ++i) {
    routines.push_back({routine_name(files[i].path), base_name(files[i].path), files[i].text});
  }
  std::string name = opt.has_name ? opt.name : base_name(opt.program);
  int32_t call_type = opt.call_type == "command" ? call_type_command : call_type_subroutine;
  // The parts linked in beside the record, for inspect: an executable's link
  // is known, and a CMake build's link is the package's, which takes the
  // regutil package into every standalone executable. A record for a link
  // of one's own names none, and is the same for both links.
  const char *cmake_target = getenv("BINDLET_CMAKE_TARGET");
  bool cmake = cmake_target != nullptr && cmake_target[0] != '\0';
  std::vector<std::string> linked;
  if (p->goal.executable || cmake) {
    p->parts = linked_parts(
        link_choice_of(opt, opt.precompile || !p->data.empty(), p->loads_packages || cmake));
    for (const linked_part *part : p->parts) linked.push_back(part->id);
  }
  if (!make_record_source(program, name, p->key, call_type, routines, &p->source, &error,
                          p->image_info, p->data, linked)) {
    return fail(exit_input, "cannot pack the program", opt.program, error);
  }
  if (!p->block.empty()) p->source += precompiled_record_source(p->block);
  if (!opt.own_path.empty()) p->source += own_path_record_source(opt.own_path);
  return std::nullopt;
}

// record --resource-script: writes the Windows executable's resource script,
// which names the icon by its full path. Returns nothing, or else the exit
// status after the message.
static std::optional<int> write_resource_script(const options &opt, packing *) {
  if (opt.resource_script.empty()) return std::nullopt;
  std::string icon = opt.windows.icon, error;
  if (!icon.empty() && icon[0] != '/') {
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) {
      return fail(exit_input, "cannot use the icon", icon, "the current folder has no name");
    }
    icon = std::string(here) + "/" + icon;
  }
  std::string refusal = why_not_replaceable(opt.resource_script, true);
  if (!refusal.empty()) return fail(exit_output, "cannot write", opt.resource_script, refusal);
  pending_output out;
  if (!begin_output(opt.resource_script, &out, &error)) {
    return fail(exit_output, "cannot write", opt.resource_script, error);
  }
  if (!write_output(&out, resource_script(opt, icon), &error)) {
    abandon_output(&out);
    return fail(exit_output, "cannot write", opt.resource_script, error);
  }
  if (!commit_output(&out, 0666, &error)) {
    return fail(exit_output, "cannot write", opt.resource_script, error);
  }
  return std::nullopt;
}

// Writes the folder of --ship for the executable just linked with files and
// settings, of the set-up in folder when arch is not null. Returns nothing,
// or else the exit status after the message.
static std::optional<int> ship_with(const options &opt, const packing &p,
                                    const launcher_files &files, const build_settings &settings,
                                    const target_arch *arch, const target_folder &folder) {
  ship_request r;
  r.dir = opt.ship;
  r.executable = base_name(opt.output);
  r.record_source = p.source;
  r.files = files;
  r.settings = settings;
  r.settings.link_trace.clear();
  // The resources' object of a Windows executable, which the kit carries.
  r.objects = settings.objects;
  if (arch != nullptr) {
    r.set_up = folder.dir;
    r.sysroot = folder.sysroot;
    r.compiler_package = compiler_package_of(*arch);
  } else {
    r.compiler_package = "g++";
  }
  r.system = link_choice_of(opt, false, false).windows ? "windows" : "linux";
  r.parts = p.parts;
  r.link_trace = settings.link_trace;
  std::string error;
  bool written = write_ship_folder(r, &error);
  unlink(settings.link_trace.c_str());
  unlink((settings.link_trace + ".d").c_str());
  if (!written) return fail(exit_output, "cannot write", opt.ship, error);
  return std::nullopt;
}

// Compiles the record with the launcher into the executable, for the target
// and with the settings that opt and p tell. Returns the exit status.
static int compile_executable(const options &opt, const packing &p) {
  const std::string &source = p.source;
  std::string error;
  launcher_files files;
  if (!find_launcher(build_tree_launcher(), &files, &error)) {
    return fail(exit_compiler, "cannot build", opt.output, error);
  }
  build_settings settings;
  settings.verbose = opt.verbose;
  settings.debug = opt.debug;
  settings.precompiled = opt.precompile;
  settings.routines = p.files.size() > 1;
  settings.data = !p.data.empty();
  settings.function_packages = p.loads_packages;
  if (opt.static_link && linked_set_up(opt) == nullptr) {
    return fail(exit_compiler, "cannot build", opt.output, no_host_interpreter);
  }
  target_folder folder;
  const target_arch *arch = linked_set_up(opt);
  if (arch != nullptr) {
    if (std::optional<int> status = set_up_target(opt, *arch, "cannot build", &folder)) {
      return *status;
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
  }
  // A Windows executable's resources, made in a folder of their own that
  // is gone again once the executable is done (--ship's kit takes a copy).
  struct removed_at_end {
    std::string path;
    ~removed_at_end() {
      if (!path.empty()) remove_tree(path);
    }
  } resources;
  if (arch != nullptr && arch->header.format == executable_pe) {
    resources.path = make_temp_dir(temp_root() + "/bindlet-resources-", &error);
    std::string object;
    if (resources.path.empty() ||
        !make_resource_object(opt, *arch, resources.path, &object, &error)) {
      return fail(exit_compiler, "cannot build", opt.output, error);
    }
    settings.objects.push_back(object);
    if (opt.windows.subsystem == "windows")
      settings.link_flags.push_back("-Wl,--subsystem,windows");
  }
  // What the executable links, before how.
  if (opt.verbose) fprintf(stderr, "%s\n", ("interpreter " + interpreter_of(opt)).c_str());
  pending_output out;
  if (!begin_output(opt.output, &out, &error)) {
    return fail(exit_output, "cannot write", opt.output, error);
  }
  // The compiler writes the temporary file by name.
  close(out.fd);
  out.fd = -1;
  if (!opt.ship.empty()) {
    if (!prepare_ship_folder(opt.ship, &error)) {
      abandon_output(&out);
      return fail(exit_output, "cannot write", opt.ship, error);
    }
    settings.link_trace = opt.ship + "/.link-trace";
  }
  bool write_failed = false;
  if (!build_executable(source, files, settings, out.temp_path, &error, &write_failed)) {
    abandon_output(&out);
    if (write_failed) return fail(exit_output, "cannot write", opt.output, error);
    return fail(exit_compiler, "cannot build", opt.output, error);
  }
  if (!opt.ship.empty()) {
    if (std::optional<int> status = ship_with(opt, p, files, settings, arch, folder)) {
      abandon_output(&out);
      return *status;
    }
  }
  // Signed last: the signature covers the executable as it will be.
  if (std::optional<int> status = sign_executable(opt, out.temp_path, opt.output)) {
    abandon_output(&out);
    return *status;
  }
  if (!commit_output(&out, 0777, &error))
    return fail(exit_output, "cannot write", opt.output, error);
  return exit_ok;
}

// Writes the record's source to the output, or to standard output for "-".
// Returns the exit status.
static int write_record(const options &opt, const packing &p) {
  const std::string &source = p.source;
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

// The steps of packing, in order, up to the record.
static const pack_step steps[] = {
    read_inputs,         // the program and the routines given
    check_input_syntax,  // by the interpreter that the executable links
    add_found_routines,  // --routine-path
    make_key,            // --key-file
    print_warnings,
    precompile_program,  // --precompile
    read_data_files,     // --data
    make_record,
    write_resource_script,  // record --resource-script
};

// build --target A,B,...: the program built for each architecture in turn,
// each executable named OUTPUT-ARCH (with -o a folder, or without -o, the
// default name less its extension: tool-arm64, tool-windows-x64.exe), until
// one fails. Returns the status of the last build.
static int build_for_each_target(options *opt, const pack_goal &goal) {
  if (opt->operands.empty()) return usage_error(opt->command, "no program given");
  const std::string program = opt->operands[0];
  if (program == "-" || opt->key_file == "-") {
    return usage_error(opt->command,
                       "several targets read the program and the key once each: "
                       "give them as files, not standard input");
  }
  std::vector<const target_arch *> archs;
  for (const std::string &word : split_list(opt->target, ',')) {
    const target_arch *arch = take_target_arch(word);
    if (arch == nullptr) {
      return unknown_arch(opt->command, word, "--target takes one of " + target_arch_names());
    }
    for (const target_arch *a : archs) {
      if (a == arch) return usage_error(opt->command, "--target names " + word + " twice");
    }
    archs.push_back(arch);
  }
  std::string stem = opt->output, error;
  if (!complete_output(program, nullptr, &stem, &error)) return usage_error(opt->command, error);
  int status = exit_ok;
  for (const target_arch *arch : archs) {
    options one = *opt;
    one.target = arch->name;
    one.output = stem + "-" + arch->name + system_of(*arch).executable_suffix;
    status = pack_program(&one, goal);
    if (status != exit_ok) break;
  }
  return status;
}

int pack_program(options *opt, const pack_goal &goal) {
  if (std::optional<int> status = check_options(opt, goal)) return *status;
  if (std::optional<int> status = check_output(*opt, goal)) return *status;
  install_cleanup_on_signals();
  packing p;
  p.goal = goal;
  for (pack_step step : steps) {
    if (std::optional<int> status = step(*opt, &p)) return *status;
  }
  return goal.executable ? compile_executable(*opt, p) : write_record(*opt, p);
}

int run_build(const command_line &, options *opt) {
  pack_goal goal;
  if (opt->target.find(',') != std::string::npos) return build_for_each_target(opt, goal);
  return pack_program(opt, goal);
}

int run_record(const command_line &, options *opt) {
  if (opt->target.find(',') != std::string::npos) {
    return usage_error(opt->command,
                       "a record is written for one --target at a time: give one architecture");
  }
  pack_goal goal;
  goal.executable = false;
  return pack_program(opt, goal);
}
