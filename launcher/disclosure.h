// The disclosure mode, linked only into executables whose record has a key:
// such a record refers to key_support, which lives beside it. The launcher
// declares the entry point weak, so that without a key it is null and
// neither this code nor libsodium is in the executable. disclosure.cc, which
// defines it, declares it plainly, as routines.h says why.
#ifndef BINDLET_DISCLOSURE_H
#define BINDLET_DISCLOSURE_H

extern const char key_support[];
#ifdef BINDLET_DISCLOSURE_DEFINED_HERE
#define BINDLET_DISCLOSURE_ENTRY
#else
#define BINDLET_DISCLOSURE_ENTRY __attribute__((weak))
#endif

// The disclosure mode for the single argument "--key=...": prints the program
// between the two banners for the right key, refuses any other. Never returns.
[[noreturn]] BINDLET_DISCLOSURE_ENTRY void disclose_program(const char *argument);

#endif
