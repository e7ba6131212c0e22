// The data files that the end-to-end tests pack with --data, and the program
// that reads each with every stream function: one table for Linux and for
// Windows executables, whose paths differ only in their separator.
#ifndef BINDLET_TESTS_DATA_FIXTURE_H
#define BINDLET_TESTS_DATA_FIXTURE_H

#include <string>
#include <vector>

#include "process.h"

struct data_file {
  std::string name;  // its path relative to the program's folder, with '/'
  std::string bytes;
};

// LF, CR LF, no final newline, empty, every byte, a folder's files, names
// with blanks and beyond ASCII.
const std::vector<data_file> &data_files();

// The program that reads each file of data_files() beside itself, in the
// folder of the name that PARSE SOURCE gives, whose separator is separator:
// its existence, size and time, its lines and characters, opened, sought,
// closed; one line of output per step.
std::string data_reading_program(char separator);

// A program that writes the data file lf.txt beside itself in every way
// (LINEOUT, CHAROUT, OPEN WRITE, BOTH, APPEND), then reads it.
std::string data_writing_program(char separator);

// Writes program to dir/src/tool.rexx and data_files() into dir/src, with a
// modification time fixed for them all.
void write_data_sources(const temp_dir &dir, const std::string &program);

// write_data_sources with data_writing_program, and the modes that make
// lf.txt a read-only file in folders that others may enter.
void write_data_writing_sources(const temp_dir &dir, char separator);

// The --data options that pack data_files() from dir/src: files one by one
// and a folder whole.
std::vector<std::string> data_options(const temp_dir &dir);

// argv, run as a user who may not write a read-only file: as nobody when
// the tests run as root, who may write any.
std::vector<std::string> as_user_bound_by_modes(std::vector<std::string> argv);

#endif
