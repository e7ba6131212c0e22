// The record generator. Its output depends on nothing but the program, its
// routines, its tokenized image and data files, the name, the key digest and
// the call type, so the same inputs always give the same bytes.
#include "packing/record_writer.h"

#include <limits.h>
#include <lz4.h>
#include <lz4hc.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/record_info.h"
#include "record.h"
#include "version.h"

std::string encode_6bit(const std::string &bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned x = static_cast<unsigned char>(bytes[i]);
    unsigned y = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    unsigned z = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    out += static_cast<char>(0x20 + (x >> 2));
    out += static_cast<char>(0x20 + (((x & 0x03) << 4) | (y >> 4)));
    out += static_cast<char>(0x20 + (((y & 0x0F) << 2) | (z >> 6)));
    out += static_cast<char>(0x20 + (z & 0x3F));
  }
  return out;
}

std::string c_string_literal(const std::string &bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      out += '\\';
      out += static_cast<char>('0' + ((c >> 6) & 7));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    }
  }
  out += '"';
  return out;
}

std::string comment_safe(const std::string &name) {
  std::string out;
  for (unsigned char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-' || c == '+';
    out += plain ? static_cast<char>(c) : '_';
  }
  return out;
}

// One deflate state for every text packed, reset between them: a fresh one
// of about 256 KiB for each text was a fifth of the time it takes to pack a
// small one. bindlet packs from one thread; the state is kept to the end.
static z_stream *deflater() {
  static z_stream *z = nullptr;
  if (z != nullptr) return deflateReset(z) == Z_OK ? z : nullptr;
  z_stream *fresh = new z_stream();
  if (deflateInit(fresh, Z_BEST_COMPRESSION) != Z_OK) {
    delete fresh;
    return nullptr;
  }
  z = fresh;
  return z;
}

bool compress_program(const std::string &text, std::string *stream) {
  uLong size = compressBound(static_cast<uLong>(text.size()));
  z_stream *z = deflater();
  // One call takes it all: both lengths must fit deflate's counters.
  if (z == nullptr || text.size() > UINT_MAX || size > UINT_MAX) return false;
  stream->resize(size);
  z->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z->avail_in = static_cast<uInt>(text.size());
  z->next_out = reinterpret_cast<Bytef *>(&(*stream)[0]);
  z->avail_out = static_cast<uInt>(size);
  if (deflate(z, Z_FINISH) != Z_STREAM_END) return false;
  stream->resize(z->total_out);
  return true;
}

// The 6-bit text of text's zlib stream, with the stream's length in
// *stream_length. Returns false with the reason in *error, which speaks of
// what ("program", "routine").
static bool pack_text(const std::string &text, const char *what, std::string *encoded,
                      size_t *stream_length, std::string *error) {
  if (text.size() > max_program_bytes) {
    *error = std::string(what) + " of " + std::to_string(text.size()) +
             " bytes exceeds the limit of " + std::to_string(max_program_bytes) + " bytes";
    return false;
  }
  std::string stream;
  if (!compress_program(text, &stream)) {
    *error = std::string("cannot compress the ") + what;
    return false;
  }
  *encoded = encode_6bit(stream);
  if (encoded->size() > max_program_bytes) {
    *error = std::string("encoded ") + what + " of " + std::to_string(encoded->size()) +
             " characters exceeds the limit of " + std::to_string(max_program_bytes);
    return false;
  }
  *stream_length = stream.size();
  return true;
}

// Appends the entries of a table of pieces of the 6-bit text, and its end.
static void append_pieces(const std::string &text, std::string *s) {
  for (size_t i = 0; i < text.size(); i += piece_length) {
    std::string piece = text.substr(i, piece_length);
    *s += "    {" + std::to_string(piece.size()) + ", " + c_string_literal(piece) + "},\n";
  }
  *s += "    {0, nullptr},\n};\n\n";
}

static bool append_routines(const std::vector<routine_source> &routines, std::string *source,
                            std::string *error);
static bool append_data(const std::vector<data_source> &data, std::string *source,
                        std::string *error);
static void append_info(const record_info &info, std::string *source);

bool make_record_source(const std::string &program, const std::string &name, const record_key &key,
                        int32_t call_type, std::string *source, std::string *error) {
  return make_record_source(program, name, key, call_type, {}, source, error);
}

