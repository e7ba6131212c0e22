// Which existing files an output of bindlet may replace: only those it made
// itself, so that a mistyped -o cannot destroy a program, a source or data.
#ifndef BINDLET_TOOL_PACKING_REPLACEABLE_H
#define BINDLET_TOOL_PACKING_REPLACEABLE_H

#include <string>

// What the first line of every record source that bindlet writes begins with.
extern const char record_source_mark[];

// Why the file at path must not be replaced by an executable (for_record
// false) or a record source (for_record true), "" when it may: it does not
// exist, it is empty, it is what bindlet makes there (an executable with a
// .bindlet section; a record source that begins with record_source_mark), or
// it is no regular file at all, which the output's own checks refuse.
std::string why_not_replaceable(const std::string &path, bool for_record);

#endif
