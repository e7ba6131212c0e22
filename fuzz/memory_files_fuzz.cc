// Fuzz target for the memory files (memory_files.h): random sequences of
// the interpreter's getenv, fopen, realpath and stat calls, changes of the
// served folders and resets, each answer checked against what the contract
// allows and requires of a routine search and of the data files, with the C
// library's functions replaced by recorders.
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_input.h"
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

static int fake_stat(const char *path, struct stat *) {
  real_call = std::string("stat ") + path;
  return -2;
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

// The data files, served in a data folder of their own. HELLO.rexx is also
// a routine's name: the two never meet.
struct data_file {
  const char *name;
  const char *text;
  long long modified;
};

static const data_file data_files[] = {
    {"data.txt", "one\ntwo\n", 1766700000},
    {"sub/x.csv", "a,1\n", -1},
    {"HELLO.rexx", "not a routine\n", 0},
};
static int data_opened;  // the index last opened, -1 for none

static bool data_lookup(const char *name, memory_data_file *file, char *canonical) {
  size_t n = strlen(name);
  for (size_t i = 0; i < sizeof data_files / sizeof data_files[0]; ++i) {
    const char *packed = data_files[i].name;
    bool is_file = strcmp(packed, name) == 0;
    if (!is_file && (strncmp(packed, name, n) != 0 || packed[n] != '/')) continue;
    *file = {is_file ? static_cast<int>(i) : -1, !is_file,
             is_file ? strlen(data_files[i].text) : 4096, data_files[i].modified};
    if (canonical != nullptr) memcpy(canonical, name, n + 1);
    return true;
  }
  return false;
}

static FILE *data_open(int index) {
  data_opened = index;
  return fmemopen(const_cast<char *>(data_files[index].text), strlen(data_files[index].text), "r");
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  for (memory_file &f : files) {
    f.copy = static_cast<char *>(malloc(f.length == 0 ? 1 : f.length));
    memcpy(f.copy, f.text, f.length);
  }
  return 0;
}

// ---- the contract's account ---------------------------------------------------

// A search begins with a read of REGINA_SUFFIXES; a read of REGINA_MACROS
// right after it is answered with the served folder first. The launcher
// then follows the search open by open, and serves a file of the served
// folder only to an open that is the search's next candidate: this account
// holds what must never happen (a served answer outside a search, outside
// the served folder, for writing, or with another text; a full path other
// than the disk's but for the file just served) and what must (the search's
// first open of a file of the folder, right after it begins, is served).
// What is left to read of a served stream.
static std::string read_to_end(FILE *f) {
  std::string text;
  char buffer[64];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  return text;
}

struct expectation {
  bool serving = false;
  std::string folder;  // as served: no separator at its end
  bool data_serving = false;
  std::string data_folder;  // as served: with its last separator
  enum { no_search, begun, answered, searching, file_served } state = no_search;
  bool first_open = false;  // no open since the search began
  std::string opened;
};

static bool in_folder(const expectation &m, const std::string &path) {
  return path.size() > m.folder.size() && path.compare(0, m.folder.size(), m.folder) == 0 &&
         path[m.folder.size()] == '/' && path.find('/', m.folder.size() + 1) == std::string::npos;
}

// Up to 15 bytes of the input, as a string that may hold anything but NUL.
static std::string some_bytes(fuzz_input *r) {
  size_t n = r->byte() % 16;
  std::string s;
  while (n-- > 0 && r->left > 0) {
    char c = static_cast<char>(r->byte());
    s += c == '\0' ? '/' : c;
  }
  return s;
}

static const char *const folders[] = {"/opt/app/run", "/opt/app/run/", "/opt/app/run//",
                                      "/opt/app",     "/opt/app/run2", "relative/run"};
static const char *const variables[] = {"REGINA_SUFFIXES", "REGINA_MACROS", "PATH", "HOME", ""};
static const char *const modes[] = {"rb", "r", "r+b", "wb", "a", "rt", "", nullptr};

// A folder for a path: one of the folders, or one from the input.
static std::string some_folder(fuzz_input *r, const expectation &m) {
  uint8_t pick = r->byte() % 8;
  if (pick == 6) return m.folder;
  if (pick == 7) return some_bytes(r);
  std::string f = folders[pick % 6];
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return f;
}

static std::string some_path(fuzz_input *r, const expectation &m) {
  std::string folder = some_folder(r, m);
  uint8_t pick = r->byte() % 8;
  std::string name = pick < file_count ? files[pick].name
                     : pick == 4       ? "MISSING"
                     : pick == 5       ? ""
                     : pick == 6       ? "sub/HELLO.rexx"
                                       : some_bytes(r);
  return r->byte() % 16 == 0 ? folder + name : folder + "/" + name;
}

// What a path comes to, as the system would take it were the data files
// and their folders on disk in the data folder: its names walked from the
// root, ".." leaving the last, which must be a folder.
struct data_answer {
  enum { none, file, folder, not_a_folder } kind = none;
  const data_file *data = nullptr;  // the file
  std::string full;                 // the data folder and the name as packed
};

// What name (a path after the data folder) is among the data files.
static data_answer answer_for_name(const std::string &name) {
  data_answer a;
  if (name.empty()) return a;
  for (const data_file &d : data_files) {
    std::string packed = d.name;
    if (packed == name) {
      a.kind = data_answer::file;
      a.data = &d;
      return a;
    }
    if (packed.size() > name.size() && packed.compare(0, name.size(), name) == 0 &&
        packed[name.size()] == '/')
      a.kind = data_answer::folder;
  }
  if (a.kind == data_answer::folder) return a;
  for (size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1))
    if (answer_for_name(name.substr(0, at)).kind == data_answer::file)
      a.kind = data_answer::not_a_folder;
  return a;
}

