// The disclosure key at build time: read from a file, never from the command
// line, and stored in the record only as a salted, memory-hard password hash.
#ifndef BINDLET_TOOL_PACKING_KEY_H
#define BINDLET_TOOL_PACKING_KEY_H

#include <string>

// The longest key that still fits in one command-line argument "--key=KEY".
const size_t max_key_bytes = 131072 - 7;

// Reads the key from the first line of path ("-": standard input), without its
// line end; when path is "-" and standard input a terminal, asks for it there
// twice, with the echo off. Returns false with the reason in *error:
// unreadable, empty, too long, holding a NUL byte, which no command-line
// argument can carry, or typed differently the second time.
bool read_key(const std::string &path, std::string *key, std::string *error);

// The Argon2id hash of key with a random salt at libsodium's interactive
// limits, in libsodium's string form. Returns false with the reason in *error.
bool hash_key(const std::string &key, std::string *digest, std::string *error);

// Overwrites the key's bytes before its memory is released.
void wipe_key(std::string *key);

#endif
