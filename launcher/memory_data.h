// The data files packed beside the program, served to its own opens (and
// stats, full paths and folder reads) of a data file's path in the data
// folder, in any spelling that the system takes for it, for reading only
// (memory_data.cc). The hooks of memory_files.h hand the calls over.
#ifndef BINDLET_LAUNCHER_MEMORY_DATA_H
#define BINDLET_LAUNCHER_MEMORY_DATA_H

#include <dirent.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>

// A data file as the data folder's lookup answers for it.
struct memory_data_file {
  int index;  // what the opener takes; -1 for a folder
  bool is_folder;
  unsigned long long size;
  long long modified;  // seconds since 1970
};

// Answers the name of a data file (its path after the data folder) with
// what it is, or the name of a folder that holds data files (no separator at
// its end) with is_folder set and the newest of its files' times; false when
// there is no such file or folder. canonical, when not null, receives the
// name as packed (strlen(name) + 1 bytes), where the system takes other
// spellings for it.
typedef bool (*memory_data_lookup)(const char *name, memory_data_file *file, char *canonical);

// A new stream reading the index-th data file from its start; null with
// errno on failure.
typedef FILE *(*memory_data_open)(int index);

// Serves the data files of folder (the folder part of a path, with its last
// separator: "/usr/bin/"; "" for names alone) through lookup and open.
// Returns false after its message when the hooks are not linked or the
// folder cannot be held.
bool serve_memory_data(const char *folder, memory_data_lookup lookup, memory_data_open open);

// Answers the index-th name in the data folder folder (a path after the
// data folder, no separator at its end; "" for the data folder itself),
// counting from 0, and whether it is a folder: the name stays valid until the
// process ends, and length is its length (it is no string). false after the
// last.
typedef bool (*memory_data_list)(const char *folder, int index, const char **name, size_t *length,
                                 bool *is_folder);

// Lists the served data folders through list, to those that read a folder
// (opendir and readdir); without it they read the disk.
void list_memory_data(memory_data_list list);

// Serves no data any more.
void stop_serving_memory_data();

// True while data is served.
bool memory_data_served();

// The errno of an open of a data file whose bytes are not the ones packed,
// which no system call sets: served_strerror's text for it says so.
const int data_damaged_errno = 4095;

// path itself as its full path, as realpath gives it: in resolved (PATH_MAX
// bytes), or malloc'd when resolved is null; null with errno on failure.
char *whole_path(const char *path, char *resolved);

// The calls that the hooks hand over for data.
// stat and lstat: a data file is a regular file that no one may write.
__attribute__((nothrow)) int served_stat(const char *path, struct stat *buf,
                                         int (*real)(const char *, struct stat *));

// The data file or folder that path names, for a system's own stat: true
// with *file (is_folder set for a folder), or with *error when the path
// fails as it would on disk (ENOTDIR: "file/"); false when it names neither,
// or no data is served.
__attribute__((nothrow)) bool served_data_file(const char *path, memory_data_file *file,
                                               int *error);

// The calls of the interpreter's file functions (regutil's SysFileTree and
// SysFileSearch) on a data file or folder: a folder of data files is read as
// the folder it would be on disk, and a data file opens for reading only.
// Anything else is the C library's. Linux's hooks hand them over; Windows'
// hand over none of these calls.
__attribute__((nothrow)) int served_open(const char *path, int flags, int mode,
                                         int (*real)(const char *, int, ...));
__attribute__((nothrow)) int served_access(const char *path, int mode,
                                           int (*real)(const char *, int));
__attribute__((nothrow)) DIR *served_opendir(const char *path, DIR *(*real)(const char *));
__attribute__((nothrow)) struct dirent *served_readdir(DIR *dir, struct dirent *(*real)(DIR *));
__attribute__((nothrow)) int served_closedir(DIR *dir, int (*real)(DIR *));

// strerror, which tells data_damaged_errno's meaning.
__attribute__((nothrow)) char *served_strerror(int error, char *(*real)(int));

// The program's fopen and realpath where the interpreter hands them apart
// from its routine search's (memory_files.h): served data only, and never a
// routine.
__attribute__((nothrow)) FILE *data_fopen(const char *path, const char *mode,
                                          FILE *(*real)(const char *, const char *));
__attribute__((nothrow)) char *data_realpath(const char *path, char *resolved,
                                             char *(*real)(const char *, char *));

#endif
