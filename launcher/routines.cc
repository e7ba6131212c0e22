// Bundled external routines, run by the interpreter exactly as it runs a
// routine from a file: the record's routines are the files of a folder that
// the interpreter's search looks in first (memory_files.h), and their texts
// come from the record, each expanded at its first call and kept. The
// interpreter runs each call as a nested level of its caller, sharing with
// it what a routine from a file shares: streams, the queue, loaded function
// packages, the command environments. Built-in functions come first, names
// that no routine has are searched for as ever, and run as commands when
// nothing answers them.
#define BINDLET_ROUTINES_DEFINED_HERE
#include "routines.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bindlet.h"
#include "memory_files.h"
#include "os.h"
#include "record.h"
#include "record_check.h"
#include "routine_names.h"

const char routine_support[] = "routines";

// A routine's text, null until its first call.
struct routine_text {
  char *text;
  int32_t length;
};

static routine_text *texts;

// The extension of the routine's file when the search tries it, else null.
static const char *searched_extension(const routine_record *r) {
  const char *dot = strrchr(r->file_name, '.');
  if (dot == nullptr || dot == r->file_name) return nullptr;
  return is_routine_extension(dot + 1, strlen(dot + 1)) ? dot + 1 : nullptr;
}

int find_routine_file(const char *name) {
  for (int32_t i = 0; i < routine_count && routine_table[i].name != nullptr; ++i) {
    const routine_record *r = &routine_table[i];
    if (strcmp(name, r->file_name) == 0) return static_cast<int>(i);
    size_t n = strlen(r->name);
    if (strncmp(name, r->name, n) != 0) continue;
    const char *extension = searched_extension(r);
    if (extension == nullptr ? name[n] == '\0'
                             : name[n] == '.' && strcmp(name + n + 1, extension) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

// The text of the routine whose file is name, expanded at its first call.
// A record that cannot be expanded ends the program after the expansion's
// message: left to the search, the call would reach a file or a command of
// the same name.
static bool routine_file_text(const char *name, const char **text, size_t *length) {
  int i = find_routine_file(name);
  if (i < 0) return false;
  routine_text *t = &texts[i];
  if (t->text == nullptr) {
    routine_record *r = &routine_table[i];
    t->text = expand_record(r->progline, r->original_length, &r->compressed_length,
                            r->encrypted_length, r->encoded_length, &t->length);
    if (t->text == nullptr) exit(1);
  }
  *text = t->text;
  *length = static_cast<size_t>(t->length);
  return true;
}

bool routines_are_sound() {
  return record_is_sound(routine_table_damage(routine_table, routine_count));
}

bool serve_routines(const char *program_path) {
  if (routine_count <= 0) return true;
  texts = static_cast<routine_text *>(calloc(static_cast<size_t>(routine_count), sizeof *texts));
  if (texts == nullptr) {
    fputs("No memory for the program's routines\n", stderr);
    return false;
  }
  // The longest name by which the search opens a routine's file.
  size_t longest = 0;
  for (int32_t i = 0; i < routine_count && routine_table[i].name != nullptr; ++i) {
    const routine_record *r = &routine_table[i];
    const char *extension = searched_extension(r);
    size_t n = strlen(r->name) + (extension != nullptr ? 1 + strlen(extension) : 0);
    if (n < strlen(r->file_name)) n = strlen(r->file_name);
    if (n > longest) longest = n;
  }
  if (!serve_memory_files(os_routine_folder(program_path, longest), routine_file_text)) {
    free(texts);
    texts = nullptr;
    return false;
  }
  return true;
}

void release_routines() {
  if (texts == nullptr) return;
  stop_serving_memory_files();
  for (int32_t i = 0; i < routine_count; ++i) free(texts[i].text);
  free(texts);
  texts = nullptr;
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
