// The syntax check through RexxStart's tokenize-only mode: with the single
// argument "//T" the interpreter parses an in-memory program, reports a syntax
// error with its own message and a negative status, and runs nothing.
#include "syntax_check.h"

#include <rexxsaa.h>

#include "messages.h"
#include "rexx_text.h"

syntax_status check_syntax(const std::string &text, const std::string &name, std::string *error) {
  if (!program_has_clause(text.data(), text.size())) return syntax_ok;
  std::string shown = visible(name);
  std::string copy = text;
  char tokenize_only[] = "//T";
  RXSTRING arg;
  MAKERXSTRING(arg, tokenize_only, 3);
  RXSTRING instore[2];
  MAKERXSTRING(instore[0], &copy[0], copy.size());
  MAKERXSTRING(instore[1], nullptr, 0);
  char result_buffer[256];
  RXSTRING result;
  MAKERXSTRING(result, result_buffer, sizeof result_buffer);
  short return_code = 0;
  long status = static_cast<long>(RexxStart(1, &arg, &shown[0], instore, "SYSTEM", RXCOMMAND,
                                            nullptr, &return_code, &result));
  // The interpreter hands back the tokenized image, and any result it made.
  if (instore[1].strptr != nullptr) RexxFreeMemory(instore[1].strptr);
  if (result.strptr != nullptr && result.strptr != result_buffer) RexxFreeMemory(result.strptr);
  if (status < 0) return syntax_error;
  if (status > 0) {
    *error = "the interpreter's syntax check failed with status " + std::to_string(status);
    return syntax_unchecked;
  }
  return syntax_ok;
}
