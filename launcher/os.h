// What the launcher asks of the operating system, the few things that differ
// between the systems it runs on: the command line, the executable's own path,
// the standard streams, the heap and memory, and the forms of paths, of a
// folder's entries and of opens. os_linux.cc and os_windows.cc
// each define them for one system; everything else is the same code.
#ifndef BINDLET_LAUNCHER_OS_H
#define BINDLET_LAUNCHER_OS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

struct stat;
struct dirent;

// What separates the folders of a path ('/', '\\'), and the paths of a list
// of them, as in PATH and REGINA_MACROS (':', ';').
extern const char os_folder_separator;
extern const char os_list_separator;

// How the interpreter's routine search reads names on this system: the
// characters that make a name a path ("/", "\\/:"), the longest path it
// builds, whether a suffix is compared without regard to case, and whether an
// empty folder in a list is the current one (else it is skipped).
extern const char os_name_separators[];
extern const size_t os_search_path_max;
extern const bool os_suffix_case_blind;
extern const bool os_empty_folder_is_current;

// Where the root of path ends: a drive ("C:") and a separator, or the two of
// a network share ("\\server") on Windows, which one alone would not name;
// one separator on Linux, where any number at the start is the root.
size_t os_root_length(const char *path);

// Where the name of a file of folder (which ends in its separator, or is ""
// for names alone) begins in path, when path names a file in that folder as
// the system compares paths: byte for byte on Linux; on Windows, '/' as '\\'
// and without regard to case, as its file systems compare names. Null when
// path is in no such place.
const char *os_name_in_folder(const char *path, const char *folder);

// True when two names of files (their paths after one folder) name one file
// only if they are the same bytes; else os_same_file_name tells.
extern const bool os_file_names_exact;
bool os_same_file_name(const char *a, const char *b);

// True when the system's full path of a file (realpath) asks the disk for it,
// and fails for a file that is not there; Windows' _fullpath only joins names.
extern const bool os_full_path_reads_the_disk;

// True when the routine search looks in the current folder after the
// folders of REGINA_MACROS (a superuser's does not, on Linux).
bool os_search_looks_in_current_folder();

// Readies the process, first thing in main: the command line in UTF-8,
// replacing *argc and *argv where the system hands main another encoding (the
// strings stay until the process ends), and standard streams that pass the
// bytes written to them as they are. Returns false when there is no memory.
bool os_start(int *argc, char ***argv);

// Opens each standard stream that the caller left closed, on the null device.
void os_open_closed_streams();

// Prepares the heap to hold the interpreter's tree of the program, of any size,
// and a tokenized image of it when with_image (the record's, which the
// interpreter expands, or one it makes of a text in memory); nothing fails
// when the system offers nothing for that.
void os_prepare_heap(int32_t program_length, bool with_image);

// True when the interpreter, run on a program's text in memory, makes a
// tokenized image of it to hand back (Regina's shared library; the
// standalone interpreter makes none).
bool os_interpreter_makes_image();

// True when the interpreter's opens of files reach the hooks of
// memory_files.h as calls of the C library's own functions (Regina's shared
// library, with the hooks linked), which can serve it the program as a file.
bool os_library_file_hooks_linked();

// True when this process can have size bytes of memory now.
bool os_memory_obtainable(size_t size);

// Lets the system take back the pages of the executable's own data from
// start for size bytes, read once: they are read again from the executable
// should anything touch them (pages of os_new_pages read as zeros). Where
// the system cannot, nothing happens.
void os_release_pages(const void *start, size_t size);

// As os_release_pages, for bytes of the executable's own data that nothing
// writes: nothing happens unless they all lie in one part of its image that
// neither the program nor the loader writes (the bytes of a test's record
// may lie anywhere).
void os_release_read_only_pages(const void *start, size_t size);

// size bytes of memory in pages of their own, outside the heap, which
// os_release_pages can hand back in parts and os_free_pages (with the same
// size) whole; null on failure.
char *os_new_pages(size_t size);
void os_free_pages(char *pages, size_t size);

// A stream that reads the length bytes at pages (size bytes of os_new_pages)
// once, from the start: it owns the pages, hands each back to the system as
// soon as it has been read past, and the rest when it is closed, which sets
// *closed. Null with errno on failure (ENOSYS where the system has no such
// stream), the pages then still the caller's.
FILE *os_read_once_stream(char *pages, size_t length, size_t size, bool *closed);