static data_answer data_at(const expectation &m, const std::string &path) {
  data_answer a;
  if (!m.data_serving || path.empty()) return a;
  bool absolute = path[0] == '/';
  std::vector<std::string> names;
  auto joined = [&]() {
    std::string j = absolute ? "/" : "";
    for (size_t i = 0; i < names.size(); ++i) j += (i > 0 ? "/" : "") + names[i];
    return j;
  };
  auto in_data = [&](const std::string &j, std::string *name) {
    if (j.compare(0, m.data_folder.size(), m.data_folder) != 0) return false;
    *name = j.substr(m.data_folder.size());
    return !name->empty();
  };
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") {
      // A separator after a data file's name goes through a file, as "." there does.
      std::string name;
      if (!names.empty() && in_data(joined(), &name) &&
          answer_for_name(name).kind == data_answer::file) {
        a.kind = data_answer::not_a_folder;
        return a;
      }
      continue;
    }
    if (part == ".." && !names.empty() && names.back() != "..") {
      std::string name;
      if (in_data(joined(), &name)) {
        data_answer left = answer_for_name(name);
        if (left.kind == data_answer::file) {
          a.kind = data_answer::not_a_folder;
          return a;
        }
        if (left.kind != data_answer::folder) return a;
      }
      names.pop_back();
      continue;
    }
    if (part == ".." && absolute) continue;
    names.push_back(part);
  }
  std::string name;
  if (!in_data(joined(), &name)) return a;
  a = answer_for_name(name);
  if (a.kind == data_answer::file && path.back() == '/') a.kind = data_answer::not_a_folder;
  if (a.kind == data_answer::file || a.kind == data_answer::folder) a.full = m.data_folder + name;
  return a;
}

static const char *const data_folders[] = {"/opt/app/run/", "", "/opt/app/"};

// A data file's path, in one of the spellings that name it or fail as on
// disk, or any path.
static std::string some_data_path(fuzz_input *r, const expectation &m) {
  static const char *const spellings[][2] = {
      {"", ""},    {"./", ""}, {".//", ""},      {"sub/../", ""}, {"", "/"},
      {"", "/.."}, {"", "/x"}, {"nope/../", ""}, {"", "//"},      {"sub/./", ""},
  };
  uint8_t pick = r->byte() % 4;
  if (pick == 3) return some_path(r, m);
  std::string name = data_files[r->byte() % 3].name;
  if (pick == 2) name = name.substr(0, name.find('/') == std::string::npos ? 0 : name.find('/'));
  const char *const *spelt = spellings[r->byte() % 10];
  return m.data_folder + spelt[0] + name + spelt[1];
}

