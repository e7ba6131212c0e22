// The launcher's operating-system functions for Windows (os.h): the command
// line and the executable's path from the system's UTF-16 forms, binary
// standard streams, the system's own cmd.exe, a stack overflow reported,
// names compared as Windows compares them and data files in temporary files.
#ifdef _WIN32
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include "hangup.h"
#include "os.h"

// msvcrt's parse of the UTF-16 command line, which wmain receives.
struct bindlet_startupinfo {
  int new_mode;
};
extern "C" int __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env, int expand_wildcards,
                              bindlet_startupinfo *info);

// text as UTF-8 in a malloc'd string; null when there is no memory. A lone
// surrogate becomes U+FFFD.
static char *utf8_of(const wchar_t *text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return nullptr;
  char *s = static_cast<char *>(malloc(static_cast<size_t>(size)));
  if (s == nullptr) return nullptr;
  WideCharToMultiByte(CP_UTF8, 0, text, -1, s, size, nullptr, nullptr);
  return s;
}

// main receives the command line in the ANSI code page, where a character
// outside it is lost: the UTF-16 one is taken instead, split as for wmain.
static bool utf8_arguments(int *argc, char ***argv) {
  int count = 0;
  wchar_t **wide = nullptr, **env = nullptr;
  bindlet_startupinfo info = {0};
  if (__wgetmainargs(&count, &wide, &env, 0, &info) != 0 || wide == nullptr) return false;
  char **args = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
  if (args == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    args[i] = utf8_of(wide[i]);
    if (args[i] == nullptr) return false;
  }
  *argc = count;
  *argv = args;
  return true;
}

// Without COMSPEC the interpreter runs its commands through "CMD.EXE" by
// name, which the system looks for in the executable's folder and the
// current one before its own (and through SHELL first, where that is set):
// COMSPEC names the system's cmd.exe then, as Windows itself sets it.
static void name_the_system_shell() {
  if (GetEnvironmentVariableW(L"COMSPEC", nullptr, 0) != 0 ||
      GetLastError() != ERROR_ENVVAR_NOT_FOUND)
    return;
  wchar_t path[MAX_PATH + 16];
  UINT n = GetSystemDirectoryW(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  wcscpy(path + n, L"\\cmd.exe");
  SetEnvironmentVariableW(L"COMSPEC", path);
}

// What a program whose calls nest deeper than the stack gets instead of a
// silent end: the system's own handling of the overflow needs more stack
// than is left, and ends the process without a word.
static const char stack_overflow_message[] =
    "Stack overflow: the program's calls nest too deeply for the stack of 8 MiB\n";

// Stack kept for the handler below once the stack has overflowed.
static ULONG stack_for_the_report = 64 * 1024;

// Runs on what is left of the stack: writes the message with the system's
// call, without the C library (whose lock the overflow may have struck
// inside), and ends the process with the status of a stack overflow.
static LONG WINAPI report_stack_overflow(EXCEPTION_POINTERS *info) {
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW)
    return EXCEPTION_CONTINUE_SEARCH;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), stack_overflow_message,
            sizeof stack_overflow_message - 1, &written, nullptr);
  TerminateProcess(GetCurrentProcess(), STATUS_STACK_OVERFLOW);
  return EXCEPTION_CONTINUE_SEARCH;
}

const char os_folder_separator = '\\';
const char os_list_separator = ';';
const char os_name_separators[] = "\\/:";
const size_t os_search_path_max = _MAX_PATH;
const bool os_suffix_case_blind = true;
const bool os_empty_folder_is_current = false;

bool os_search_looks_in_current_folder() { return true; }

