// How the bindlet command speaks: its errors and warnings on standard error,
// with every byte of a name that could drive a terminal written out visibly.
#ifndef BINDLET_MESSAGES_H
#define BINDLET_MESSAGES_H

#include <string>

// text with control bytes, and bytes that are not part of UTF-8 text, written
// as escapes: "\n", "\t", "\r", else "\xHH". A C1 control is escaped byte by
// byte too, since terminals act on it as they do on ESC.
std::string visible(const std::string &text);

// "bindlet: error: MESSAGE", "bindlet: warning: MESSAGE" and "bindlet: note:
// MESSAGE" (what bindlet took a word for, what it skipped), each on a line of
// its own, the message made visible.
void print_error(const std::string &message);
void print_warning(const std::string &message);
void print_note(const std::string &message);

#endif
