// Reading an executable without running it: its format, the machine it is
// for, whether it links Regina's shared library, and one section's contents.
// ELF of either byte order and both sizes, and PE (Windows).
#ifndef BINDLET_EXECUTABLE_FILE_H
#define BINDLET_EXECUTABLE_FILE_H

#include <string>
#include <string_view>

struct executable_facts {
  std::string format;         // "ELF" or "PE"
  std::string target;         // a target's name (amd64, armhf, windows-x64...), else a description
  bool links_regina = false;  // it loads Regina's shared library
  bool has_section = false;   // the section asked for is there
  std::string section;        // its contents
  // PE: whether it carries an Authenticode signature, and the signature's
  // PKCS#7 data.
  bool is_signed = false;
  std::string signature;
};

// Reads the executable in data (a whole file) and the section called
// section_name. Returns false with the reason in *error when data is neither
// ELF nor PE, or is cut short or damaged where it is read.
bool read_executable(std::string_view data, const std::string &section_name,
                     executable_facts *facts, std::string *error);

#endif
