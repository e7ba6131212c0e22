// Benchmarks of the record's expansion: decode beside memcpy of the same bytes,
// and expand_program beside zlib's uncompress alone on the same stream, on
// records of realistic REXX text that this file builds for itself.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "bindlet.h"
#include "packing/record_writer.h"
#include "program_text.h"
#include "test_record.h"

namespace {

const int64_t kib = 1024, mib = 1024 * 1024;

// 16 MiB of 6-bit text made from random bytes, which no stage can shortcut.
const std::string &random_text() {
  static std::string text;
  if (text.empty()) {
    std::mt19937 rng(7);
    std::string bytes(12 * mib, '\0');
    for (char &c : bytes) c = static_cast<char>(rng());
    text = encode_6bit(bytes);
  }
  return text;
}

// The counters every benchmark reports: the CSV reporter takes its columns
// from the first run it prints and refuses a run without them, and the
// random interleaving may print any first. stream_bytes: the bytes read.
void same_counters(benchmark::State &state, size_t stream_bytes) {
  state.counters["stream_bytes"] = static_cast<double>(stream_bytes);
}

void decode_text(benchmark::State &state) {
  const std::string &text = random_text();
  std::vector<unsigned char> out(text.size() / 4 * 3 + 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode(out.data(), text.data(), static_cast<int32_t>(text.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  same_counters(state, text.size());
}
BENCHMARK(decode_text)->Name("decode/16MiB")->Unit(benchmark::kMillisecond);

void memcpy_text(benchmark::State &state) {
  const std::string &text = random_text();
  std::vector<char> out(text.size());
  for (auto _ : state) {
    memcpy(out.data(), text.data(), text.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  same_counters(state, text.size());
}
BENCHMARK(memcpy_text)->Name("memcpy/16MiB")->Unit(benchmark::kMillisecond);

// One program of each size, its stream and its 6-bit text cut into pieces of
// 100 characters, as bindlet writes them.
struct packed_program {
  std::string program;
  std::string stream;
  std::vector<std::string> pieces;
};

const packed_program &program_of(int64_t bytes) {
  static std::map<int64_t, packed_program> made;
  auto found = made.find(bytes);
  if (found != made.end()) return found->second;
  packed_program &p = made[bytes];
  p.program = make_rexx_program(static_cast<size_t>(bytes));
  if (!compress_program(p.program, &p.stream)) abort();
  std::string text = encode_6bit(p.stream);
  for (size_t i = 0; i < text.size(); i += piece_length) {
    p.pieces.push_back(text.substr(i, piece_length));
  }
  return p;
}

// Points the record at p; false when the table cannot hold its pieces.
bool install_record(const packed_program &p) {
  if (p.pieces.size() >= test_record_entries) return false;
  int32_t total = 0;
  for (size_t i = 0; i < p.pieces.size(); ++i) {
    progline[i] = {static_cast<int32_t>(p.pieces[i].size()), p.pieces[i].c_str()};
    total += progline[i].length;
  }
  progline[p.pieces.size()] = {0, nullptr};
  original_length = static_cast<int32_t>(p.program.size());
  compressed_length = static_cast<int32_t>(p.stream.size());
  encrypted_length = compressed_length;
  encoded_length = total;
  return true;
}

void set_counters(benchmark::State &state, const packed_program &p) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(p.program.size()));
  same_counters(state, p.stream.size());
}

void expand_record(benchmark::State &state) {
  const packed_program &p = program_of(state.range(0));
  if (!install_record(p)) {
    state.SkipWithError("the record table is too small for this program");
    return;
  }
  for (auto _ : state) {
    int32_t length = 0;
    char *text = expand_program(&length);
    if (text == nullptr || length != original_length) {
      state.SkipWithError("expand_program failed");
      break;
    }
    benchmark::DoNotOptimize(text);
    free(text);
  }
  set_counters(state, p);
}

// The stream alone through uncompress, into a buffer allocated per call just
// as expand_program allocates the program's.
void uncompress_stream(benchmark::State &state) {
  const packed_program &p = program_of(state.range(0));
  for (auto _ : state) {
    char *text = static_cast<char *>(malloc(p.program.size() + 10));
    uLongf length = static_cast<uLongf>(p.program.size());
    int rc = uncompress(reinterpret_cast<Bytef *>(text), &length,
                        reinterpret_cast<const Bytef *>(p.stream.data()),
                        static_cast<uLong>(p.stream.size()));
    if (rc != Z_OK || length != p.program.size()) {
      state.SkipWithError("uncompress failed");
      free(text);
      break;
    }
    benchmark::DoNotOptimize(text);
    free(text);
  }
  set_counters(state, p);
}

// The same into one buffer reused by every call: the decompressor's own speed,
// without the cost of fresh pages for its output.
void uncompress_stream_reused(benchmark::State &state) {
  const packed_program &p = program_of(state.range(0));
  std::vector<char> text(p.program.size() + 10);
  for (auto _ : state) {
    uLongf length = static_cast<uLongf>(p.program.size());
    int rc = uncompress(reinterpret_cast<Bytef *>(text.data()), &length,
                        reinterpret_cast<const Bytef *>(p.stream.data()),
                        static_cast<uLong>(p.stream.size()));
    if (rc != Z_OK || length != p.program.size()) {
      state.SkipWithError("uncompress failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  set_counters(state, p);
}

void program_sizes(benchmark::internal::Benchmark *b) {
  b->Arg(kib)->Arg(mib)->Arg(16 * mib)->Unit(benchmark::kMicrosecond);
}
BENCHMARK(expand_record)->Name("expand_program")->Apply(program_sizes);
BENCHMARK(uncompress_stream)->Name("uncompress")->Apply(program_sizes);
BENCHMARK(uncompress_stream_reused)->Name("uncompress_reused_buffer")->Apply(program_sizes);

}  // namespace

BENCHMARK_MAIN();
