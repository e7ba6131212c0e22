// The tokenized image of a program and its block in the record. The image is
// made as the syntax check runs the interpreter: in a child process, which
// hands it back through a pipe, so that nothing the interpreter does to its
// process reaches bindlet.
#include "packing/precompile.h"

#include <errno.h>
#include <fcntl.h>
#include <lz4.h>
#include <lz4hc.h>
#include <malloc.h>
#include <rexxsaa.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/child_process.h"
#include "common/files.h"
#include "packing/record_writer.h"
#include "packing/syntax_check.h"
#include "precompiled.h"
#include "precompiled_check.h"
#include "targets/tokenizer.h"

// The child: tokenizes text and writes the image to fd. Exits 0 when the
// whole image was written.
[[noreturn]] static void tokenize_in_child(const std::string &text, int fd) {
  // The interpreter leaves gaps in the image that it never writes: every
  // block this process allocates from here on comes filled with zeros (the
  // complement of 0xFF), so that the image holds nothing of what the heap held
  // before and the same program always gives the same bytes.
  mallopt(M_PERTURB, 0xFF);
  RXSTRING image;
  long status = tokenize_program(text, "precompile", &image);
  if (status != 0 || image.strptr == nullptr || image.strlength == 0) _exit(1);
  _exit(write_all(fd, image.strptr, image.strlength) ? 0 : 2);
}

bool make_tokenized_image(const std::string &text, std::string *image, std::string *error) {
  int fd = -1;
  pid_t pid = fork_answering(&fd);
  if (pid < 0) {
    *error = std::string(pid == -1 ? "cannot make a pipe for the interpreter: "
                                   : "cannot start the interpreter: ") +
             strerror(errno);
    return false;
  }
  if (pid == 0) {
    // The pipe moves out of the way of the standard streams, should bindlet
    // have started with one of them closed.
    int out = fd > STDERR_FILENO ? fd : fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
    // What the interpreter says of the program, the syntax check has said
    // already (or was told not to, with --no-check).
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    if (out < 0) _exit(2);
    tokenize_in_child(text, out);
  }
  image->clear();
  char buffer[65536];
  bool read_failed = false;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_failed = true;
    if (n <= 0) break;
    image->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  int status = 0;
  if (!wait_for_child(pid, &status)) {
    *error = std::string("cannot wait for the interpreter: ") + strerror(errno);
    return false;
  }
  if (WIFSIGNALED(status)) {
    *error =
        "the interpreter was ended by " + signal_of(status) + " while it tokenized the program";
    return false;
  }
  if (read_failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || image->empty()) {
    *error = "the interpreter made no tokenized image of the program";
    return false;
  }
  return true;
}

// make_tokenized_image_by and make_tokenized_image_with: the tokenizer is
// compiled as build says when build is given, else tokenizer (with what runs
// it) is run as it is.
static bool tokenize_by(const tokenizer_build *build, const std::vector<std::string> &tokenizer,
                        const std::vector<std::string> &folders, const std::string &text,
                        std::string *image, std::string *error) {
  std::string work;
  for (const std::string &folder : folders) {
    work = make_temp_dir(folder + "/.bindlet-precompile-", error);
    if (!work.empty()) break;
  }
  if (work.empty()) return false;
  std::string source = work + "/tokenize.cc", program = work + "/program.rexx",
              compiled = work + "/tokenize", out = work + "/image";
  // An interrupted build leaves none of it: the folder first, its files after.
  std::vector<int> slots;
  for (const std::string &path : {work, source, program, compiled, out})
    slots.push_back(remove_on_signal(path));
  std::vector<std::string> run = tokenizer;
  std::string step_error;
  bool ok = put_file(program, text, &step_error);
  if (ok && build != nullptr) {
    std::vector<std::string> compile = build->compiler;
    compile.insert(compile.end(), {"-O1", "-o", compiled, source});
    compile.insert(compile.end(), build->libraries.begin(), build->libraries.end());
    run = build->runner;
    run.push_back(compiled);
    ok = put_file(source, tokenizer_source, &step_error) &&
         run_step(compile, "the compiler", "", &step_error);
  }
  run.insert(run.end(), {program, out});
  if (!ok) {
    *error = "cannot make the tokenizer: " + step_error;
  } else if (int status = run_command(run, "the tokenizer", "", &step_error)) {
    ok = false;
    *error = status < 0 ? step_error
                        : "the interpreter made no tokenized image of the program (status " +
                              std::to_string(status) + ")";
  } else {
    std::string read_error;
    ok = read_file(out, static_cast<uint64_t>(max_precompiled_image), image, &read_error) &&
         !image->empty();
    if (!ok) *error = "the interpreter made no tokenized image: " + read_error;
  }
  remove_tree(work);
  for (int slot : slots) forget_on_signal(slot);
  return ok;
}

