// Signing a Windows executable with Authenticode through osslsigncode: the
// certificate and key from files, the key's password from a file or the
// environment, handed over a pipe and never on a command line; the signing
// time from SOURCE_DATE_EPOCH, so that two builds of the same inputs sign
// alike.
#ifndef BINDLET_TOOL_PACKING_SIGNING_H
#define BINDLET_TOOL_PACKING_SIGNING_H

#include <optional>
#include <string>

#include "common/command_result.h"

// True when opt gives any of the signing options.
bool has_signing(const options &opt);

// Checks the signing options: the certificate given with the others, one
// source of the password, files that can be read, a password for a key that
// is encrypted, a variable that is set, a time-stamp URL of HTTP. Returns
// nothing when sound, else the exit status after the message.
std::optional<int> check_signing(const options &opt);

// Signs the executable at path in place (by way of path + ".signed"), when
// opt asks for it. Returns nothing when done, else the exit status after the
// message, which names output.
std::optional<int> sign_executable(const options &opt, const std::string &path,
                                   const std::string &output);

struct command_line;

// bindlet sign EXECUTABLE --sign-cert FILE ...: signs a Windows executable
// that bindlet made and that is not signed yet, in place, keeping its mode.
int run_sign(const command_line &cl, options *opt);

#endif
