// Realistic REXX text for the benchmarks: a program of a chosen size made of
// many varied routines, so that it compresses like real code and not like one
// repeated line, and that runs under the interpreter and prints a checksum.
#ifndef BINDLET_BENCH_PROGRAM_TEXT_H
#define BINDLET_BENCH_PROGRAM_TEXT_H

#include <stddef.h>

#include <string>

// A runnable REXX program of exactly bytes bytes (at least 512), the same for
// the same size on every machine. Its main part calls a few dozen of its
// routines, says "checksum N" and exits with 0; the rest of the routines are
// parsed by the interpreter but never run.
std::string make_rexx_program(size_t bytes);

#endif
