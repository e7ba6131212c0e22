// The bindlet command: packs one REXX program into an executable (build), or
// writes the record source alone for builds of the user's own (record).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "compile.h"
#include "config.h"
#include "files.h"
#include "key.h"
#include "program_scan.h"
#include "record_writer.h"

// Exit statuses, as --help lists them.
enum {
  exit_ok = 0,
  exit_input = 1,     // the program or the key file cannot be used
  exit_usage = 2,     // the command line is wrong
  exit_output = 3,    // the output cannot be written, or is refused
  exit_compiler = 4,  // the compiler is missing or failed
};

static const char usage_text[] =
    "usage: bindlet build PROGRAM -o OUTPUT [--name NAME] (--key-file FILE | --no-key)\n"
    "                     [--static]\n"
    "       bindlet record PROGRAM -o FILE [--name NAME] (--key-file FILE | --no-key)\n"
    "       bindlet --help | --version\n";

static const char help_text[] =
    "\n"
    "Packs one REXX program into an ordinary executable that runs it through the\n"
    "REXX interpreter, with every command-line argument as an argument of its own.\n"
    "\n"
    "commands:\n"
    "  build    compile the program's record with the launcher into OUTPUT\n"
    "  record   write only the record's C++ source to FILE (\"-\": standard output)\n"
    "\n"
    "options:\n"
    "  -o, --output PATH  where the executable or the record source goes\n"
    "  --name NAME        the program's name when the executable cannot find its\n"
    "                     own path (default: PROGRAM's file name)\n"
    "  --key-file FILE    the disclosure key is FILE's first line (\"-\": standard\n"
    "                     input); 'OUTPUT --key=KEY' then prints the program\n"
    "  --no-key           no key: the executable never prints its program\n"
    "  --static           (build) link Regina, libsodium and zlib into the\n"
    "                     executable, which then needs only the C library; it\n"
    "                     cannot load external function packages (RxFuncAdd)\n"
    "\n"
    "The compiler is $CXX, else c++.\n"
    "\n"
    "exit status:\n"
    "  0  done\n"
    "  1  the program or the key file cannot be used (missing, unreadable, a\n"
    "     directory, too large, an empty key)\n"
    "  2  the command line is wrong\n"
    "  3  the output cannot be written, or exists and is not a regular file\n"
    "  4  the compiler cannot be run or failed, or the launcher library (with\n"
    "     --static: an archive) cannot be found\n";

struct options {
  std::string command;
  std::string program;
  std::string output;
  std::string name;
  std::string key_file;
  bool has_name = false;
  bool no_key = false;
  bool static_link = false;
};

static int fail(int status, const std::string &what, const std::string &file,
                const std::string &reason) {
  fprintf(stderr, "bindlet: error: %s '%s': %s\n", what.c_str(), file.c_str(), reason.c_str());
  return status;
}

static int usage_error(const std::string &message) {
  fprintf(stderr, "bindlet: error: %s\n%s", message.c_str(), usage_text);
  return exit_usage;
}

// Takes the value of an option given as "--opt VALUE" or "--opt=VALUE".
static bool option_value(const char *arg, const char *name, int *i, int argc, char **argv,
                         std::string *value, bool *missing) {
  size_t n = strlen(name);
  if (strncmp(arg, name, n) != 0) return false;
  if (arg[n] == '=') {
    *value = arg + n + 1;
    return true;
  }
  if (arg[n] != '\0') return false;
  if (*i + 1 >= argc) {
    *missing = true;
    return true;
  }
  *value = argv[++*i];
  return true;
}