// text (UTF-8) as the file system compares names: in UTF-16, with one '\\'
// for each run of '/' and '\\', which Windows takes as one separator;
// malloc'd, with its length in *units and, when starts is not null, the byte
// of text where each unit's character begins in *starts (malloc'd too). Null
// when text is no UTF-8 or there is no memory.
static wchar_t *windows_name(const char *text, int *units, int **starts) {
  size_t bytes = strlen(text);
  int n = bytes > 0 && bytes <= INT_MAX ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text,
                                                              static_cast<int>(bytes), nullptr, 0)
                                        : 0;
  if (bytes > 0 && n <= 0) return nullptr;
  wchar_t *wide = static_cast<wchar_t *>(malloc((static_cast<size_t>(n) + 1) * sizeof *wide));
  int *at = starts != nullptr
                ? static_cast<int *>(malloc((static_cast<size_t>(n) + 1) * sizeof *at))
                : nullptr;
  if (wide == nullptr || (starts != nullptr && at == nullptr)) {
    free(wide);
    free(at);
    return nullptr;
  }
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(bytes), wide, n);
  int out = 0;
  size_t byte = 0;
  for (int i = 0; i < n; ++i) {
    wchar_t c = wide[i] == L'/' ? L'\\' : wide[i];
    bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < n;
    unsigned char lead = static_cast<unsigned char>(text[byte]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A run of separators is one, but for the pair that begins a share's
    // name (\\server), which one alone (\server, a folder of the root) is not.
    if (c != L'\\' || out == 0 || wide[out - 1] != L'\\' || (out == 1 && i == 1)) {
      if (at != nullptr) at[out] = static_cast<int>(byte);
      wide[out++] = c;
      if (pair) {
        if (at != nullptr) at[out] = static_cast<int>(byte);
        wide[out++] = wide[i + 1];
      }
    }
    if (pair) ++i;
    byte += length;
  }
  if (at != nullptr) at[out] = static_cast<int>(bytes);
  wide[out] = L'\0';
  *units = out;
  if (starts != nullptr) *starts = at;
  return wide;
}

// Whether the first units of a and b are one name to the file system, which
// compares each UTF-16 unit in upper case.
static bool same_units(const wchar_t *a, const wchar_t *b, int units) {
  return units == 0 || CompareStringOrdinal(a, units, b, units, TRUE) == CSTR_EQUAL;
}

// Either separator, '/' as '\\'.
static bool is_separator(char c) { return c == '/' || c == '\\'; }

size_t os_root_length(const char *path) {
  size_t n = path[0] != '\0' && path[1] == ':' ? 2 : 0;
  if (is_separator(path[n])) {
    ++n;
    if (n == 1 && is_separator(path[1])) ++n;
  }
  return n;
}

const char *os_name_in_folder(const char *path, const char *folder) {
  int path_units = 0, folder_units = 0;
  int *starts = nullptr;
  wchar_t *wide_path = windows_name(path, &path_units, &starts);
  wchar_t *wide_folder = windows_name(folder, &folder_units, nullptr);
  const char *name = nullptr;
  if (wide_path != nullptr && wide_folder != nullptr) {
    if (folder_units <= path_units && same_units(wide_path, wide_folder, folder_units))
      name = path + starts[folder_units];
  } else if (strncmp(path, folder, strlen(folder)) == 0) {
    name = path + strlen(folder);
  }
  free(wide_path);
  free(wide_folder);
  free(starts);
  return name;
}

const bool os_file_names_exact = false;

bool os_same_file_name(const char *a, const char *b) {
  int a_units = 0, b_units = 0;
  wchar_t *wide_a = windows_name(a, &a_units, nullptr);
  wchar_t *wide_b = windows_name(b, &b_units, nullptr);
  bool same = wide_a != nullptr && wide_b != nullptr
                  ? a_units == b_units && same_units(wide_a, wide_b, a_units)
                  : strcmp(a, b) == 0;
  free(wide_a);
  free(wide_b);
  return same;
}

const bool os_full_path_reads_the_disk = false;

// Closing the console window, logging off and shutting down end a console
// process as soon as its handlers return, or a few seconds after the event
// if they do not: the program gets HALT, as SIGTERM and SIGHUP give it on
// Linux, and the handler's thread waits while it ends, which ends this thread
// too. Ctrl-C and Ctrl-Break are the C library's, which calls the
// interpreter's handlers of SIGINT and SIGBREAK: HALT as well.
static BOOL WINAPI halt_on_close(DWORD event) {
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
    return FALSE;
  raise(SIGTERM);
  Sleep(INFINITE);
  return TRUE;
}

