// The program's own calls on its data files (memory_files.h): an open, stat
// or full path of a path that the system would take for a data file beside
// the program, in any spelling ("dir//f", "./dir/f", "dir/../dir/f"), is
// served from the data files, for reading only; a folder that holds data
// files is a folder; "file/" fails as it fails on disk. Everything else gets
// the C library's own answer. memory_files.cc hands these calls over.
#include "memory_data.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "os.h"

namespace {

struct served_data {
  char *folder;  // spelt as normalized, with its last separator; "" for names alone
  size_t folder_length;
  memory_data_lookup lookup;
  memory_data_open open;
};

served_data data;
memory_data_list listing;

bool is_separator(char c) { return c == '/' || c == os_folder_separator; }

// What a path comes to.
enum data_kind {
  not_data,     // no data file's, nor of a folder of them
  data_file,    // the file *file
  data_folder,  // the folder *file
  data_error,   // a path that fails on disk (ENOTDIR)
};

// The kind of name, the path of a file or folder after the data folder.
data_kind kind_of(const char *name, memory_data_file *file, char *canonical) {
  if (name[0] == '\0') return not_data;
  if (!data.lookup(name, file, canonical)) return not_data;
  return file->is_folder ? data_folder : data_file;
}

// What normalize makes of a path.
enum normal_form {
  normalized_path,  // *normalized holds it
  unknown_path,     // a path that only the disk can tell of, or no memory
  through_a_file,   // ".." after a data file's name: ENOTDIR
};

// normalized holds path (malloc'd) with its separators one each and each
// "." and ".." taken away as the system takes them. ".." after a data
// file's name fails as on disk; after a name in the data folder that is
// nothing packed, only the disk can tell.
normal_form normalize(const char *path, char **normalized) {
  size_t n = strlen(path);
  char *out = static_cast<char *>(malloc(n + 2));
  if (out == nullptr) return unknown_path;
  size_t root = os_root_length(path), o = 0;
  for (size_t i = 0; i < root; ++i)
    out[o++] = is_separator(path[i]) ? os_folder_separator : path[i];
  const char *at = path + root;
  while (*at != '\0') {
    while (is_separator(*at)) ++at;
    const char *end = at;
    while (*end != '\0' && !is_separator(*end)) ++end;
    size_t length = static_cast<size_t>(end - at);
    if (length == 0 || (length == 1 && at[0] == '.')) {
      at = end;
      continue;
    }
    if (length == 2 && at[0] == '.' && at[1] == '.') {
      // The last name kept, which ".." leaves.
      size_t start = o;
      while (start > root && !is_separator(out[start - 1])) --start;
      bool last_is_dots = o - start == 2 && out[start] == '.' && out[start + 1] == '.';
      if (o > root && !last_is_dots) {
        out[o] = '\0';
        const char *name = data.folder != nullptr ? os_name_in_folder(out, data.folder) : nullptr;
        memory_data_file file;
        data_kind kind =
            name != nullptr && name[0] != '\0' ? kind_of(name, &file, nullptr) : data_folder;
        if (kind != data_folder) {
          free(out);
          return kind == data_file ? through_a_file : unknown_path;
        }
        o = start > root ? start - 1 : root;
        at = end;
        continue;
      }
      // At the root, ".." is the root; in a relative path, it stays.
      if (root > 0) {
        at = end;
        continue;
      }
    }
    if (o > root) out[o++] = os_folder_separator;
    memcpy(out + o, at, length);
    o += length;
    at = end;
  }
  out[o] = '\0';
  *normalized = out;
  return normalized_path;
}

// What path comes to: its kind, the file or folder, and for those the full
// path of what it names as packed (malloc'd; null for a relative data
// folder). Returns not_data also when there is no memory.
data_kind resolve(const char *path, memory_data_file *file, int *error, char **full) {
  *full = nullptr;
  if (data.lookup == nullptr || path == nullptr || path[0] == '\0') return not_data;
  char *normalized = nullptr;
  switch (normalize(path, &normalized)) {
    case normalized_path:
      break;
    case unknown_path:
      return not_data;
    case through_a_file:
      *error = ENOTDIR;
      return data_error;
  }
  const char *name = os_name_in_folder(normalized, data.folder);
  data_kind kind = not_data;
  if (name != nullptr && name[0] != '\0') {
    size_t n = strlen(name);
    char *canonical = static_cast<char *>(malloc(data.folder_length + n + 1));
    kind = canonical != nullptr ? kind_of(name, file, canonical + data.folder_length) : not_data;
    // "file/" and "file/." name a folder, which a file is not.
    size_t length = strlen(path);
    bool trailing = is_separator(path[length - 1]) ||
                    (length >= 2 && path[length - 1] == '.' && is_separator(path[length - 2]));
    if (kind == data_file && trailing) {
      kind = data_error;
      *error = ENOTDIR;
    }
    // A path through a data file, as through a file on disk.
    for (size_t i = 0; kind == not_data && canonical != nullptr && i < n; ++i) {
      if (!is_separator(name[i])) continue;
      memcpy(canonical, name, i);
      canonical[i] = '\0';
      memory_data_file through;
      if (kind_of(canonical, &through, nullptr) == data_file) {
        kind = data_error;
        *error = ENOTDIR;
      }
    }
    if (kind == data_file || kind == data_folder) {
      memcpy(canonical, data.folder, data.folder_length);
      for (char *c = canonical + data.folder_length; *c != '\0'; ++c)
        if (*c == '/') *c = os_folder_separator;
      *full = canonical;
    } else {
      free(canonical);
    }
  }
  free(normalized);
  return kind;
}

// What path comes to, as resolve tells, without the full path.
data_kind kind_at(const char *path, memory_data_file *file, int *error) {
  char *full = nullptr;
  data_kind kind = resolve(path, file, error, &full);
  free(full);
  return kind;
}

// What path comes to, as resolve tells, with errno set to the error of a
// path that fails as it would on disk (data_error).
data_kind resolve_call(const char *path, memory_data_file *file, char **full) {
  int error = 0;
  data_kind kind = resolve(path, file, &error, full);
  if (kind == data_error) errno = error;
  return kind;
}

// Where an open of path goes: true with *file for a data file; else false,
// with *disk the path for the C library's own open (path itself, or the data
// folder on disk for a folder of data files, which opens as a folder too),
// or null with errno for a path that fails as it would on disk.
bool opens_data_file(const char *path, memory_data_file *file, const char **disk) {
  int error = 0;
  *disk = nullptr;
  switch (kind_at(path, file, &error)) {
    case not_data:
      *disk = path;
      return false;
    case data_folder:
      *disk = data.folder[0] != '\0' ? data.folder : ".";
      return false;
    case data_error:
      errno = error;
      return false;
    case data_file:
      break;
  }
  return true;
}

}  // namespace

