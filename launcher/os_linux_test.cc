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

}  // namespace
#endif