static void do_getenv(fuzz_input *r, expectation *m) {
  uint8_t pick = r->byte();
  std::string name = pick < 240 ? variables[pick % 5] : some_bytes(r);
  uint8_t value = r->byte() % 4;
  macros_value = value == 0 ? nullptr : value == 1 ? "" : value == 2 ? "/lib/rexx" : ":/a::/b";
  real_call.clear();
  char *answer = served_getenv(name.c_str(), fake_getenv);
  bool answered = m->serving && m->state == expectation::begun && name == "REGINA_MACROS";
  check(real_call == "getenv " + name, "a read of the environment kept from the C library");
  if (m->serving && name == "REGINA_SUFFIXES") {
    m->state = expectation::begun;
    m->first_open = true;
  } else if (answered) {
    m->state = expectation::answered;
  } else if (name != "PATH" || m->state != expectation::searching) {
    m->state = expectation::no_search;
  }
  if (!answered) {
    check(answer == (name == "REGINA_MACROS" ? macros_value : real_getenv_answer),
          "a read of the environment answered otherwise than by the C library");
    return;
  }
  std::string want = m->folder;
  if (macros_value != nullptr && macros_value[0] != '\0') want += std::string(":") + macros_value;
  check(answer != nullptr && want == answer, "REGINA_MACROS not the served folder first");
}

static void do_fopen(fuzz_input *r, expectation *m, std::vector<FILE *> *open) {
  std::string path = r->byte() % 4 == 0 ? some_data_path(r, *m) : some_path(r, *m);
  data_answer answer = data_at(*m, path);
  const data_file *data = answer.kind == data_answer::file ? answer.data : nullptr;
  const char *mode = modes[r->byte() % 8];
  bool may_serve = m->state == expectation::begun || m->state == expectation::answered ||
                   m->state == expectation::searching;
  bool inside = m->serving && in_folder(*m, path);
  const memory_file *file = inside ? find_file(path.c_str() + m->folder.size() + 1) : nullptr;
  bool reading = mode != nullptr && mode[0] == 'r' && strchr(mode, '+') == nullptr;
  // The first open after the search began, at a file of the folder, is the
  // search's own: its first candidate (a name with a folder: that path; else
  // the name alone in the first folder of REGINA_MACROS, the served one).
  bool must_serve = m->first_open && inside && file != nullptr && reading &&
                    path.size() <= PATH_MAX - 1 && m->folder.find(':') == std::string::npos &&
                    (m->state == expectation::begun || m->state == expectation::answered);
  m->first_open = false;
  real_call.clear();
  data_opened = -1;
  errno = 0;
  FILE *f = served_fopen(path.c_str(), mode, fake_fopen);
  int error = errno;
  // A data file is served to an open that is no step of the search, which
  // that open ends; never to the search's own.
  if (data_opened >= 0 || (real_call.empty() && error == EACCES)) {
    check(data != nullptr && !must_serve, "data served for no data file or to the search");
    check(real_call.empty(), "an open of a data file reached the disk");
    m->state = expectation::no_search;
    if (!reading) {
      check(f == nullptr && data_opened < 0, "a data file opened otherwise than for reading");
      return;
    }
    check(f != nullptr && data_opened == data - data_files, "a data file not served as itself");
    open->push_back(f);
    check(read_to_end(f) == data->text, "a data file's text differs");
    return;
  }
  if (real_call.empty() && error == ENOTDIR) {
    check(answer.kind == data_answer::not_a_folder && !must_serve,
          "a path fails as through a file that names none");
    m->state = expectation::no_search;
    return;
  }
  if (!real_call.empty()) {
    check(f == real_stream, "an open of the disk answered otherwise");
    check(!must_serve, "the search's first open of a file of the folder not served");
    if (m->state != expectation::no_search) m->state = expectation::searching;
    if (!inside) return;
    // In the folder, reaching the disk ends what the search may be served.
    m->state = expectation::no_search;
    return;
  }
  // The folder itself, and it with a suffix: the candidates of the empty
  // name (call ''), which hold nothing; the search goes on after them.
  bool empty_name_candidate = m->serving && path.compare(0, m->folder.size(), m->folder) == 0 &&
                              path.find('/', m->folder.size()) == std::string::npos;
  if (!inside && empty_name_candidate) {
    check(may_serve && f == nullptr && error == ENOENT,
          "a candidate of the empty name answered otherwise than as no file");
    m->state = expectation::searching;
    return;
  }
  check(may_serve && inside, "an open served outside a search or outside the served folder");
  if (file == nullptr || !reading) {
    check(f == nullptr && error == ENOENT, "a file served that the folder does not hold");
    m->state = expectation::searching;
    return;
  }
  check(f != nullptr, "a file of the folder not served");
  m->state = expectation::file_served;
  m->opened = path;
  open->push_back(f);
  // Its text, whole and no more.
  check(read_to_end(f) == std::string(file->text, file->length), "a served file's text differs");
}

