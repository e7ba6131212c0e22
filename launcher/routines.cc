// Bundled external routines. The interpreter asks the RXFNC exit about every
// call it cannot resolve inside the program or among its built-in functions;
// the exit runs a routine of the record through a nested RexxStart, from its
// text in memory, with variables of its own, as a routine from a file runs.
// The variable pool's part of the interface, before routines.h includes it.
#define INCL_RXSHV
#include "routines.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bindlet.h"
#include "record.h"
#include "rexx_text.h"

// What a routine has become at run time: expanded at its first call only,
// and its tokenized image, handed back by that call's RexxStart, given to
// every later call so that the routine is parsed once.
struct routine_state {
  char *text;  // null until the first call
  int32_t length;
  RXSTRING image;
};

static routine_state *states;
static const char exit_name[] = "BINDLET";
static RXSYSEXIT routine_exits[2];

static unsigned char upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

int find_routine(const char *name, size_t namel) {
  for (int32_t i = 0; i < routine_count && routine_table[i].name != nullptr; ++i) {
    const char *candidate = routine_table[i].name;
    size_t k = 0;
    while (k < namel && candidate[k] != '\0' &&
           upper(static_cast<unsigned char>(name[k])) == static_cast<unsigned char>(candidate[k]))
      ++k;
    if (k == namel && candidate[k] == '\0') return static_cast<int>(i);
  }
  return -1;
}

// Expands routine i at its first call; false after the expansion's message.
static bool prepare_routine(int i) {
  routine_state *s = &states[i];
  if (s->text != nullptr) return true;
  routine_record *r = &routine_table[i];
  s->text = expand_record(r->progline, r->original_length, &r->compressed_length,
                          r->encrypted_length, r->encoded_length, &s->length);
  return s->text != nullptr;
}

// Sets the caller's RC to value, as the interpreter does when a routine from a
// file ends in an error.
static void set_caller_rc(long value) {
  char digits[24];
  int n = snprintf(digits, sizeof digits, "%ld", value);
  SHVBLOCK block;
  memset(&block, 0, sizeof block);
  MAKERXSTRING(block.shvname, const_cast<char *>("RC"), 2);
  MAKERXSTRING(block.shvvalue, digits, static_cast<ULONG>(n));
  block.shvnamelen = 2;
  block.shvvaluelen = static_cast<ULONG>(n);
  block.shvcode = RXSHV_SYSET;
  RexxVariablePool(&block);
}

// Runs routine i for the call described by call; fills in its result.
static void run_routine(int i, RXFNCCAL_PARM *call) {
  MAKERXSTRING(call->rxfnc_retc, nullptr, 0);
  if (!prepare_routine(i)) {
    call->rxfnc_flags.rxfferr = 1;
    return;
  }
  routine_state *s = &states[i];
  // The interpreter crashes on an in-memory program without a clause; from a
  // file such a routine returns nothing.
  if (!program_has_clause(s->text, static_cast<size_t>(s->length))) return;

  RXSTRING instore[2];
  MAKERXSTRING(instore[0], s->text, static_cast<ULONG>(s->length));
  instore[1] = s->image;
  RXSTRING result;
  MAKERXSTRING(result, nullptr, 0);
  short return_code = 0;
  long status = static_cast<long>(
      RexxStart(static_cast<LONG>(call->rxfnc_argc), call->rxfnc_argv, routine_table[i].file_name,
                instore, command_environment, call->rxfnc_flags.rxffsub ? RXSUBROUTINE : RXFUNCTION,
                routine_exits, &return_code, &result));
  if (s->image.strptr == nullptr) {
    s->image = instore[1];
  } else if (instore[1].strptr != nullptr && instore[1].strptr != s->image.strptr) {
    RexxFreeMemory(instore[1].strptr);
  }

  if (status < 0) {
    // The interpreter has printed the routine's error. From a file the routine
    // would end as a failed command does: RC in the caller, the trace line,
    // and no result.
    if (result.strptr != nullptr) RexxFreeMemory(result.strptr);
    set_caller_rc(-status);
    fprintf(stderr, "       +++ RC=%ld +++\n", -status);
    return;
  }
  if (status > 0) {
    // The interpreter refused the call itself, as for too many arguments.
    if (result.strptr != nullptr) RexxFreeMemory(result.strptr);
    call->rxfnc_flags.rxfferr = 1;
    return;
  }
  // No result string: the routine returned nothing, which is the caller's
  // error 44 for a function and a dropped RESULT for a CALL.
  call->rxfnc_retc = result;
}

static LONG APIENTRY routine_exit(LONG function, LONG subfunction, PEXIT parameters) {
  if (function != RXFNC || subfunction != RXFNCCAL) return RXEXIT_NOT_HANDLED;
  RXFNCCAL_PARM *call = reinterpret_cast<RXFNCCAL_PARM *>(parameters);
  int i = find_routine(reinterpret_cast<const char *>(call->rxfnc_name), call->rxfnc_namel);
  if (i < 0) return RXEXIT_NOT_HANDLED;
  run_routine(i, call);
  return RXEXIT_HANDLED;
}

bool register_routines(RXSYSEXIT **exits) {
  *exits = nullptr;
  if (routine_count <= 0) return true;
  states = static_cast<routine_state *>(calloc(static_cast<size_t>(routine_count), sizeof *states));
  if (states == nullptr) {
    fputs("No memory for the program's routines\n", stderr);
    return false;
  }
  APIRET rc =
      RexxRegisterExitExe(exit_name, reinterpret_cast<RexxExitHandler *>(routine_exit), nullptr);
  if (rc != RXEXIT_OK) {
    fprintf(stderr, "Cannot register the program's routines (%lu)\n",
            static_cast<unsigned long>(rc));
    free(states);
    states = nullptr;
    return false;
  }
  routine_exits[0].sysexit_name = const_cast<char *>(exit_name);
  routine_exits[0].sysexit_code = RXFNC;
  routine_exits[1].sysexit_name = nullptr;
  routine_exits[1].sysexit_code = RXENDLST;
  *exits = routine_exits;
  return true;
}

void release_routines() {
  if (states == nullptr) return;
  for (int32_t i = 0; i < routine_count; ++i) {
    free(states[i].text);
    if (states[i].image.strptr != nullptr) RexxFreeMemory(states[i].image.strptr);
  }
  free(states);
  states = nullptr;
  RexxDeregisterExit(exit_name, nullptr);
}

bool disclose_routines(FILE *out, const char *banner_first, const char *banner_last) {
  for (int32_t i = 0; i < routine_count && routine_table[i].name != nullptr; ++i) {
    routine_record *r = &routine_table[i];
    int32_t length = 0;
    char *text = expand_record(r->progline, r->original_length, &r->compressed_length,
                               r->encrypted_length, r->encoded_length, &length);
    if (text == nullptr) return false;
    fputs(r->file_name, out);
    fputc('\n', out);
    fputs(banner_first, out);
    fwrite(text, 1, static_cast<size_t>(length), out);
    fputs(banner_last, out);
    free(text);
  }
  return true;
}