char *whole_path(const char *path, char *resolved) {
  size_t n = strlen(path);
  if (resolved == nullptr) return strdup(path);
  if (n >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  memcpy(resolved, path, n + 1);
  return resolved;
}

bool serve_memory_data(const char *folder, memory_data_lookup lookup, memory_data_open open) {
  if (!os_memory_file_hooks_linked()) {
    fputs("The executable was linked without its data support\n", stderr);
    return false;
  }
  stop_serving_memory_data();
  // The folder as paths are compared: normalized, with its last separator.
  char *copy = nullptr;
  if (normalize(folder, &copy) == normalized_path) {
    size_t n = strlen(copy);
    char *with = static_cast<char *>(realloc(copy, n + 2));
    if (with != nullptr) {
      if (n > os_root_length(with)) with[n++] = os_folder_separator;
      with[n] = '\0';
      data.folder = with;
      data.folder_length = n;
    } else {
      free(copy);
    }
  }
  if (data.folder == nullptr) {
    fputs("No memory for the program's data\n", stderr);
    return false;
  }
  data.lookup = lookup;
  data.open = open;
  return true;
}

void stop_serving_memory_data() {
  free(data.folder);
  data = served_data();
  listing = nullptr;
}

bool memory_data_served() { return data.lookup != nullptr; }

void list_memory_data(memory_data_list list) { listing = list; }

// A data file's open is served for reading, and refused for writing as a
// read-only file's is.
FILE *data_fopen(const char *path, const char *mode, FILE *(*real)(const char *, const char *)) {
  memory_data_file file;
  const char *disk;
  if (!opens_data_file(path, &file, &disk)) return disk != nullptr ? real(disk, mode) : nullptr;
  if (mode == nullptr || mode[0] != 'r' || strchr(mode, '+') != nullptr) {
    errno = EACCES;
    return nullptr;
  }
  return data.open(file.index);
}

// The full path of what is served is its packed name in the data folder,
// which is a full path already (the executable's own).
char *data_realpath(const char *path, char *resolved, char *(*real)(const char *, char *)) {
  if (!os_full_path_reads_the_disk) return real(path, resolved);
  memory_data_file file;
  char *full = nullptr;
  data_kind kind = resolve_call(path, &file, &full);
  if (kind == data_error) return nullptr;
  if (kind == not_data || full == nullptr) {
    free(full);
    return real(path, resolved);
  }
  char *answer = whole_path(full, resolved);
  int saved = errno;
  free(full);
  errno = saved;
  return answer;
}

bool served_data_file(const char *path, memory_data_file *file, int *error) {
  *error = 0;
  return kind_at(path, file, error) != not_data;
}

// The links of a folder as a file system counts them: its own two, and one
// for each folder in it (which readers of folders take to mean that there
// are folders to walk into).
static int links_of_folder(const char *full) {
  int links = 2;
  const char *name = nullptr;
  size_t length = 0;
  bool is_folder = false;
  for (int i = 0;
       listing != nullptr && listing(full + data.folder_length, i, &name, &length, &is_folder); ++i)
    links += is_folder;
  return links;
}

// The file number that stat gives a packed file or folder: a file's its
// place in the table, a folder's one of its full path's (FNV-1a), above them.
static unsigned long long file_number(const memory_data_file &file, const char *full) {
  if (!file.is_folder) return static_cast<unsigned long long>(file.index) + 1;
  uint32_t hash = 2166136261u;
  for (const char *c = full != nullptr ? full : ""; *c != '\0'; ++c)
    hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
  return (1ull << 31) + hash;
}

int served_stat(const char *path, struct stat *buf, int (*real)(const char *, struct stat *)) {
  memory_data_file file;
  char *full = nullptr;
  // A stat is no step of the search, which goes on after it.
  data_kind kind = buf != nullptr ? resolve_call(path, &file, &full) : not_data;
  if (kind == not_data) return real(path, buf);
  if (kind == data_error) return -1;
  memset(buf, 0, sizeof *buf);
  buf->st_mode = file.is_folder ? S_IFDIR | 0555 : S_IFREG | 0444;
  buf->st_nlink = static_cast<decltype(buf->st_nlink)>(file.is_folder ? links_of_folder(full) : 1);
  // Each packed file and folder a file number of its own: a reader that
  // tells files apart by device and number (the interpreter's streams do)
  // must not take two for one.
  buf->st_ino = static_cast<decltype(buf->st_ino)>(file_number(file, full));
  free(full);
  buf->st_size = static_cast<off_t>(file.size);
  buf->st_atime = buf->st_mtime = buf->st_ctime = static_cast<time_t>(file.modified);
  os_stat_owner(buf, file.size);
  return 0;
}

char *served_strerror(int error, char *(*real)(int)) {
  if (error == data_damaged_errno)
    return const_cast<char *>("The executable is damaged: a data file is not as it was packed");
  return real(error);
}

namespace {

// A packed folder being read: its name after the data folder, the next
// entry, and the one readdir gave last. Those open are in a list, by which
// readdir and closedir know them from the C library's.
struct served_dir {
  served_dir *next_open;
  char *name;
  int next;  // -2 for ".", -1 for "..", then the folder's own entries
  struct dirent entry;
};

served_dir *open_dirs;

served_dir *find_dir(DIR *dir) {
  for (served_dir *d = open_dirs; d != nullptr; d = d->next_open)
    if (reinterpret_cast<DIR *>(d) == dir) return d;
  return nullptr;
}

}  // namespace

int served_open(const char *path, int flags, int mode, int (*real)(const char *, int, ...)) {
  memory_data_file file;
  const char *disk;
  if (!opens_data_file(path, &file, &disk)) return disk != nullptr ? real(disk, flags, mode) : -1;
  if (int refused = os_read_only_open_error(flags)) {
    errno = refused;
    return -1;
  }
  FILE *f = data.open(file.index);
  if (f == nullptr) return -1;
  // The stream's descriptor, without the stream: a position of its own.
  int fd = os_descriptor_of(f, flags);
  int saved = errno;
  fclose(f);
  errno = saved;
  return fd;
}

int served_access(const char *path, int mode, int (*real)(const char *, int)) {
  memory_data_file file;
  int error = 0;
  if (!served_data_file(path, &file, &error)) return real(path, mode);
  if (error == 0 && (mode & (W_OK | (file.is_folder ? 0 : X_OK))) != 0) error = EACCES;
  errno = error;
  return error == 0 ? 0 : -1;
}

DIR *served_opendir(const char *path, DIR *(*real)(const char *)) {
  memory_data_file file;
  char *full = nullptr;
  data_kind kind = resolve_call(path, &file, &full);
  if (kind == data_error) return nullptr;
  if (kind != data_folder || listing == nullptr) {
    free(full);
    return real(path);
  }
  served_dir *d = static_cast<served_dir *>(calloc(1, sizeof(served_dir)));
  if (d == nullptr) {
    free(full);
    errno = ENOMEM;
    return nullptr;
  }
  // The folder's packed name, after the data folder.
  memmove(full, full + data.folder_length, strlen(full + data.folder_length) + 1);
  d->name = full;
  d->next = -2;
  d->next_open = open_dirs;
  open_dirs = d;
  return reinterpret_cast<DIR *>(d);
}

struct dirent *served_readdir(DIR *dir, struct dirent *(*real)(DIR *)) {
  served_dir *d = find_dir(dir);
  if (d == nullptr) return real(dir);
  const char *name = nullptr;
  size_t length = 0;
  bool is_folder = true;
  if (d->next < 0) {
    name = d->next == -2 ? "." : "..";
    length = strlen(name);
  } else if (!listing(d->name, d->next, &name, &length, &is_folder)) {
    return nullptr;
  }
  ++d->next;
  os_folder_entry(&d->entry, name, length, is_folder, static_cast<unsigned long>(d->next + 2));
  return &d->entry;
}

int served_closedir(DIR *dir, int (*real)(DIR *)) {
  served_dir *d = find_dir(dir);
  if (d == nullptr) return real(dir);
  for (served_dir **at = &open_dirs; *at != nullptr; at = &(*at)->next_open) {
    if (*at == d) {
      *at = d->next_open;
      break;
    }
  }
  free(d->name);
  free(d);
  return 0;
}