static void do_realpath(fuzz_input *r, expectation *m) {
  uint8_t pick = r->byte() % 4;
  std::string path = pick == 0 && !m->opened.empty() ? m->opened : some_path(r, *m);
  bool own_buffer = r->byte() % 2 == 0;
  char resolved[PATH_MAX];
  bool served = m->state == expectation::file_served && path == m->opened;
  real_call.clear();
  char *answer = served_realpath(path.c_str(), own_buffer ? resolved : nullptr, fake_realpath);
  data_answer data = data_at(*m, path);
  if (!served && data.kind == data_answer::not_a_folder) {
    check(real_call.empty() && answer == nullptr && errno == ENOTDIR,
          "a full path through a data file does not fail as on disk");
    m->state = expectation::no_search;
    return;
  }
  if (!served && data.kind != data_answer::none) {
    check(real_call.empty() && answer != nullptr && data.full == answer,
          "a data file's full path is not its packed name in the data folder");
    check(!own_buffer || answer == resolved, "the full path not in the buffer given");
    if (!own_buffer) free(answer);
    m->state = expectation::no_search;
    return;
  }
  if (!served) {
    check(answer == real_resolved && real_call == "realpath " + path,
          "a full path not the disk's outside a served file");
    m->state = expectation::no_search;
    return;
  }
  m->state = expectation::no_search;
  check(real_call.empty(), "the served file's full path asked of the disk");
  check(answer != nullptr && path == answer, "the served file's full path is not its own");
  check(!own_buffer || answer == resolved, "the full path not in the buffer given");
  if (!own_buffer) free(answer);
}

