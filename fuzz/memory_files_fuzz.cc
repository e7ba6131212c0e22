// Fuzz target for the memory files (memory_files.h): random sequences of
// the interpreter's getenv, fopen and realpath calls, changes of the served
// folder and resets, each answer checked against the contract's own account
// of a routine search, with the C library's functions replaced by recorders.
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "memory_files.h"

static void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "memory_files_fuzz: %s\n", what);
    abort();
  }
}

// ---- the C library's stand-ins ----------------------------------------------

// What the last call that reached the C library was, and what it answered.
static std::string real_call;
static char real_getenv_answer[] = "<real value>";
static const char *macros_value;  // the real REGINA_MACROS; null when unset
static FILE *const real_stream = reinterpret_cast<FILE *>(&real_call);
static char real_resolved[] = "<real path>";

static char *fake_getenv(const char *name) {
  real_call = std::string("getenv ") + name;
  if (strcmp(name, "REGINA_MACROS") == 0) return const_cast<char *>(macros_value);
  return real_getenv_answer;
}

static FILE *fake_fopen(const char *path, const char *mode) {
  real_call = std::string("fopen ") + path + " " + (mode != nullptr ? mode : "<null>");
  return real_stream;
}

static char *fake_realpath(const char *path, char *) {
  real_call = std::string("realpath ") + path;
  return real_resolved;
}

// ---- the files served ---------------------------------------------------------

struct memory_file {
  const char *name;
  const char *text;
  size_t length;
  char *copy;  // the text in a buffer of exactly its length, no NUL after it
};

static memory_file files[] = {
    {"HELLO.rexx", "say 'hello'\n", 12, nullptr},
    {"EMPTY", "", 0, nullptr},
    {"BIG.rexx", "/* a routine */ return arg(1) * 2\n", 34, nullptr},
    {"A", "x", 1, nullptr},
};
static const size_t file_count = sizeof files / sizeof files[0];

static const memory_file *find_file(const char *name) {
  for (const memory_file &f : files) {
    if (strcmp(f.name, name) == 0) return &f;
  }
  return nullptr;
}

static bool lookup(const char *name, const char **text, size_t *length) {
  const memory_file *f = find_file(name);
  if (f == nullptr) return false;
  *text = f->copy;
  *length = f->length;
  return true;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  for (memory_file &f : files) {
    f.copy = static_cast<char *>(malloc(f.length == 0 ? 1 : f.length));
    memcpy(f.copy, f.text, f.length);
  }
  return 0;
}

// ---- the contract's account ---------------------------------------------------

// A search begins with a read of REGINA_SUFFIXES and, right after it, one
// of REGINA_MACROS, which is answered with the served folder first; the
// opens for reading of files in that folder are then served until the
// search opens a path elsewhere or reads another variable; the full path of
// the file served is asked once, right after, and is its own path.
struct expectation {
  bool serving = false;
  std::string folder;  // as served: no separator at its end
  enum { no_search, begun, in_folder, file_served } state = no_search;
  std::string opened;
};

static bool in_folder(const expectation &m, const std::string &path) {
  return path.size() > m.folder.size() && path.compare(0, m.folder.size(), m.folder) == 0 &&
         path[m.folder.size()] == '/';
}

struct reader {
  const uint8_t *p;
  size_t left;
  uint8_t byte() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
  // Up to 15 bytes of the input, as a string that may hold anything but NUL.
  std::string bytes() {
    size_t n = byte() % 16;
    std::string s;
    while (n-- > 0 && left > 0) {
      char c = static_cast<char>(byte());
      s += c == '\0' ? '/' : c;
    }
    return s;
  }
};

static const char *const folders[] = {"/opt/app/run", "/opt/app/run/", "/opt/app/run//",
                                      "/opt/app", "/opt/app/run2", "relative/run"};
static const char *const variables[] = {"REGINA_SUFFIXES", "REGINA_MACROS", "PATH", "HOME", ""};
static const char *const modes[] = {"rb", "r", "r+b", "wb", "a", "rt", "", nullptr};

// A folder for a path: one of the folders, or one from the input.
static std::string some_folder(reader *r, const expectation &m) {
  uint8_t pick = r->byte() % 8;
  if (pick == 6) return m.folder;
  if (pick == 7) return r->bytes();
  std::string f = folders[pick % 6];
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return f;
}

static std::string some_path(reader *r, const expectation &m) {
  std::string folder = some_folder(r, m);
  uint8_t pick = r->byte() % 8;
  std::string name = pick < file_count ? files[pick].name
                     : pick == 4      ? "MISSING"
                     : pick == 5      ? ""
                     : pick == 6      ? "sub/HELLO.rexx"
                                      : r->bytes();
  return r->byte() % 16 == 0 ? folder + name : folder + "/" + name;
}

