// The tokenizer: a small program of the interpreter's API that set-ups build
// and that precompiling and the standalone syntax check run.
#ifndef BINDLET_TOOL_TARGETS_TOKENIZER_H
#define BINDLET_TOOL_TARGETS_TOKENIZER_H

// The source of the tokenizer: given PROGRAM IMAGE, writes the tokenized
// image of the program in the file PROGRAM to the file IMAGE (status 0), as
// make_tokenized_image does; given --check PROGRAM NAME, parses the program
// as the syntax check does, the interpreter's messages naming it NAME, and
// exits with the status of the syntax check's child (syntax_check.cc).
extern const char tokenizer_source[];

#endif