bool os_start(int *argc, char ***argv) {
  SetThreadStackGuarantee(&stack_for_the_report);
  SetConsoleCtrlHandler(halt_on_close, TRUE);
  AddVectoredExceptionHandler(1, report_stack_overflow);
  name_the_system_shell();
  // The interpreter ends its lines with CR LF itself, and a program's own
  // bytes (a LF alone, a CR) must reach the file or pipe unchanged: no stream
  // translates line ends.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return utf8_arguments(argc, argv);
}

// A console program started without a standard handle gets none from the
// system, and the C library's stream stays unusable rather than taking the
// number of a file the program opens.
void os_open_closed_streams() {}

void os_prepare_heap(int32_t, bool) {}

// The interpreter is built with the patches that spare the image.
bool os_interpreter_makes_image() { return false; }

// The interpreter's routine search and data opens call the hooks of
// memory_files_windows.cc, never the program's own open through the C library.
bool os_library_file_hooks_linked() { return false; }

bool os_memory_obtainable(size_t size) {
  void *p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) return false;
  VirtualFree(p, 0, MEM_RELEASE);
  return true;
}

// Windows executables carry no tokenized image (--precompile does not go
// with --target windows-x64), and their pages stay.
void os_release_pages(const void *, size_t) {}

void os_release_read_only_pages(const void *, size_t) {}

// Nothing is handed back in parts: the heap's blocks do.
char *os_new_pages(size_t size) { return static_cast<char *>(malloc(size)); }

void os_free_pages(char *pages, size_t) { free(pages); }

// No program is run as a file on Windows (os_library_file_hooks_linked).
FILE *os_read_once_stream(char *, size_t, size_t, bool *) {
  errno = ENOSYS;
  return nullptr;
}

// The image as the loader mapped it: every section of an executable lies
// in its SizeOfImage bytes from its base, all of them readable.
size_t os_image_room(const void *p) {
  const char *base = reinterpret_cast<const char *>(GetModuleHandleW(nullptr));
  if (base == nullptr) return 0;
  const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  uintptr_t start = reinterpret_cast<uintptr_t>(base), at = reinterpret_cast<uintptr_t>(p);
  uintptr_t end = start + nt->OptionalHeader.SizeOfImage;
  return at >= start && at < end ? end - at : 0;
}

// The writing end of a pipe and the text that a thread of its own writes
// into it, so that a text of any size passes while the stream's reader reads.
struct pipe_feed {
  HANDLE write;
  const char *text;
  size_t length;
};

static DWORD WINAPI feed_pipe(void *argument) {
  pipe_feed *feed = static_cast<pipe_feed *>(argument);
  size_t done = 0;
  while (done < feed->length) {
    size_t rest = feed->length - done;
    DWORD chunk = rest > (1u << 20) ? (1u << 20) : static_cast<DWORD>(rest), written = 0;
    // A reader that closed the stream early ends the write.
    if (!WriteFile(feed->write, feed->text + done, chunk, &written, nullptr)) break;
    done += written;
  }
  CloseHandle(feed->write);
  free(feed);
  return 0;
}

// The interpreter splits its search path at ';'; a path that holds one, or
// none at all, gives way to the null device, which is no folder either; so
// does one too long for the search to put a routine's file name after it.
const char *os_routine_folder(const char *program_path, size_t longest_name) {
  if (program_path == nullptr || strchr(program_path, ';') != nullptr ||
      strlen(program_path) + 1 + longest_name >= _MAX_PATH)
    return "NUL";
  return program_path;
}

// Every Windows executable links them (memory_files_windows.cc).
bool os_memory_file_hooks_linked() { return true; }

