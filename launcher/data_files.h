// Data files packed beside the program, read by the program's stream
// functions where it would find them on disk beside itself: served as files
// of the folder of the name it runs under (memory_files.h).
#ifndef BINDLET_DATA_FILES_H
#define BINDLET_DATA_FILES_H

// As for routines (routines.h), the code is linked only into executables
// whose record has data, which refers to data_support; the launcher declares
// the entry points weak.
extern const char data_support[];
#ifdef BINDLET_DATA_DEFINED_HERE
#define BINDLET_DATA_ENTRY
#else
#define BINDLET_DATA_ENTRY __attribute__((weak))
#endif

// Serves the record's data files in the folder of program_name, the name
// that PARSE SOURCE gives (a name without a folder: the names alone).
// Returns false after its message when they cannot be served.
BINDLET_DATA_ENTRY bool serve_data_files(const char *program_name);

// True when the data table agrees with data_count and each file's lengths
// with each other (record_check.h); else false after the message that names
// the damage.
BINDLET_DATA_ENTRY bool data_files_are_sound();

// Ends the serving once the program has ended.
BINDLET_DATA_ENTRY void release_data_files();

// The index in data_table of the file named name, or -1.
int find_data_file(const char *name);

struct data_record;

// Expands the chunks of d into bytes, its original_length bytes, on the
// calling thread, and checks them against the record's check. Returns
// false with errno EIO when the record is damaged (bytes then hold
// anything), ENOMEM when there is no memory.
bool expand_data(const data_record *d, char *bytes);

// The same into the file in memory fd (os_new_memory_file), a chunk at a
// time, on as many processors as help (os_in_parallel): it takes no address
// space for the whole file. Fails as expand_data
// does, or with the errno of a write.
bool expand_data_to_file(const data_record *d, int fd);

#endif
