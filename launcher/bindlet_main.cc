// The launcher's entry point: hands the disclosure form to the disclosure mode
// when the record has a key, otherwise runs the embedded program through
// RexxStart with the command line as the record's call type says (every
// argument as one of its own, or all of them as one string), and exits with
// the status the interpreter's command would give: that of the string the
// program returned, or that of the error that stopped it.
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define INCL_RXSYSEXIT
#include <rexxsaa.h>

#include "argument_limit.h"
#include "bindlet.h"
#include "data_files.h"
#include "disclosure.h"
#include "environment_exit.h"
#include "exit_status.h"
#include "getargv0.h"
#include "hangup.h"
#include "memory_files.h"
#include "os.h"
#include "precompiled.h"
#include "record.h"
#include "record_check.h"
#include "rexx_text.h"
#include "routines.h"

static_assert(call_type_command == RXCOMMAND && call_type_subroutine == RXSUBROUTINE,
              "the record's call types are the interpreter's");

// The executable's path, a heap copy kept until the process ends. Held here,
// it stays reachable to the end, which is what memory checkers look for;
// volatile, because the compiler could drop a store that nothing reads.
static const char *volatile program_path;

// The process ends when the program's RexxStart returns: the standalone
// interpreter, which bindlet builds, then keeps the program's parse tree
// rather than free it node by node (its patch
// linux-program-tree-kept-at-end; other interpreters do not look).
extern "C" const char bindlet_ends_after_the_program[] = "yes";

// A build without a key can disclose nothing: its program gets every
// argument, "--key=..." alone too.
static bool is_disclosure_form(int argc, char **argv) {
  return key_length != 0 && argc == 2 && strlen(argv[1]) > 6 && memcmp(argv[1], "--key=", 6) == 0;
}

// True when the interpreter is to read the program as the file name, which
// the launcher serves from memory (memory_files.h), rather than from its text
// in memory: given the text, Regina's shared library makes a tokenized image
// of it to hand back, some 18 times its size, and takes a fifth longer or more. Read
// as a file, the program goes the way that the interpreter's own command
// takes with a file. Only where the interpreter takes name as it is, as the
// first file it opens: a full path (its search trims blanks, so none may end
// it, and it builds no path of PATH_MAX characters); and not under
// REGINA_OPTIONS, whose HALT_ON_EXT_CALL_FAIL and STRICT_ANSI make a program
// run as a file that fails fail once more, as an external routine.
static bool runs_as_file(const char *name) {
  if (!os_interpreter_makes_image() || !os_library_file_hooks_linked() || name == nullptr)
    return false;
  size_t n = strlen(name);
  return n > 1 && n < PATH_MAX && name[0] == '/' && name[n - 1] > ' ' && name[n - 1] < 0x7F &&
         getenv("REGINA_OPTIONS") == nullptr;
}

// Calls the interpreter on the program: the file name when text is null,
// else the text, with the record's tokenized image when there is one that
// holds (image non-null; see precompiled.h); returns RexxStart's own status
// and leaves the program's exit status, read from the string it returned, in
// *program_status. Releases what the interpreter hands back: a tokenized
// image it made and a result too long for the buffer.
static long call_interpreter(long count, RXSTRING *args, const char *name, char *text,
                             int32_t length, char *image, size_t image_length, int call,
                             int *program_status) {
  RXSTRING instore[2];
  MAKERXSTRING(instore[0], text, static_cast<ULONG>(length));
  MAKERXSTRING(instore[1], image, static_cast<ULONG>(image_length));
  RXSTRING *source = text != nullptr ? instore : nullptr;
  char result_buffer[256];
  RXSTRING result;
  MAKERXSTRING(result, result_buffer, sizeof result_buffer);

  // The slot holds only the string's leading digits: the status is read from
  // the string itself.
  short return_code = 0;
  RXSYSEXIT *hangup = hangup_exits();
  RXSYSEXIT *exits = with_environment_exit(hangup);
  long status = static_cast<long>(RexxStart(count, args, name, source, command_environment, call,
                                            exits, &return_code, &result));
  release_environment_exit();
  if (hangup != nullptr) release_hangup_exits();
  *program_status = status_of_result(result.strptr, result.strlength);
  // Given an image, the interpreter hands none back.
  if (source != nullptr && image == nullptr && instore[1].strptr != nullptr)
    RexxFreeMemory(instore[1].strptr);
  if (result.strptr != nullptr && result.strptr != result_buffer) RexxFreeMemory(result.strptr);
  return status;
}

