// Authenticode signing by osslsigncode, run with the files of the options and
// the password on its standard input: the password never reaches a command
// line, a file or a message.
#include "packing/signing.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/child_process.h"
#include "common/files.h"
#include "common/messages.h"
#include "common/record_info.h"
#include "inspect/executable_file.h"
#include "packing/key.h"

static const char signer[] = "osslsigncode";

// Key and certificate files are small; a chain of certificates too.
static const uint64_t max_signing_file_bytes = 1024 * 1024;

bool has_signing(const options &opt) {
  const windows_options &w = opt.windows;
  return !w.sign_cert.empty() || !w.sign_key.empty() || !w.sign_password_file.empty() ||
         !w.sign_password_env.empty() || !w.timestamp_url.empty();
}

// True when the key file's key is encrypted: PEM that says so, or DER whose
// first field is no version number (an EncryptedPrivateKeyInfo begins with
// its algorithm, a PrivateKeyInfo or an RSAPrivateKey with an INTEGER).
static bool key_is_encrypted(const std::string &key) {
  if (key.compare(0, 5, "-----") == 0 || key.find("-----BEGIN") != std::string::npos) {
    return key.find("ENCRYPTED") != std::string::npos;
  }
  if (key.size() < 4 || static_cast<unsigned char>(key[0]) != 0x30) return false;
  unsigned char length = static_cast<unsigned char>(key[1]);
  size_t header = length < 0x80 ? 2 : 2 + (length & 0x7f);
  return header < key.size() && static_cast<unsigned char>(key[header]) == 0x30;
}

// The password that opt names, in *password ("" when none is given).
// Returns nothing, or else the exit status after the message.
static std::optional<int> read_password(const options &opt, std::string *password) {
  const windows_options &w = opt.windows;
  password->clear();
  if (!w.sign_password_env.empty()) {
    const char *value = getenv(w.sign_password_env.c_str());
    if (value == nullptr) {
      return fail(exit_input, "cannot sign with the key",
                  w.sign_key.empty() ? w.sign_cert : w.sign_key,
                  "the environment variable " + w.sign_password_env +
                      " that --sign-password-env names is not set");
    }
    password->assign(value);
  } else if (!w.sign_password_file.empty()) {
    std::string data, error;
    if (!read_file(w.sign_password_file, max_signing_file_bytes, &data, &error)) {
      return fail(exit_input, "cannot use the password file", w.sign_password_file, error);
    }
    size_t end = data.find('\n');
    if (end == std::string::npos) end = data.size();
    if (end > 0 && data[end - 1] == '\r') --end;
    password->assign(data, 0, end);
    wipe_key(&data);
  } else {
    return std::nullopt;
  }
  if (password->empty() || password->find('\0') != std::string::npos) {
    wipe_key(password);
    const std::string &source =
        w.sign_password_env.empty() ? w.sign_password_file : "$" + w.sign_password_env;
    return fail(exit_input, "cannot use the password of", source,
                password->empty() ? "the password is empty" : "the password holds a NUL byte");
  }
  return std::nullopt;
}

std::optional<int> check_signing(const options &opt) {
  const windows_options &w = opt.windows;
  if (!has_signing(opt)) return std::nullopt;
  if (w.sign_cert.empty()) {
    return usage_error(opt.command,
                       "--sign-key, --sign-password-file, --sign-password-env and "
                       "--timestamp-url go with --sign-cert FILE");
  }
  if (!w.sign_password_file.empty() && !w.sign_password_env.empty()) {
    return usage_error(opt.command,
                       "--sign-password-file and --sign-password-env exclude each other");
  }
  if (!w.timestamp_url.empty() && w.timestamp_url.compare(0, 7, "http://") != 0 &&
      w.timestamp_url.compare(0, 8, "https://") != 0) {
    return usage_error(opt.command, "--timestamp-url is an http:// or https:// URL, not '" +
                                        w.timestamp_url + "'");
  }
  std::string data, error;
  if (!read_file(w.sign_cert, max_signing_file_bytes, &data, &error)) {
    return fail(exit_input, "cannot use the certificate", w.sign_cert, error);
  }
  if (!w.sign_key.empty()) {
    if (!read_file(w.sign_key, max_signing_file_bytes, &data, &error)) {
      return fail(exit_input, "cannot use the key", w.sign_key, error);
    }
    bool encrypted = key_is_encrypted(data);
    wipe_key(&data);
    if (encrypted && w.sign_password_file.empty() && w.sign_password_env.empty()) {
      return fail(exit_input, "cannot use the key", w.sign_key,
                  "it is encrypted, and no password is given (--sign-password-file FILE or "
                  "--sign-password-env VAR)");
    }
  }
  std::string password;
  std::optional<int> status = read_password(opt, &password);
  wipe_key(&password);
  return status;
}