// The program's own open, stat and full path (the standalone interpreter's
// hooks hand them over apart from the search's): a data file's path is
// served, for reading only, and never reaches the disk; any other path does.
static void do_program_call(fuzz_input *r, expectation *m, std::vector<FILE *> *open) {
  std::string path = some_data_path(r, *m);
  data_answer expected = data_at(*m, path);
  const data_file *file = expected.kind == data_answer::file ? expected.data : nullptr;
  uint8_t call = r->byte() % 3;
  real_call.clear();
  data_opened = -1;
  if (expected.kind == data_answer::not_a_folder) {
    errno = 0;
    struct stat st;
    char resolved[PATH_MAX];
    bool failed = call == 0   ? data_fopen(path.c_str(), "rb", fake_fopen) == nullptr
                  : call == 1 ? data_realpath(path.c_str(), resolved, fake_realpath) == nullptr
                              : served_stat(path.c_str(), &st, fake_stat) == -1;
    check(failed && errno == ENOTDIR && real_call.empty(),
          "a call through a data file does not fail as on disk");
    return;
  }
  if (expected.kind == data_answer::folder) {
    struct stat st;
    char resolved[PATH_MAX];
    if (call == 0) {
      FILE *f = data_fopen(path.c_str(), "rb", fake_fopen);
      std::string folder = m->data_folder.empty() ? "." : m->data_folder;
      check(f == real_stream && real_call == "fopen " + folder + " rb",
            "a data folder does not open as the data folder on disk");
    } else if (call == 1) {
      char *full = data_realpath(path.c_str(), resolved, fake_realpath);
      check(real_call.empty() && full == resolved && expected.full == full,
            "a data folder's full path is not its name in the data folder");
    } else {
      check(served_stat(path.c_str(), &st, fake_stat) == 0 && real_call.empty() &&
                S_ISDIR(st.st_mode),
            "a data folder's stat is not a folder's");
    }
    return;
  }
  real_call.clear();
  data_opened = -1;
  if (call == 0) {
    const char *mode = modes[r->byte() % 8];
    errno = 0;
    FILE *f = data_fopen(path.c_str(), mode, fake_fopen);
    bool reading = mode != nullptr && mode[0] == 'r' && strchr(mode, '+') == nullptr;
    if (file == nullptr) {
      check(f == real_stream && real_call == std::string("fopen ") + path + " " +
                                                 (mode != nullptr ? mode : "<null>"),
            "an open of no data file answered otherwise than by the C library");
      return;
    }
    check(real_call.empty(), "an open of a data file reached the disk");
    if (!reading) {
      check(f == nullptr && errno == EACCES, "a data file opened otherwise than for reading");
      return;
    }
    check(f != nullptr && data_opened == file - data_files, "a data file not served as itself");
    open->push_back(f);
    check(read_to_end(f) == file->text, "a data file's text differs");
  } else if (call == 1) {
    bool own_buffer = r->byte() % 2 == 0;
    char resolved[PATH_MAX];
    char *answer = data_realpath(path.c_str(), own_buffer ? resolved : nullptr, fake_realpath);
    if (file == nullptr) {
      check(answer == real_resolved && real_call == "realpath " + path,
            "a full path of no data file not the disk's");
      return;
    }
    check(real_call.empty() && answer != nullptr && expected.full == answer,
          "a data file's full path is not its packed name in the data folder");
    check(!own_buffer || answer == resolved, "the full path not in the buffer given");
    if (!own_buffer) free(answer);
  } else {
    struct stat st;
    memset(&st, 0xA5, sizeof st);
    int rc = served_stat(path.c_str(), &st, fake_stat);
    if (file == nullptr) {
      check(rc == -2 && real_call == "stat " + path, "a stat of no data file not the disk's");
      return;
    }
    check(rc == 0 && real_call.empty(), "a stat of a data file reached the disk");
    check(S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0444 &&
              st.st_size == static_cast<off_t>(strlen(file->text)) &&
              st.st_mtime == static_cast<time_t>(file->modified),
          "a data file's stat is not its size, time and read-only mode");
  }
  // The search's state is the launcher's and the interpreter's own: these
  // hooks leave it as it was.
}

static void do_serve_data(fuzz_input *r, expectation *m) {
  if (r->byte() % 4 == 0) {
    stop_serving_memory_data();
    m->data_serving = false;
    m->data_folder.clear();
    return;
  }
  const char *folder = data_folders[r->byte() % 3];
  check(serve_memory_data(folder, data_lookup, data_open), "a data folder not served");
  m->data_serving = true;
  m->data_folder = folder;
}

static void do_serve(fuzz_input *r, expectation *m) {
  std::string folder = r->byte() % 4 == 0 ? "/opt/" + some_bytes(r) : folders[r->byte() % 6];
  check(serve_memory_files(folder.c_str(), lookup), "a folder not served");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The data stay served as they were.
  expectation fresh;
  fresh.data_serving = m->data_serving;
  fresh.data_folder = m->data_folder;
  *m = fresh;
  m->serving = true;
  m->folder = folder;
}

// Input: a sequence of operations, each a byte (getenv, fopen, realpath, a
// folder served, serving stopped, a data folder served or stopped, one of
// the program's own calls) and the bytes its arguments are picked by.
// A search takes a handful of calls: past 64 operations an input shows no
// state that a shorter one cannot, and would only be slower to run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input r = {data, size};
  expectation m;
  std::vector<FILE *> open;
  for (int n = 0; r.left > 0 && n < 64; ++n) {
    switch (r.byte() % 8) {
      case 0:
        do_getenv(&r, &m);
        break;
      case 1:
      case 2:
        do_fopen(&r, &m, &open);
        break;
      case 3:
        do_realpath(&r, &m);
        break;
      case 4:
        do_serve(&r, &m);
        break;
      case 5: {
        stop_serving_memory_files();
        expectation fresh;
        fresh.data_serving = m.data_serving;
        fresh.data_folder = m.data_folder;
        m = fresh;
        break;
      }
      case 6:
        do_serve_data(&r, &m);
        break;
      case 7:
        do_program_call(&r, &m, &open);
        break;
    }
  }
  stop_serving_memory_files();
  stop_serving_memory_data();
  for (FILE *f : open) fclose(f);
  return 0;
}