static void do_getenv(reader *r, expectation *m) {
  uint8_t pick = r->byte();
  std::string name = pick < 240 ? variables[pick % 5] : r->bytes();
  uint8_t value = r->byte() % 4;
  macros_value = value == 0 ? nullptr : value == 1 ? "" : value == 2 ? "/lib/rexx" : ":/a::/b";
  real_call.clear();
  char *answer = served_getenv(name.c_str(), fake_getenv);
  bool begins = m->serving && name == "REGINA_SUFFIXES";
  bool answered = m->serving && m->state == expectation::begun && name == "REGINA_MACROS";
  m->state = begins ? expectation::begun : answered ? expectation::in_folder : expectation::no_search;
  check(real_call == "getenv " + name, "a read of the environment kept from the C library");
  if (!answered) {
    check(answer == (name == "REGINA_MACROS" ? macros_value : real_getenv_answer),
          "a read of the environment answered otherwise than by the C library");
    return;
  }
  std::string want = m->folder;
  if (macros_value != nullptr && macros_value[0] != '\0') want += std::string(":") + macros_value;
  check(answer != nullptr && want == answer, "REGINA_MACROS not the served folder first");
}

static void do_fopen(reader *r, expectation *m, std::vector<FILE *> *open) {
  std::string path = some_path(r, *m);
  const char *mode = modes[r->byte() % 8];
  bool searching = m->state == expectation::in_folder;
  bool inside = searching && in_folder(*m, path);
  const memory_file *file = inside ? find_file(path.c_str() + m->folder.size() + 1) : nullptr;
  bool reading = mode != nullptr && mode[0] == 'r' && strchr(mode, '+') == nullptr;
  real_call.clear();
  errno = 0;
  FILE *f = served_fopen(path.c_str(), mode, fake_fopen);
  if (!inside) {
    if (searching) m->state = expectation::no_search;
    check(f == real_stream && !real_call.empty(), "an open outside the search not the disk's");
    return;
  }
  check(real_call.empty(), "an open in the served folder reached the disk");
  if (file == nullptr || !reading) {
    check(f == nullptr && errno == ENOENT, "a file served that the folder does not hold");
    return;
  }
  check(f != nullptr, "a file of the folder not served");
  m->state = expectation::file_served;
  m->opened = path;
  open->push_back(f);
  // Its text, whole and no more.
  std::string text;
  char buffer[64];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  check(text == std::string(file->text, file->length), "a served file's text differs");
}

static void do_realpath(reader *r, expectation *m) {
  uint8_t pick = r->byte() % 4;
  std::string path = pick == 0 && !m->opened.empty() ? m->opened : some_path(r, *m);
  bool own_buffer = r->byte() % 2 == 0;
  char resolved[PATH_MAX];
  bool served = m->state == expectation::file_served && path == m->opened;
  real_call.clear();
  char *answer = served_realpath(path.c_str(), own_buffer ? resolved : nullptr, fake_realpath);
  if (!served) {
    check(answer == real_resolved && real_call == "realpath " + path,
          "a full path not the disk's outside a served file");
    return;
  }
  m->state = expectation::no_search;
  check(real_call.empty(), "the served file's full path asked of the disk");
  check(answer != nullptr && path == answer, "the served file's full path is not its own");
  check(!own_buffer || answer == resolved, "the full path not in the buffer given");
  if (!own_buffer) free(answer);
}

static void do_serve(reader *r, expectation *m) {
  std::string folder = r->byte() % 4 == 0 ? "/opt/" + r->bytes() : folders[r->byte() % 6];
  check(serve_memory_files(folder.c_str(), lookup), "a folder not served");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  *m = expectation();
  m->serving = true;
  m->folder = folder;
}

// Input: a sequence of operations, each a byte (getenv, fopen, realpath, a
// folder served, serving stopped) and the bytes its arguments are picked by.
// A search takes a handful of calls: past 64 operations an input shows no
// state that a shorter one cannot, and would only be slower to run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  reader r = {data, size};
  expectation m;
  std::vector<FILE *> open;
  for (int n = 0; r.left > 0 && n < 64; ++n) {
    switch (r.byte() % 6) {
      case 0: do_getenv(&r, &m); break;
      case 1: case 2: do_fopen(&r, &m, &open); break;
      case 3: do_realpath(&r, &m); break;
      case 4: do_serve(&r, &m); break;
      case 5:
        stop_serving_memory_files();
        m = expectation();
        break;
    }
  }
  stop_serving_memory_files();
  for (FILE *f : open) fclose(f);
  return 0;
}
