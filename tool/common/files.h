// File handling for the bindlet command: reading inputs whole, outputs that
// appear only when complete, replacing nothing but a regular file, and folders.
#ifndef BINDLET_TOOL_COMMON_FILES_H
#define BINDLET_TOOL_COMMON_FILES_H

#include <stdint.h>

#include <string>
#include <vector>

// Reads the whole file at path ("-" for standard input) into *data, refusing
// directories and anything larger than limit bytes. Returns false with the
// reason in *error.
bool read_file(const std::string &path, uint64_t limit, std::string *data, std::string *error);

// An output file written under a temporary name beside its final path and
// renamed into place by commit_output. Until then a failure or a signal
// removes the temporary file and leaves whatever was at the final path intact.
struct pending_output {
  std::string final_path;
  std::string temp_path;
  int fd;
};

// Writes all n bytes at p to the descriptor fd, through interruptions;
// false with errno (EIO where the system wrote nothing and said nothing).
bool write_all(int fd, const void *p, size_t n);

// Checks that path is absent or a regular file and creates the temporary file
// beside it. Returns false with the reason in *error.
bool begin_output(const std::string &path, pending_output *out, std::string *error);

// Writes data to the temporary file; returns false with the reason.
bool write_output(pending_output *out, const std::string &data, std::string *error);

// Closes the temporary file (fd -1: already closed, say for a compiler to write
// it by name), gives it the mode mode & ~umask and renames it to the final
// path. Returns false with the reason, and removes the temporary file.
bool commit_output(pending_output *out, unsigned mode, std::string *error);

// Removes the temporary file of an output that will not be committed.
void abandon_output(pending_output *out);

// The signals that end the command after its clean-up: SIGINT, SIGTERM,
// SIGHUP, and SIGPIPE, a write to a pipe that no one reads any more (its
// output read by a process that has ended: `| head -1`).
extern const int cleanup_signals[4];

// Removes the temporary outputs and folders still registered, then ends the
// process by the signal it received; the handler for the cleanup_signals
// that bindlet was not started with ignored.
void install_cleanup_on_signals();

// Registers a path to remove on a signal (a file, or an empty folder after its
// files); returns its slot for forget_on_signal.
int remove_on_signal(const std::string &path);
void forget_on_signal(int slot);

// The folder part of path ("." when it has none) and its last component.
std::string dir_name(const std::string &path);
std::string base_name(const std::string &path);

// The folder for temporary files: $TMPDIR, else /tmp.
std::string temp_root();

bool is_file(const std::string &path);
bool is_dir(const std::string &path);

// Makes path and the folders above it that are missing; false with the reason.
bool make_dirs(const std::string &path, std::string *error);

// Removes path and everything under it, following no link.
void remove_tree(const std::string &path);

// A fresh folder named stem + 6 random characters; "" with the reason on failure.
std::string make_temp_dir(const std::string &stem, std::string *error);

// The names in a folder that end with suffix, sorted; "" suffix for all but dot-files.
std::vector<std::string> names_in(const std::string &dir, const std::string &suffix);

// A file of at most 1 MiB, or "" when it cannot be read.
std::string read_small_file(const std::string &path);

// Writes data to path by way of a temporary file, unless path holds it already.
bool put_file(const std::string &path, const std::string &data, std::string *error);

#endif
