// The data files of bindlet build --data: each PATH given, a file or a folder
// taken whole, named by its path relative to the program's folder.
#ifndef BINDLET_DATA_FILES_H
#define BINDLET_DATA_FILES_H

#include <string>
#include <vector>

#include "packing/record_writer.h"

// Why a data PATH was refused: what to say, and the file it is about.
struct data_refusal {
  std::string what;  // "cannot pack the data"
  std::string file;
  std::string reason;
};

// A file of the build that is no data: the program, a routine, the key
// file, the output.
struct excluded_file {
  std::string path;
  std::string what;  // "the program", "the key file", ...
  // Left out of a folder's files, as a rebuild's own output in the folder
  // is; else refused there as when it is named.
  bool left_out = false;
};

// Reads the files that paths name into *data, in name order: a file, or
// every regular file under a folder (its sub-folders too, symbolic links
// followed; a folder's other entries are left aside). No PATH may name an
// excluded file. Returns false with the refusal in *refused when a PATH is
// missing, unreadable, outside the program's folder, too large, is an
// excluded file (its reason names what it is), or gives a name that another
// already gave.
bool collect_data_files(const std::string &program, const std::vector<std::string> &paths,
                        const std::vector<excluded_file> &excluded, std::vector<data_source> *data,
                        data_refusal *refused);

#endif
