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

// Reads the files that paths name into *data, in name order: a file, or
// every regular file under a folder (its sub-folders too, symbolic links
// followed; a folder's other entries are left aside). excluded are the
// program and its routines, which no PATH may name. Returns false with the
// refusal in *refused when a PATH is missing, unreadable, outside the
// program's folder, too large, is the program or a routine, or gives a name
// that another already gave.
bool collect_data_files(const std::string &program, const std::vector<std::string> &paths,
                        const std::vector<std::string> &excluded, std::vector<data_source> *data,
                        data_refusal *refused);

#endif
