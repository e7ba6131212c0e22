// apt with a package state of its own: the package lists, the cache and the
// downloads in a folder of bindlet's, so that the machine's package state is
// left untouched.
#ifndef BINDLET_APT_H
#define BINDLET_APT_H

#include <string>
#include <vector>

// apt's options for a package state of its own in state, for one
// architecture (Debian's name), reading the machine's sources and keyring,
// or those of the set-up's route (offline.h).
std::vector<std::string> private_apt(const std::string &state, const std::string &arch);

// Makes state a folder that apt's unprivileged download user can write
// downloads into (state/debs), with its lists and cache; false with the reason.
bool prepare_download_folder(const std::string &state, std::string *error);

#endif