// Windows has no stream on memory: the text goes through a pipe, which no
// command the program runs inherits.
FILE *os_memory_stream(const char *text, size_t length) {
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) {
    errno = EMFILE;
    return nullptr;
  }
  pipe_feed *feed = static_cast<pipe_feed *>(malloc(sizeof(pipe_feed)));
  HANDLE thread = nullptr;
  if (feed != nullptr) {
    *feed = {write, text, length};
    // The executable's own stack reserve, 8 MiB, as for the main thread.
    thread = CreateThread(nullptr, 0, feed_pipe, feed, 0, nullptr);
  }
  if (thread == nullptr) {
    free(feed);
    CloseHandle(read);
    CloseHandle(write);
    errno = ENOMEM;
    return nullptr;
  }
  CloseHandle(thread);
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(read), _O_RDONLY | _O_BINARY);
  FILE *stream = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
  if (stream == nullptr) {
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(read);
    }
    errno = EMFILE;
  }
  return stream;
}

void os_stat_owner(struct stat *, uint64_t) {}

// mingw-w64's entry: a number, a name and its length.
void os_folder_entry(struct dirent *entry, const char *name, size_t length, bool,
                     unsigned long number) {
  if (length >= sizeof entry->d_name) length = sizeof entry->d_name - 1;
  memset(entry, 0, sizeof *entry);
  memcpy(entry->d_name, name, length);
  entry->d_ino = static_cast<long>(number);
  entry->d_namlen = static_cast<unsigned short>(length);
}

int os_open_mode(int flags, va_list rest) { return (flags & O_CREAT) != 0 ? va_arg(rest, int) : 0; }

int os_read_only_open_error(int flags) {
  return (flags & O_ACCMODE) == O_RDONLY && (flags & O_TRUNC) == 0 ? 0 : EACCES;
}

// Windows has no O_CLOEXEC.
int os_descriptor_of(FILE *stream, int) { return _dup(_fileno(stream)); }

// Windows has no SIGHUP: a closed console raises SIGTERM (halt_on_close),
// and no exit is registered for it.
RXSYSEXIT *hangup_exits() { return nullptr; }
void release_hangup_exits() {}

// errno for the system's last error, as the C library would set it.
static int errno_of_last_error() {
  switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

// Security that lets the user who runs the program alone reach the file (no
// other user, no inherited entries): null, the folder's own, when the
// system cannot make it.
static SECURITY_ATTRIBUTES *owner_only() {
  static SECURITY_ATTRIBUTES attributes;
  static bool made;
  if (made) return &attributes;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  union {
    TOKEN_USER user;
    char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } who;
  DWORD size = 0;
  wchar_t *sid = nullptr;
  bool known = GetTokenInformation(token, TokenUser, &who, sizeof who, &size) &&
               ConvertSidToStringSidW(who.user.User.Sid, &sid);
  CloseHandle(token);
  if (!known) return nullptr;
  wchar_t sddl[256];
  swprintf(sddl, sizeof sddl / sizeof *sddl, L"D:P(A;;FA;;;%ls)", sid);
  LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return nullptr;
  attributes = {sizeof attributes, descriptor, FALSE};
  made = true;
  return &attributes;
}

// Windows has no file in memory that a stream can read: a data file is a
// temporary file that the system deletes once its last handle is closed,
// which the end of the process does however it ends. Its first handle is
// kept to the end, and shares the file with no one who would write it.
static HANDLE new_temporary_file() {
  wchar_t folder[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // A name that is taken (by another process's file, or a file put there
  // ahead) is never opened, only passed over.
  static unsigned files_made;
  const int attempts = 100;
  for (int i = 0; i < attempts; ++i) {
    wchar_t path[MAX_PATH + 64];
    swprintf(path, sizeof path / sizeof *path, L"%lsbindlet-%lu-%lu-%u.tmp", folder,
             GetCurrentProcessId(), GetTickCount(), files_made++);
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           owner_only(), CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
      break;
  }
  return INVALID_HANDLE_VALUE;
}

int os_new_memory_file(size_t) {
  HANDLE file = new_temporary_file();
  if (file == INVALID_HANDLE_VALUE) {
    errno = errno_of_last_error();
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    errno = EMFILE;
  }
  return fd;
}

// Written, never mapped: a full disk fails the write, where a page of a
// mapping that the disk cannot hold would fault.
bool os_write_memory_file(int fd, int64_t at, const char *bytes, size_t n) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  while (n > 0) {
    DWORD part = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n), done = 0;
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(static_cast<uint64_t>(at));
    where.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(at) >> 32);
    if (!WriteFile(file, bytes, part, &done, &where) || done == 0) {
      errno = done == 0 && GetLastError() == ERROR_SUCCESS ? ENOSPC : errno_of_last_error();
      return false;
    }
    bytes += done;
    at += done;
    n -= done;
  }
  return true;
}