bool make_tokenized_image_by(const tokenizer_build &build, const std::vector<std::string> &folders,
                             const std::string &text, std::string *image, std::string *error) {
  return tokenize_by(&build, {}, folders, text, image, error);
}

bool make_tokenized_image_with(const std::vector<std::string> &tokenizer,
                               const std::vector<std::string> &folders, const std::string &text,
                               std::string *image, std::string *error) {
  return tokenize_by(nullptr, tokenizer, folders, text, image, error);
}

static void put_u32(std::string *s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

bool make_precompiled_block(const std::string &image, const std::string &text, std::string *block,
                            std::string *error) {
  std::string whole = image + text;
  if (image.size() > max_precompiled_image || whole.size() > static_cast<size_t>(INT32_MAX) ||
      whole.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
    *error = "the tokenized image of " + std::to_string(image.size()) + " bytes and the text of " +
             std::to_string(text.size()) + " exceed the limit of " +
             std::to_string(LZ4_MAX_INPUT_SIZE) + " bytes";
    return false;
  }
  int bound = LZ4_compressBound(static_cast<int>(whole.size()));
  std::string &b = *block;
  b.assign(precompiled_header_size + static_cast<size_t>(bound), '\0');
  int made = LZ4_compress_HC(whole.data(), &b[precompiled_header_size],
                             static_cast<int>(whole.size()), bound, LZ4HC_CLEVEL_DEFAULT);
  if (made <= 0 || precompiled_header_size + static_cast<size_t>(made) > INT32_MAX) {
    *error = "cannot compress the tokenized image";
    return false;
  }
  b.resize(precompiled_header_size + static_cast<size_t>(made));
  memcpy(&b[0], precompiled_magic, precompiled_magic_size);
  put_u32(&b, 16, static_cast<uint32_t>(image.size()));
  put_u32(&b, 20, static_cast<uint32_t>(text.size()));
  put_u32(&b, 24, static_cast<uint32_t>(made));
  put_u32(&b, 28, precompiled_text_check(text.data(), text.size()));
  put_u32(&b, 32,
          precompiled_check(reinterpret_cast<const unsigned char *>(b.data()),
                            static_cast<size_t>(made)));
  return true;
}

std::string precompiled_record_source(const std::string &block) {
  std::string s;
  s.reserve(block.size() * 4 + 512);
  s += "\n// The program's tokenized image (bindlet build --precompile).\n";
  s += "#include \"precompiled.h\"\n";
  s += "extern const unsigned char precompiled_record[] =\n";
  // Pieces of one literal, so that the lines stay short.
  const size_t piece = 64;
  for (size_t i = 0; i < block.size(); i += piece) {
    s += "    " + c_string_literal(block.substr(i, piece)) + "\n";
  }
  s += "    ;\n";
  s += "extern const int32_t precompiled_record_size = " + std::to_string(block.size()) + ";\n";
  s += "extern const char *const precompiled_code = precompiled_support;\n";
  return s;
}