bool make_record_source(const std::string &program, const std::string &name, const record_key &key,
                        int32_t call_type, const std::vector<routine_source> &routines,
                        std::string *source, std::string *error, const packed_image &image,
                        const std::vector<data_source> &data,
                        const std::vector<std::string> &linked) {
  std::string text;
  size_t stream_length = 0;
  if (!pack_text(program, "program", &text, &stream_length, error)) return false;

  std::string &s = *source;
  s.clear();
  s.reserve(text.size() + text.size() / piece_length * 16 + 1024);
  s += "// Generated by bindlet " BINDLET_VERSION " from the program '" + comment_safe(name) +
       "'; do not edit.\n";
  s += "#include \"record.h\"\n\n";
  s += "progline_entry progline[] = {\n";
  append_pieces(text, &s);
  s += "int32_t original_length = " + std::to_string(program.size()) + ";\n";
  s += "int32_t compressed_length = " + std::to_string(stream_length) + ";\n";
  s += "int32_t encrypted_length = " + std::to_string(stream_length) + ";\n";
  s += "int32_t encoded_length = " + std::to_string(text.size()) + ";\n";
  s += "const char *const ProgramName = " + c_string_literal(name) + ";\n";
  s += "int32_t key_length = " + std::to_string(key.length) + ";\n";
  s += "const char key_digest[] = " + c_string_literal(key.digest) + ";\n";
  // The reference that links the launcher's disclosure, and libsodium, in.
  if (key.length != 0) s += "extern const char *const key_code = key_support;\n";
  s += "const int32_t call_type = " +
       std::string(call_type == call_type_command ? "call_type_command" : "call_type_subroutine") +
       ";\n";
  record_info info;
  info.version = BINDLET_VERSION;
  info.call_type = call_type == call_type_command ? "command" : "subroutine";
  info.key_set = key.length > 0;
  info.program = {name, "", program.size(), sha256_hex(program)};
  for (const routine_source &r : routines) {
    info.routines.push_back({r.name, r.file_name, r.text.size(), sha256_hex(r.text)});
  }
  for (const data_source &d : data) {
    info.data.push_back({d.name, "", d.bytes.size(), sha256_hex(d.bytes)});
  }
  info.image_size = image.size;
  info.image_block_size = image.block_size;
  info.linked = linked;
  if (!routines.empty() && !append_routines(routines, &s, error)) return false;
  if (!data.empty() && !append_data(data, &s, error)) return false;
  append_info(info, &s);
  return true;
}

// Appends the routines' tables of pieces and the routine table.
static bool append_routines(const std::vector<routine_source> &routines, std::string *source,
                            std::string *error) {
  std::string &s = *source;
  std::string text;
  size_t stream_length = 0;
  if (routines.size() > static_cast<size_t>(INT32_MAX) - 1) {
    *error = "too many routines";
    return false;
  }
  std::string table = "\nroutine_record routine_table[] = {\n";
  for (size_t i = 0; i < routines.size(); ++i) {
    const routine_source &r = routines[i];
    std::string pieces = "routine_" + std::to_string(i) + "_progline";
    if (!pack_text(r.text, "routine", &text, &stream_length, error)) {
      *error = "routine '" + r.file_name + "': " + *error;
      return false;
    }
    s +=
        "\n// The routine " + comment_safe(r.name) + " from '" + comment_safe(r.file_name) + "'.\n";
    s += "static progline_entry " + pieces + "[] = {\n";
    append_pieces(text, &s);
    table += "    {" + c_string_literal(r.name) + ", " + c_string_literal(r.file_name) + ", " +
             pieces + ", " + std::to_string(r.text.size()) + ", " + std::to_string(stream_length) +
             ", " + std::to_string(stream_length) + ", " + std::to_string(text.size()) + "},\n";
  }
  table += "    {nullptr, nullptr, nullptr, 0, 0, 0, 0},\n};\n";
  s += table;
  s += "int32_t routine_count = " + std::to_string(routines.size()) + ";\n";
  // The reference that links the launcher's routine code into the executable.
  s += "extern const char *const routine_code = routine_support;\n";
  return true;
}

const uint64_t max_data_bytes = LZ4_MAX_INPUT_SIZE;

// The LZ4 chunks of bytes, each compressed on its own, so that several
// threads can share the work: LZ4's high compression takes most of the time
// of packing a large file. Each thread keeps one state for all its chunks (a
// new one of about 256 KiB for each chunk was most of the time of packing a
// small file). The chunks are the same bytes however many threads make them.
// False when a chunk could not be made (no memory).
static bool compress_chunks(const std::string &bytes, std::vector<std::string> *chunks) {
  size_t count = (bytes.size() + data_chunk_size - 1) / data_chunk_size;
  chunks->assign(count, std::string());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&]() {
    std::unique_ptr<char[]> state(new (std::nothrow) char[LZ4_sizeofStateHC()]);
    for (size_t k; (k = next++) < count;) {
      size_t at = k * data_chunk_size;
      int n = static_cast<int>(std::min(bytes.size() - at, static_cast<size_t>(data_chunk_size)));
      std::string &chunk = (*chunks)[k];
      chunk.resize(static_cast<size_t>(LZ4_compressBound(n)));
      int made = state == nullptr ? 0
                                  : LZ4_compress_HC_extStateHC(
                                        state.get(), bytes.data() + at, &chunk[0], n,
                                        static_cast<int>(chunk.size()), LZ4HC_CLEVEL_DEFAULT);
      if (made <= 0) failed = true;
      chunk.resize(made > 0 ? static_cast<size_t>(made) : 0);
      chunk.shrink_to_fit();
    }
  };
  size_t threads = std::min<size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error &) {
      break;  // fewer threads do the same work
    }
  }
  work();
  for (std::thread &helper : helpers) helper.join();
  return !failed;
}

