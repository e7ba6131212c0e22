// Source tarballs from Debian's archive, for what bindlet builds from source
// (the standalone interpreter, and libsodium and LZ4 for Windows): each is
// checked against its suite's signed Sources index and a hash of our own.
#ifndef BINDLET_TOOL_TARGETS_SOURCE_FETCH_H
#define BINDLET_TOOL_TARGETS_SOURCE_FETCH_H

#include <string>
#include <vector>

// A source tarball of Debian's archive that a set-up builds from.
struct source_tarball {
  const char *package;  // the source package
  const char *suite;    // the suite whose Sources index lists the file
  const char *file;     // the file's name in the archive; a revision's prefix
                        // ("libsodium_1.0.18-1") when sha256 is "", for its .debian.tar
  const char *sha256;   // its hash, as measured here; "" to take the index's
  const char *folder;   // the folder it unpacks into
};

// apt with a state of its own in state, reading only the sources list that
// source_list_text() gives (written to state/sources.list), for amd64's
// package lists: the sources are the same for every architecture.
std::vector<std::string> source_apt(const std::string &state);

// The sources list of the suites that the tarballs come from, signed by
// Debian's archive key.
std::string source_list_text();

// Makes state ready for source_apt and fetches the suites' signed indexes;
// false with the reason.
bool prepare_source_state(const std::string &state, std::string *error);

// Fetches the tarball into dir: its address and hash from the suite's signed
// Sources index, which must agree with ours. A file whose hash differs is
// refused, and removed. *path receives its path; false with the reason.
bool fetch_source(const std::string &state, const std::string &dir, const source_tarball &t,
                  std::string *path, std::string *error);

// The lowercase hexadecimal SHA-256 of a file; "" when it cannot be read.
std::string sha256_of(const std::string &path);

#endif
