// Tests of the heap that os_prepare_heap puts on transparent huge pages: the
// advice must give the heap a huge page wherever the break starts.
#include <gtest/gtest.h>

#ifdef __linux__
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "os.h"

namespace {

const size_t huge_page = 2 * 1024 * 1024;

// The kilobytes of huge pages in this process's mappings that match, by their
// flags, the word in flag ("hg": advised for huge pages; "": all of them).
long huge_page_kib(const std::string &flag) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  long total = 0, in_mapping = 0;
  while (std::getline(smaps, line)) {
    if (line.rfind("AnonHugePages:", 0) == 0) {
      in_mapping = strtol(line.c_str() + 14, nullptr, 10);
    } else if (line.rfind("VmFlags:", 0) == 0) {
      if (flag.empty() || (" " + line + " ").find(" " + flag + " ") != std::string::npos)
        total += in_mapping;
      in_mapping = 0;
    }
  }
  return total;
}

// Whether this machine gives a huge page to an advised, aligned mapping now;
// run in a child, so that the parent's memory is not changed.
bool huge_pages_at_hand() {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(enabled, modes);
  if (modes.find("[never]") != std::string::npos || modes.empty()) return false;
  pid_t child = fork();
  if (child == 0) {
    size_t size = 2 * huge_page;
    char *p = static_cast<char *>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (p == MAP_FAILED) _exit(1);
    char *aligned = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(p) + huge_page - 1) &
                                             ~(huge_page - 1));
    madvise(aligned, huge_page, MADV_HUGEPAGE);
    memset(aligned, 1, huge_page);
    _exit(huge_page_kib("hg") > 0 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Where address-space randomisation puts the break decides where the heap's
// first block ends against a 2 MiB boundary. The break is moved through one
// huge page in steps of 64 KiB, each start in a child of its own; the heap
// must have a huge page at every one of them after an allocation as small as
// a short program's, which the first huge page holds.
TEST(PrepareHeap, TheHeapHasAHugePageWhereverTheBreakStarts) {
#ifdef BINDLET_SANITIZED_BUILD
  GTEST_SKIP() << "the address sanitizer's allocator keeps no heap at the break";
#endif
  if (!huge_pages_at_hand()) GTEST_SKIP() << "no transparent huge pages at hand here";
  const size_t step = 64 * 1024;
  std::ostringstream missed;
  for (size_t offset = 0; offset < huge_page; offset += step) {
    pid_t child = fork();
    if (child == 0) {
      // The break, rounded to a huge page, then moved by the offset.
      uintptr_t now = reinterpret_cast<uintptr_t>(sbrk(0));
      uintptr_t target = ((now + huge_page - 1) & ~(huge_page - 1)) + offset;
      if (sbrk(static_cast<intptr_t>(target - now)) == reinterpret_cast<void *>(-1)) _exit(2);
      os_prepare_heap(4096, false);
      const size_t small = 512 * 1024;
      char *volatile block = static_cast<char *>(malloc(small));
      if (block == nullptr) _exit(2);
      memset(block, 1, small);
      _exit(huge_page_kib("hg") > 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "no memory for the heap at offset " << offset;
    if (WEXITSTATUS(status) != 0) missed << " " << offset / 1024 << " KiB";
  }
  EXPECT_EQ(missed.str(), "") << "no huge page in the heap for a break at these offsets";
}

// The program's text read once: every byte as it was, and the pages read
// past go back to the system as the reading goes on, before the stream ends.
TEST(ReadOnceStream, ReadsEveryByteAndHandsBackTheReadPages) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t length = 3 * 1024 * 1024 + 123, size = length + 10;
  char *pages = os_new_pages(size);
  ASSERT_NE(pages, nullptr);
  for (size_t i = 0; i < length; ++i) pages[i] = static_cast<char>('a' + i % 23);
  bool closed = true;
  FILE *f = os_read_once_stream(pages, length, size, &closed);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(closed);
  size_t at = 0;
  int c = 0;
  bool same = true;
  for (; at < 2 * 1024 * 1024; ++at) same = same && getc(f) == 'a' + static_cast<int>(at % 23);
  EXPECT_TRUE(same);
  // Resident: what is still to be read, not what lies a step behind.
  std::vector<unsigned char> resident((size + page - 1) / page);
  ASSERT_EQ(mincore(pages, size, resident.data()), 0);
  EXPECT_EQ(resident[0] & 1, 0);
  EXPECT_EQ(resident[at / page / 2] & 1, 0);
  EXPECT_EQ(resident[(length - 1) / page] & 1, 1);
  while ((c = getc(f)) != EOF) same = same && c == 'a' + static_cast<int>(at++ % 23);
  EXPECT_TRUE(same);
  EXPECT_EQ(at, length);
  EXPECT_EQ(fclose(f), 0);
  EXPECT_TRUE(closed);
}

// Data of the executable that something writes, or memory outside it, is
// never handed back: it would come back as zeros, or as the file's bytes
// without the loader's relocations. Constant data comes back as it was.
char written_data[4 * 4096];
const char constant_data[4 * 4096] = "constant";
const char *const relocated[] = {constant_data, written_data};

TEST(ReleaseReadOnlyPages, OnlyDataThatNothingWritesIsHandedBack) {
  std::vector<char> heap(4 * 4096, 'h');
  memset(written_data, 'w', sizeof written_data);
  os_release_read_only_pages(heap.data(), heap.size());
  os_release_read_only_pages(written_data, sizeof written_data);
  os_release_read_only_pages(relocated, sizeof relocated);
  os_release_read_only_pages(constant_data, sizeof constant_data);
  EXPECT_EQ(std::string(heap.data(), heap.size()), std::string(heap.size(), 'h'));
  EXPECT_EQ(std::string(written_data, sizeof written_data), std::string(sizeof written_data, 'w'));
  EXPECT_EQ(relocated[0], constant_data);
  EXPECT_EQ(relocated[1], written_data);
  EXPECT_STREQ(constant_data, "constant");
}

}  // namespace
#endif