// The name of the folder that the routine search is to look in first: the
// executable's path (program_path, which may be null) when the search can
// take it whole with a file name of longest_name characters after it, else
// another, shorter name that no folder on disk has either.
const char *os_routine_folder(const char *program_path, size_t longest_name);

// True when the executable was linked with the hooks through which the
// interpreter's routine search reaches the files in memory (memory_files.h).
bool os_memory_file_hooks_linked();

// A stream that reads the length bytes at text, which stay valid until the
// process ends, and writes them nowhere else; null with errno on failure.
FILE *os_memory_stream(const char *text, size_t length);

// A new file in memory for length bytes, to be written by
// os_write_memory_file and made read-only by os_finish_memory_file: its
// descriptor, which no command the program runs inherits, or -1 with errno
// on failure (EFBIG where the process may not write a file of that length).
int os_new_memory_file(size_t length);

// Writes the n bytes at bytes at offset at of the file in memory fd; workers
// may write different places at once. false with errno on failure (ENOSPC
// when the disk under it is full).
bool os_write_memory_file(int fd, int64_t at, const char *bytes, size_t n);

// The n bytes at offset at of the file in memory fd, mapped for writing,
// or null where they are to be written with os_write_memory_file (Windows,
// where a full disk faults a mapping's page; or no mapping to be had). The
// window is closed with os_close_memory_file_window before the file is
// made read-only.
char *os_memory_file_window(int fd, int64_t at, size_t n);
void os_close_memory_file_window(char *window, int64_t at, size_t n);

// Makes the file in memory fd read-only for good, with modified (seconds
// since 1970) as its time: nothing may write, grow or shrink it after.
// false with errno on failure.
bool os_finish_memory_file(int fd, long long modified);

// Runs work(context) on as many workers as help for tasks tasks (at most a
// few, each taking tasks until none is left), then done(context) once they
// have all ended, and returns done's answer, or false with errno when the
// workers could not be run. Workers and done hand their results on only
// through files and done's answer (with errno): where threads would make
// the C library lock every stream call for the rest of the process (Linux),
// they run in a child process, whose memory is its own. Few tasks run on the
// calling thread alone.
bool os_in_parallel(int32_t tasks, void (*work)(void *context), bool (*done)(void *context),
                    void *context);

// A new stream that reads the file in memory fd from its start, on a
// position of its own; null with errno on failure, ENOSYS where the system
// cannot open a file in memory again (Linux without /proc).
FILE *os_open_memory_file(int fd);

// A stream that reads the file in memory fd itself, which it then owns;
// null with errno on failure (fd is then closed).
FILE *os_memory_file_stream(int fd);

// Closes a file in memory (nothing for -1).
void os_close_memory_file(int fd);

// The bytes from p to the end of the part of the executable's own image
// that holds p, all of which can be read; 0 when p lies outside the image.
size_t os_image_room(const void *p);

// Writes the running executable's full path, NUL-terminated and in UTF-8, into
// buf and returns its length; returns -1 on failure, and size itself when the
// path (with its terminator) may not have fitted.
long os_executable_path(char *buf, size_t size);

// Fills in what the system's stat says beyond the mode, the size and the
// times of a packed file of size bytes: on Linux, the process's own owner and
// group and the blocks it would take; Windows says nothing more.
void os_stat_owner(struct stat *buf, uint64_t size);

// Fills *entry, as the system's readdir gives it, for an entry of a packed
// folder: the name of length bytes (cut to what the entry holds; it is no
// string), a folder or a file, with number as its file number.
void os_folder_entry(struct dirent *entry, const char *name, size_t length, bool is_folder,
                     unsigned long number);

// The mode that the system's open takes after flags, from rest, when they
// ask for one (a file it may create); else 0.
int os_open_mode(int flags, va_list rest);

// The errno that an open with flags (the system's open's) gets from a file
// that no one may write: EACCES for one that would write or truncate it,
// ENOTDIR for one that asks for a folder (Linux); 0 for one that reads only.
int os_read_only_open_error(int flags);

// A new descriptor of the file that stream reads, which outlives the stream,
// closed on exec where flags (an open's) ask for it and the system has that
// (Linux's O_CLOEXEC); -1 with errno on failure.
int os_descriptor_of(FILE *stream, int flags);

#endif