// Returns -1 when the options are sound, else the exit status to end with.
static int parse_options(int argc, char **argv, options *opt) {
  opt->command = argv[1];
  bool only_operands = false;
  for (int i = 2; i < argc; ++i) {
    const char *arg = argv[i];
    bool missing = false;
    std::string value;
    if (only_operands || arg[0] != '-' || strcmp(arg, "-") == 0) {
      if (!opt->program.empty())
        return usage_error(std::string("unexpected operand '") + arg + "'");
      opt->program = arg;
      if (opt->program.empty()) return usage_error("the program's path is empty");
    } else if (strcmp(arg, "--") == 0) {
      only_operands = true;
    } else if (option_value(arg, "-o", &i, argc, argv, &value, &missing) ||
               option_value(arg, "--output", &i, argc, argv, &value, &missing)) {
      if (missing) return usage_error(std::string("option '") + arg + "' needs a value");
      opt->output = value;
    } else if (option_value(arg, "--name", &i, argc, argv, &value, &missing)) {
      if (missing) return usage_error("option '--name' needs a value");
      opt->name = value;
      opt->has_name = true;
    } else if (option_value(arg, "--key-file", &i, argc, argv, &value, &missing)) {
      if (missing) return usage_error("option '--key-file' needs a value");
      opt->key_file = value;
    } else if (strcmp(arg, "--no-key") == 0) {
      opt->no_key = true;
    } else if (strcmp(arg, "--static") == 0) {
      opt->static_link = true;
    } else if (strncmp(arg, "--key=", 6) == 0 || strcmp(arg, "--key") == 0) {
      return usage_error(
          "the key is never taken from the command line, where other users "
          "can read it; give it in a file with --key-file FILE");
    } else {
      return usage_error(std::string("unknown option '") + arg + "'");
    }
  }
  if (opt->program.empty()) return usage_error("no program given");
  if (opt->output.empty()) return usage_error("no output given (-o OUTPUT)");
  if (opt->no_key && !opt->key_file.empty()) {
    return usage_error("--no-key and --key-file exclude each other");
  }
  if (!opt->no_key && opt->key_file.empty()) {
    return usage_error("give the disclosure key with --key-file FILE, or --no-key for none");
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
  return -1;
}

// True when path names the same file as input: writing it would destroy the input.
static bool same_file(const std::string &path, const std::string &input) {
  struct stat a, b;
  return input != "-" && stat(path.c_str(), &a) == 0 && stat(input.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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

static int build(const options &opt, const std::string &source) {
  std::string error;
  launcher_files files;
  if (!find_launcher(&files, &error)) return fail(exit_compiler, "cannot build", opt.output, error);
  std::vector<std::string> archives;
  if (opt.static_link && !find_static_archives(files, &archives, &error)) {
    return fail(exit_compiler, "cannot build", opt.output, error);
  }
  pending_output out;
  if (!begin_output(opt.output, &out, &error)) {
    return fail(exit_output, "cannot write", opt.output, error);
  }
  // The compiler writes the temporary file by name.
  close(out.fd);
  out.fd = -1;
  if (!build_executable(source, files, archives, out.temp_path, &error)) {
    abandon_output(&out);
    return fail(exit_compiler, "cannot build", opt.output, error);
  }
  if (!commit_output(&out, 0777, &error))
    return fail(exit_output, "cannot write", opt.output, error);
  return exit_ok;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fputs(usage_text, stderr);
    return exit_usage;
  }
  if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
    fputs(usage_text, stdout);
    fputs(help_text, stdout);
    return exit_ok;
  }
  if (strcmp(argv[1], "--version") == 0) {
    puts("bindlet " BINDLET_VERSION);
    return exit_ok;
  }
  if (strcmp(argv[1], "build") != 0 && strcmp(argv[1], "record") != 0) {
    return usage_error(std::string("unknown command '") + argv[1] + "'");
  }
  options opt;
  int status = parse_options(argc, argv, &opt);
  if (status >= 0) return status;
  if (same_file(opt.output, opt.program) ||
      (!opt.key_file.empty() && same_file(opt.output, opt.key_file))) {
    return fail(exit_output, "cannot write", opt.output, "is an input of this command");
  }
  install_cleanup_on_signals();

  std::string program, error;
  if (!read_file(opt.program, max_program_bytes, &program, &error)) {
    return fail(exit_input, "cannot read the program", opt.program, error);
  }
  record_key key;
  status = make_key(opt, &key);
  if (status >= 0) return status;

  // The interpreter in Regina's archive has no loader for external function
  // packages: RxFuncAdd fails in a static executable.
  if (opt.static_link && calls_rxfuncadd(program)) {
    fprintf(stderr,
            "bindlet: warning: the program '%s' calls RxFuncAdd, but an executable built with "
            "--static cannot load external function packages\n",
            opt.program.c_str());
  }

  std::string name = opt.has_name ? opt.name : base_name(opt.program);
  std::string source;
  if (!make_record_source(program, name, key, call_type_subroutine, &source, &error)) {
    return fail(exit_input, "cannot pack the program", opt.program, error);
  }
  return opt.command == "build" ? build(opt, source) : write_record(opt, source);
}
