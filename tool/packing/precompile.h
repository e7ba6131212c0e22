// bindlet build --precompile: the tokenized image of the main program, made
// by the interpreter at build time, and its part of the record source.
#ifndef BINDLET_TOOL_PACKING_PRECOMPILE_H
#define BINDLET_TOOL_PACKING_PRECOMPILE_H

#include <string>
#include <vector>

// The interpreter's tokenized image of text, made in a child process by
// RexxStart's tokenize-only call, which runs nothing. Returns false with the
// reason in *error.
bool make_tokenized_image(const std::string &text, std::string *image, std::string *error);

// How to make the tokenizer for an interpreter other than the one bindlet
// links, whose image an executable linked another way needs: Regina's
// archive is built without threads, and its image says so in its version
// string; another architecture's has its own word size and byte order.
struct tokenizer_build {
  std::vector<std::string> compiler;   // the C++ compiler and its flags (a sysroot)
  std::vector<std::string> libraries;  // what it links: the interpreter, and what it needs
  std::vector<std::string> runner;     // what runs it, before its path: "" natively, or qemu-user
};

// make_tokenized_image by that interpreter: a small program compiled and
// linked as build says and run by its runner, in a folder of its own made in
// the first of folders that takes one. Returns false with the reason in *error.
bool make_tokenized_image_by(const tokenizer_build &build, const std::vector<std::string> &folders,
                             const std::string &text, std::string *image, std::string *error);

// make_tokenized_image by a tokenizer built already (tokenizer_source in targets/tokenizer.h), the
// words that run it: its path, after qemu-user's for another architecture.
// Returns false with the reason in *error.
bool make_tokenized_image_with(const std::vector<std::string> &tokenizer,
                               const std::vector<std::string> &folders, const std::string &text,
                               std::string *image, std::string *error);

// The record's image block for image and the program text it was made of
// (launcher/precompiled.h): its header, which binds it to text by its
// Adler-32, its CRC and its LZ4 block. Returns false with
// the reason in *error when the two are too large for it or cannot be
// compressed.
bool make_precompiled_block(const std::string &image, const std::string &text, std::string *block,
                            std::string *error);

// The record source's part for block: the definitions of precompiled_record
// and precompiled_record_size, and the reference that links the launcher's
// code for images into the executable.
std::string precompiled_record_source(const std::string &block);

#endif