char *os_memory_file_window(int, int64_t, size_t) { return nullptr; }
void os_close_memory_file_window(char *, int64_t, size_t) {}

bool os_finish_memory_file(int fd, long long modified) {
  // A file's time counts 100 ns from 1601.
  const long long seconds_from_1601_to_1970 = 11644473600LL, ticks_per_second = 10000000LL;
  ULARGE_INTEGER ticks;
  ticks.QuadPart =
      static_cast<ULONGLONG>((modified + seconds_from_1601_to_1970) * ticks_per_second);
  FILETIME time = {ticks.LowPart, ticks.HighPart};
  if (!SetFileTime(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), nullptr, &time, &time)) {
    errno = errno_of_last_error();
    return false;
  }
  return true;
}

// As on Linux (os_linux.cc), up to four threads; Windows' C library takes
// its locks whether or not threads have run.
bool os_in_parallel(int32_t tasks, void (*work)(void *context), bool (*done)(void *context),
                    void *context) {
  const int32_t most = 4;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  int32_t threads = tasks < most ? tasks : most;
  if (system.dwNumberOfProcessors > 0 && system.dwNumberOfProcessors < static_cast<DWORD>(threads))
    threads = static_cast<int32_t>(system.dwNumberOfProcessors);
  struct task {
    void (*work)(void *);
    void *context;
    static DWORD WINAPI run(void *t) {
      task *self = static_cast<task *>(t);
      self->work(self->context);
      return 0;
    }
  } job = {work, context};
  HANDLE started[most];
  int32_t n = 0;
  for (; n < threads - 1; ++n) {
    started[n] = CreateThread(nullptr, 0, task::run, &job, 0, nullptr);
    if (started[n] == nullptr) break;
  }
  work(context);
  if (n > 0) WaitForMultipleObjects(static_cast<DWORD>(n), started, TRUE, INFINITE);
  for (int32_t i = 0; i < n; ++i) CloseHandle(started[i]);
  return done(context);
}

// A handle of its own, for reading only, has a position of its own.
FILE *os_open_memory_file(int fd) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  HANDLE own =
      ReOpenFile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (own == INVALID_HANDLE_VALUE) {
    errno = errno_of_last_error();
    return nullptr;
  }
  int own_fd = _open_osfhandle(reinterpret_cast<intptr_t>(own), _O_RDONLY | _O_BINARY);
  if (own_fd < 0) {
    CloseHandle(own);
    errno = EMFILE;
    return nullptr;
  }
  return os_memory_file_stream(own_fd);
}

FILE *os_memory_file_stream(int fd) {
  FILE *stream = _fdopen(fd, "rb");
  if (stream == nullptr) {
    _close(fd);
    errno = EMFILE;
  }
  return stream;
}

void os_close_memory_file(int fd) {
  if (fd >= 0) _close(fd);
}

long os_executable_path(char *buf, size_t size) {
  if (size == 0) return -1;
  // A path has at most 32767 UTF-16 units.
  const DWORD units = 32768;
  wchar_t *wide = static_cast<wchar_t *>(malloc(units * sizeof(wchar_t)));
  if (wide == nullptr) return -1;
  DWORD n = GetModuleFileNameW(nullptr, wide, units);
  long result = -1;
  if (n > 0 && n < units) {
    int needed = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (needed > 0 && static_cast<size_t>(needed) > size) {
      result = static_cast<long>(size);
    } else if (needed > 0) {
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, buf, needed, nullptr, nullptr);
      result = needed - 1;
    }
  }
  free(wide);
  return result;
}
#endif