// Appends each data file's chunks, as one literal of 6-bit text (one pointer
// for the loader to relocate, however large the file), and the data table.
// The chunks are LZ4's, whose expansion keeps a program's reading of a large
// file near the time of reading it from disk.
static bool append_data(const std::vector<data_source> &data, std::string *source,
                        std::string *error) {
  std::string &s = *source;
  if (data.size() > static_cast<size_t>(INT32_MAX) - 1) {
    *error = "too many data files";
    return false;
  }
  std::string table = "\nextern const data_record data_table[] = {\n";
  for (size_t i = 0; i < data.size(); ++i) {
    const data_source &d = data[i];
    if (d.bytes.size() > max_data_bytes) {
      *error = "data file '" + d.name + "' of " + std::to_string(d.bytes.size()) +
               " bytes exceeds the limit of " + std::to_string(max_data_bytes) + " bytes";
      return false;
    }
    std::vector<std::string> chunks;
    if (!compress_chunks(d.bytes, &chunks)) {
      *error = "cannot compress the data file '" + d.name + "'";
      return false;
    }
    std::string block;
    size_t block_size = 0;
    for (const std::string &chunk : chunks) block_size += 4 + chunk.size();
    block.reserve(block_size);
    for (const std::string &chunk : chunks) {
      for (int shift = 0; shift < 32; shift += 8)
        block += static_cast<char>((chunk.size() >> shift) & 0xFF);
      block += chunk;
    }
    std::string text = encode_6bit(block);
    if (text.size() > max_program_bytes) {
      *error = "encoded data file '" + d.name + "' of " + std::to_string(text.size()) +
               " characters exceeds the limit of " + std::to_string(max_program_bytes);
      return false;
    }
    std::string literal = "data_" + std::to_string(i) + "_text";
    s += "\n// The data file '" + comment_safe(d.name) + "'.\n";
    s += "static const char " + literal + "[] =\n";
    for (size_t at = 0; at < text.size(); at += piece_length) {
      s += "    " + c_string_literal(text.substr(at, piece_length)) + "\n";
    }
    s += text.empty() ? "    \"\";\n" : "    ;\n";
    table += "    {" + c_string_literal(d.name) + ", " + literal + ", " +
             std::to_string(d.bytes.size()) + ", " + std::to_string(block.size()) + ", " +
             std::to_string(text.size()) + ", " + std::to_string(d.modified) + ", " +
             std::to_string(crc32(0, reinterpret_cast<const Bytef *>(d.bytes.data()),
                                  static_cast<uInt>(d.bytes.size()))) +
             "u},\n";
  }
  table += "    {nullptr, nullptr, 0, 0, 0, 0, 0},\n};\n";
  s += table;
  s += "extern const int32_t data_count = " + std::to_string(data.size()) + ";\n";
  // The reference that links the launcher's data code into the executable.
  s += "extern const char *const data_code = data_support;\n";
  return true;
}

// Appends the definition of the section that bindlet inspect reads: its
// lines, each ended by a NUL, the string's own NUL ending the last.
static void append_info(const record_info &info, std::string *source) {
  std::string bytes = record_info_bytes(info);
  bytes.pop_back();
  *source += "\n// What 'bindlet inspect' reads, without running the program.\n";
  // Kept, on ELF, also by a link that drops the sections nothing refers to.
  std::string section = std::string("section(\"") + record_info_section + "\")";
  *source += "#if defined(__ELF__) && defined(__has_attribute)\n#if __has_attribute(retain)\n";
  *source += "__attribute__((used, retain, " + section + "))\n";
  *source += "#else\n__attribute__((used, " + section + "))\n#endif\n";
  *source += "#else\n__attribute__((used, " + section + "))\n#endif\n";
  *source += "static const char bindlet_record_info[] =\n";
  for (size_t i = 0; i < bytes.size();) {
    size_t end = bytes.find('\0', i) + 1;
    *source += "    " + c_string_literal(bytes.substr(i, end - i));
    i = end;
    *source += i < bytes.size() ? "\n" : ";\n";
  }
}

std::string own_path_record_source(const std::string &path) {
  return "\n// The path the executable takes for its own (bindlet run).\n"
         "#include <string.h>\n"
         "#include \"getargv0.h\"\n"
         "static long run_path_query(char *buf, size_t size) {\n"
         "  static const char path[] = " +
         c_string_literal(path) +
         ";\n"
         "  if (sizeof path > size) return static_cast<long>(size);\n"
         "  memcpy(buf, path, sizeof path);\n"
         "  return static_cast<long>(sizeof path - 1);\n"
         "}\n"
         "static const bool run_path_set = (bindlet_exe_path_query = run_path_query, true);\n";
}