// The argument list of a subroutine call: one descriptor for each of the n
// arguments, pointing at the command line's own strings. Null when there is
// no memory.
static RXSTRING *list_arguments(long n, char **arguments) {
  RXSTRING *args = static_cast<RXSTRING *>(malloc(static_cast<size_t>(n) * sizeof(RXSTRING)));
  if (args == nullptr) return nullptr;
  for (long i = 0; i < n; ++i) MAKERXSTRING(args[i], arguments[i], strlen(arguments[i]));
  return args;
}

// The argument of a command call: the n arguments joined into one string with
// one blank between each, as the interpreter joins them when it runs a program
// file. The descriptor and the string share one malloc'd block, released
// together; null when there is no memory.
static RXSTRING *join_arguments(long n, char **arguments) {
  // The command line fits in the kernel's limit of a few MiB: no overflow.
  size_t length = 0;
  for (long i = 0; i < n; ++i) length += strlen(arguments[i]) + 1;
  --length;  // no blank after the last
  RXSTRING *arg = static_cast<RXSTRING *>(malloc(sizeof(RXSTRING) + length + 1));
  if (arg == nullptr) return nullptr;
  char *text = reinterpret_cast<char *>(arg + 1);
  size_t at = 0;
  for (long i = 0; i < n; ++i) {
    if (i > 0) text[at++] = ' ';
    size_t piece = strlen(arguments[i]);
    memcpy(text + at, arguments[i], piece);
    at += piece;
  }
  text[at] = '\0';
  MAKERXSTRING(*arg, text, length);
  return arg;
}

// True when the record's fields, its routine table and its data table agree
// with each other (record_check.h); else false after the message that names
// the damage. The routine and data entry points are null unless the record
// has routines or data (routines.h, data_files.h).
static bool record_tables_are_sound() {
  return record_is_sound(program_fields_damage()) &&
         (routines_are_sound == nullptr || routines_are_sound()) &&
         (data_files_are_sound == nullptr || data_files_are_sound());
}

// True when the program's own text record holds together, which its
// expansion needs; else false after the message.
static bool program_text_is_sound() {
  return record_is_sound(text_record_damage("", progline, original_length, compressed_length,
                                            encrypted_length, encoded_length));
}

// The program as the record gives it: its text, and the record's tokenized
// image when there is one that holds (the text then follows the image in
// one buffer); the text in pages of its own when the interpreter is to read
// it as a file, whose stream hands them back as it reads.
struct program_text {
  char *precompiled = nullptr;
  size_t image_length = 0;
  char *text = nullptr;  // null once a file's stream owns it
  int32_t length = 0;
  bool as_file = false;
};

// Expands the program into *p: the record's image whenever it holds, else
// the text, to be read as a file when file_possible. Returns false when there
// is no text to run, after the message.
static bool expand_program_text(bool file_possible, program_text *p) {
  p->precompiled =
      expand_precompiled_record != nullptr
          ? expand_precompiled_record(static_cast<size_t>(original_length), &p->image_length)
          : nullptr;
  p->as_file = p->precompiled == nullptr && file_possible;
  if (p->precompiled != nullptr) {
    p->text = p->precompiled + p->image_length;
    p->length = original_length;
  } else if (program_text_is_sound()) {
    p->text = p->as_file ? expand_program_to_pages(&p->length) : expand_program(&p->length);
  }
  return p->text != nullptr;
}