// What osslsigncode's messages say went wrong, for the line after them.
static std::string signing_failure(const std::string &messages) {
  if (messages.find("key values mismatch") != std::string::npos ||
      messages.find("consistency of a private key") != std::string::npos)
    return ": the key does not match the certificate";
  if (messages.find("bad decrypt") != std::string::npos ||
      messages.find("mac verify failure") != std::string::npos)
    return ": the password is wrong";
  return "";
}

// The permission bits of the file at path, 0644 when it cannot be read.
static mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0644;
}

std::optional<int> sign_executable(const options &opt, const std::string &path,
                                   const std::string &output) {
  const windows_options &w = opt.windows;
  if (w.sign_cert.empty()) return std::nullopt;
  if (!on_path(signer)) {
    return fail(exit_compiler, "cannot sign", output,
                "osslsigncode is not installed: install the package osslsigncode");
  }
  std::vector<std::string> cmd = {signer, "sign", "-h", "sha256"};
  if (w.sign_key.empty()) {
    cmd.insert(cmd.end(), {"-pkcs12", w.sign_cert});
  } else {
    cmd.insert(cmd.end(), {"-certs", w.sign_cert, "-key", w.sign_key});
  }
  // The reproducible-builds convention: a signing time of the sources' own.
  const char *epoch = getenv("SOURCE_DATE_EPOCH");
  if (epoch != nullptr && epoch[0] != '\0') {
    if (strspn(epoch, "0123456789") != strlen(epoch) || strlen(epoch) > 12) {
      return fail(exit_usage, "cannot sign", output,
                  "SOURCE_DATE_EPOCH is not a number of seconds: '" + std::string(epoch) + "'");
    }
    cmd.insert(cmd.end(), {"-time", epoch});
  }
  if (!w.timestamp_url.empty()) cmd.insert(cmd.end(), {"-ts", w.timestamp_url});
  std::string password;
  if (std::optional<int> status = read_password(opt, &password)) return *status;
  // The password goes down a pipe that osslsigncode reads as its standard
  // input; it is short enough for the pipe to hold it whole. Without one,
  // standard input is empty, so that nothing waits for a password.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    wipe_key(&password);
    return fail(exit_compiler, "cannot sign", output,
                std::string("cannot make a pipe: ") + strerror(errno));
  }
  bool written = password.size() < 4096 && write(fds[1], password.data(), password.size()) ==
                                               static_cast<ssize_t>(password.size());
  bool has_password = !password.empty();
  wipe_key(&password);
  close(fds[1]);
  if (!written) {
    close(fds[0]);
    return fail(exit_input, "cannot sign", output, "the password is longer than 4095 bytes");
  }
  if (has_password) cmd.insert(cmd.end(), {"-readpass", "-"});
  std::string signed_path = path + ".signed";
  int slot = remove_on_signal(signed_path);
  cmd.insert(cmd.end(), {"-in", path, "-out", signed_path});
  std::string error, messages;
  // osslsigncode tells its progress too: its messages are shown only when
  // it fails.
  int status = run_command(cmd, "the signing tool", "", &error, "", &messages, fds[0], false);
  close(fds[0]);
  std::optional<int> result;
  if (status != 0) {
    unlink(signed_path.c_str());
    fputs(messages.c_str(), stderr);
    result = fail(exit_compiler, "cannot sign", output,
                  status > 0 ? "osslsigncode failed with exit status " + std::to_string(status) +
                                   signing_failure(messages)
                             : error);
  } else if (chmod(signed_path.c_str(), mode_of(path)) != 0 ||
             rename(signed_path.c_str(), path.c_str()) != 0) {
    unlink(signed_path.c_str());
    result = fail(exit_output, "cannot write", output, strerror(errno));
  }
  forget_on_signal(slot);
  return result;
}

int run_sign(const command_line &, options *opt) {
  if (opt->operands.empty()) return usage_error(opt->command, "no executable given");
  if (opt->operands.size() > 1) {
    return usage_error(opt->command, "unexpected operand '" + opt->operands[1] + "'");
  }
  if (opt->windows.sign_cert.empty()) {
    return usage_error(opt->command, "give the certificate with --sign-cert FILE");
  }
  if (std::optional<int> status = check_signing(*opt)) return *status;
  const std::string path = opt->operands[0];
  // Only a Windows executable of bindlet's own, not signed yet: osslsigncode
  // would replace another's signature.
  std::string data, error;
  executable_facts facts;
  if (!read_file(path, 1ull << 32, &data, &error))
    return fail(exit_input, "cannot sign", path, error);
  if (!read_executable(data, record_info_section, &facts, &error)) {
    return fail(exit_input, "cannot sign", path, error);
  }
  if (facts.format != "PE" || !facts.has_section) {
    return fail(exit_input, "cannot sign", path,
                "it is no Windows executable that bindlet made (with a .bindlet section)");
  }
  if (facts.is_signed) {
    return fail(exit_input, "cannot sign", path,
                "it is signed already (osslsigncode remove-signature takes the signature away)");
  }
  install_cleanup_on_signals();
  if (std::optional<int> status = sign_executable(*opt, path, path)) return *status;
  return exit_ok;
}
