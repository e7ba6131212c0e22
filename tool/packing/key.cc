// Key files and the key's password hash.
#include "packing/key.h"

#include <errno.h>
#include <signal.h>
#include <sodium.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "common/files.h"

// The terminal's settings while its echo is off, for the signal handler to
// put back; and the handlers that were there before.
static struct termios saved_terminal;
static const int terminal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static struct sigaction saved_actions[sizeof terminal_signals / sizeof terminal_signals[0]];

static void restore_terminal_and_die(int sig) {
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  for (size_t i = 0; i < sizeof terminal_signals / sizeof terminal_signals[0]; ++i) {
    if (terminal_signals[i] == sig) sigaction(sig, &saved_actions[i], nullptr);
  }
  raise(sig);
}

// Reads one line from the terminal on standard input into *line, without its
// line end; what is typed after max_key_bytes is dropped and makes the line
// one byte too long. Returns false with the reason in *error.
static bool read_terminal_line(std::string *line, std::string *error) {
  line->clear();
  for (;;) {
    char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = strerror(errno);
      return false;
    }
    if (n == 0 || c == '\n') return true;
    if (line->size() <= max_key_bytes) line->push_back(c);
  }
}

// Asks for the key on the terminal that standard input is: the prompt on
// standard error, echo off, and the key typed a second time to confirm it.
// Returns false with the reason in *error; the terminal is put back as it was.
static bool ask_key(std::string *key, std::string *error) {
  struct termios hidden;
  if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
    *error = strerror(errno);
    return false;
  }
  hidden = saved_terminal;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  // Return ends the line even on a terminal set to pass carriage returns on.
  hidden.c_lflag |= ICANON;
  hidden.c_iflag |= ICRNL;
  hidden.c_iflag &= ~static_cast<tcflag_t>(IGNCR);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = restore_terminal_and_die;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < sizeof terminal_signals / sizeof terminal_signals[0]; ++i) {
    sigaction(terminal_signals[i], &sa, &saved_actions[i]);
  }
  std::string again;
  // Room for the longest key and one byte more, so that no copy is left behind.
  key->reserve(max_key_bytes + 1);
  again.reserve(max_key_bytes + 1);
  bool ok = tcsetattr(STDIN_FILENO, TCSANOW, &hidden) == 0;
  if (!ok) *error = strerror(errno);
  if (ok) {
    fputs("Disclosure key: ", stderr);
    ok = read_terminal_line(key, error);
    fputs("\n", stderr);
  }
  if (ok && !key->empty()) {
    fputs("Disclosure key again: ", stderr);
    ok = read_terminal_line(&again, error);
    fputs("\n", stderr);
    if (ok && (again.size() != key->size() ||
               sodium_memcmp(again.data(), key->data(), key->size()) != 0)) {
      *error = "the two keys typed differ";
      ok = false;
    }
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  for (size_t i = 0; i < sizeof terminal_signals / sizeof terminal_signals[0]; ++i) {
    sigaction(terminal_signals[i], &saved_actions[i], nullptr);
  }
  wipe_key(&again);
  if (!ok) wipe_key(key);
  return ok;
}

bool read_key(const std::string &path, std::string *key, std::string *error) {
  if (path == "-" && isatty(STDIN_FILENO)) {
    if (!ask_key(key, error)) return false;
  } else {
    std::string data;
    // Room for the longest key and its line end; anything longer is refused below.
    if (!read_file(path, 16 * 1024 * 1024, &data, error)) {
      wipe_key(&data);
      return false;
    }
    size_t end = data.find('\n');
    if (end == std::string::npos) end = data.size();
    if (end > 0 && data[end - 1] == '\r') --end;
    key->assign(data, 0, end);
    wipe_key(&data);
  }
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
  digest->assign(out);
  return true;
}

void wipe_key(std::string *key) {
  if (!key->empty()) sodium_memzero(&(*key)[0], key->size());
  key->clear();
}