// Gives back what expand_program_text took.
static void release_program_text(const program_text &p) {
  if (p.precompiled != nullptr)
    free(p.precompiled);
  else
    free_program_text(p.text, p.length, p.as_file);
}

// Runs the program with its routines and data served (the entry points are
// null unless the record has routines or data: routines.h, data_files.h;
// data is served where PARSE SOURCE says the program is). Returns the exit
// status, and RexxStart's own in *interpreter_status.
static int run_served(long count, RXSTRING *args, const char *name, program_text *p,
                      long *interpreter_status) {
  int status = 0;
  if ((serve_routines != nullptr && !serve_routines(program_path)) ||
      (serve_data_files != nullptr && !serve_data_files(name))) {
    status = 1;
  } else if (program_has_clause(p->text, static_cast<size_t>(p->length))) {
    // The interpreter crashes on a program without a clause; run from a
    // file, such a program does nothing and ends with 0, and so does this one.
    // The file's stream owns the text once it is served.
    if (p->as_file && serve_program_file(name, p->text, static_cast<size_t>(p->length),
                                         text_pages_size(p->length)))
      p->text = nullptr;
    *interpreter_status = call_interpreter(count, args, name, p->text, p->length, p->precompiled,
                                           p->image_length, call_type, &status);
    if (p->text == nullptr) stop_serving_program_file();
  }
  if (release_routines != nullptr) release_routines();
  if (release_data_files != nullptr) release_data_files();
  return status;
}

int main(int argc, char **argv) {
  if (!os_start(&argc, &argv)) {
    fputs("out of memory\n", stderr);
    return 1;
  }
  // A record with a key links the disclosure in (disclosure.h).
  if (is_disclosure_form(argc, argv) && disclose_program != nullptr) {
    if (!record_tables_are_sound() || !program_text_is_sound()) return 1;
    disclose_program(argv[1]);
  }
  os_open_closed_streams();

  if (!record_tables_are_sound()) return 1;
  long count = argc - 1;
  if (call_type == call_type_subroutine && bindlet_any_number_of_arguments == nullptr &&
      count > shared_interpreter_argument_limit) {
    fprintf(stderr,
            "Too many arguments: %ld given, the program can take at most %ld (a program built "
            "with --static takes any number, one argument each; with --call-type command, any "
            "number as one string)\n",
            count, shared_interpreter_argument_limit);
    return 1;
  }
  // No argument at all is no argument in both forms: ARG() is 0.
  RXSTRING *args = nullptr;
  if (count > 0) {
    if (call_type == call_type_command) {
      args = join_arguments(count, argv + 1);
      count = 1;
    } else {
      args = list_arguments(count, argv + 1);
    }
    if (args == nullptr) {
      fprintf(stderr, "%s: out of memory\n", argv[0]);
      return 1;
    }
  }

  program_path = Bindlet_GetArgv0(argc > 0 ? argv[0] : nullptr);
  const char *name = program_path != nullptr ? program_path : ProgramName;

  int status = 0;
  long interpreter_status = 0;
  // A record's image is used whenever it holds; without one the program is
  // read as a file where it can be, and then the interpreter makes no image.
  bool file_possible = runs_as_file(program_path);
  os_prepare_heap(original_length, expand_precompiled_record != nullptr ||
                                       (!file_possible && os_interpreter_makes_image()));
  program_text program;
  if (!expand_program_text(file_possible, &program)) {
    status = 1;
  } else {
    status = run_served(count, args, name, &program, &interpreter_status);
    release_program_text(program);
  }
  free(args);

  if (interpreter_status != 0) {
    fprintf(stderr, "Error from Rexx interpreter: %d\n", static_cast<int>(interpreter_status));
    // The program's error ends the process as it ends the interpreter's command.
    status = status_of_interpreter_error(interpreter_status);
  }
  return status;
}
