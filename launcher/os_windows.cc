// The launcher's operating-system functions for Windows (os.h): the command
// line and the executable's path from the system's UTF-16 forms, binary
// standard streams, the system's own cmd.exe and a stack overflow reported.
#ifdef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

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

bool os_start(int *argc, char ***argv) {
  SetThreadStackGuarantee(&stack_for_the_report);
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

void os_prepare_heap(int32_t) {}

bool os_memory_obtainable(size_t size) {
  void *p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) return false;
  VirtualFree(p, 0, MEM_RELEASE);
  return true;
}

// Windows executables carry no tokenized image (--precompile does not go
// with --target windows-x64), and their pages stay.
void os_release_pages(const void *, size_t) {}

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

// Windows has no SIGHUP: a closed console ends the process as the system
// decides, and no exit is registered for it.
RXSYSEXIT *hangup_exits() { return nullptr; }
void release_hangup_exits() {}

// Windows has no file in memory that a stream can read: data files are not
// served there yet.
int os_memory_file(size_t, long long, bool (*)(char *, void *), void *) {
  errno = ENOSYS;
  return -1;
}

void os_in_parallel(int32_t, void (*work)(void *), void *context) { work(context); }

FILE *os_open_memory_file(int) {
  errno = ENOSYS;
  return nullptr;
}

void os_close_memory_file(int) {}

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
