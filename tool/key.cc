// Key files and the key's password hash.
#include "key.h"

#include <sodium.h>
#include <string.h>

#include "files.h"

// Takes the first line of a file as the key, refuses it if empty, too long or holding a NUL, and
// hashes a key with libsodium; after a successful read the caller holds the plain key, which
// wipe_key clears.
bool read_key(const std::string &path, std::string *key, std::string *error) {
  std::string data;
  // Room for the longest key and its line end; anything longer is refused below.
  if (!read_file(path, 16 * 1024 * 1024, &data, error)) {
    wipe_key(&data);
    return false;
  }
  size_t end = data.find('\n');
  if (end == std::string::npos) end = data.size();
  // For "abc\r\n" end drops from 4 to 3, leaving "abc".
  if (end > 0 && data[end - 1] == '\r') --end;
  key->assign(data, 0, end);
  wipe_key(&data);
  if (key->empty()) {
    *error = "the key is empty";
  } else if (key->size() > max_key_bytes) {
    *error = "the key is longer than " + std::to_string(max_key_bytes) + " bytes";
  } else if (key->find('\0') != std::string::npos) {
    *error = "the key holds a NUL byte";
  } else {
    return true;
  }
  wipe_key(key);
  return false;
}

bool hash_key(const std::string &key, std::string *digest, std::string *error) {
  if (sodium_init() < 0) {
    *error = "cannot initialise libsodium";
    return false;
  }
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, key.data(), key.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    *error = "cannot hash the key (out of memory)";
    return false;
  }
  // The string carries its own random salt and cost settings, so hashing one key twice gives
  // different digests.
  digest->assign(out);
  return true;
}

void wipe_key(std::string *key) {
  // Zeroing must precede clear(), which resets the length but need not erase the bytes.
  if (!key->empty()) sodium_memzero(&(*key)[0], key->size());
  key->clear();
}
