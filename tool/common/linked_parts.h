// The parts that an executable holds besides its record: what each is, its
// licence, and the Debian packages whose copyright files carry its notice.
// The build names them in the .bindlet section, inspect lists them, and
// build --ship gathers their notices.
#ifndef BINDLET_TOOL_COMMON_LINKED_PARTS_H
#define BINDLET_TOOL_COMMON_LINKED_PARTS_H

#include <string>
#include <vector>

struct linked_part {
  const char *id;       // as the .bindlet section names it: "regina"
  const char *name;     // "Regina, the REXX interpreter"
  const char *licence;  // "LGPL-2.0-or-later"
  // Under the LGPL, linked in: its recipients may relink the executable
  // with a library of their own, which a relink kit lets them do.
  bool relinkable;
  // The Debian packages whose copyright file is the part's notice, in the
  // order to look for them, blank-separated; "" for bindlet's own.
  const char *packages;
};

// What decides which parts are linked in.
struct link_choice {
  bool windows = false;     // a Windows executable: always standalone
  bool standalone = false;  // the interpreter and the C library linked in
  bool key_check = true;    // libsodium, for the disclosure key: a record with a key
  bool lz4 = false;         // a tokenized image or data files
  bool regutil = false;     // the regutil package, for RxFuncAdd (standalone only)
};

// The parts that an executable of that choice holds, in a fixed order.
std::vector<const linked_part *> linked_parts(const link_choice &choice);

// The part of that id, or null.
const linked_part *find_linked_part(const std::string &id);

#endif
