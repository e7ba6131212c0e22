// The launcher's operating-system functions for Linux (os.h): the command
// line as the kernel gives it, /proc/self/exe, glibc's heap, SIGHUP as the
// interpreter's own command treats it.
#ifndef _WIN32
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "hangup.h"
#include "os.h"
#include "standard_streams.h"

const char os_folder_separator = '/';
const char os_list_separator = ':';
const char os_name_separators[] = "/";
const size_t os_search_path_max = PATH_MAX;
const bool os_suffix_case_blind = false;
const bool os_empty_folder_is_current = true;

bool os_search_looks_in_current_folder() { return geteuid() != 0; }

size_t os_root_length(const char *path) { return path[0] == '/' ? 1 : 0; }

const char *os_name_in_folder(const char *path, const char *folder) {
  size_t n = strlen(folder);
  return strncmp(path, folder, n) == 0 ? path + n : nullptr;
}

const bool os_file_names_exact = true;
bool os_same_file_name(const char *a, const char *b) { return strcmp(a, b) == 0; }

const bool os_full_path_reads_the_disk = true;

bool os_start(int *, char ***) { return true; }

void os_open_closed_streams() { open_closed_standard_streams(); }

// The block that os_prepare_heap keeps below the huge pages, to the end.
static void *volatile heap_filler;

// Defined by the standalone interpreter, which builds no tokenized image for
// a program run from its text in memory; null with the system's interpreter.
extern "C" const int bindlet_no_instore_image __attribute__((weak));

bool os_interpreter_makes_image() { return &bindlet_no_instore_image == nullptr; }

// The heap on transparent huge pages where the kernel offers them on request.
// The interpreter builds a tree of the program and a tokenized image of it, 45
// to 60 times the program's size (the most for a program of many short
// routines), and on 4 KiB pages their page faults take a quarter of the run;
// even hello starts an eighth sooner so, for one huge page more of memory.
// The reserve is 64 times the program: address space, which costs nothing until
// it is touched, while a reserve that runs out leaves the rest of the run on
// small pages. Blocks up to 32 MiB then come from the heap, whose top is kept,
// since handing it back would lose the advice. Without huge pages, or when the
// heap cannot grow, nothing is gained and nothing fails.
void os_prepare_heap(int32_t program_length, bool with_image) {
  const size_t mib = 1024 * 1024, huge_page = 2 * mib;
  size_t reserve = static_cast<size_t>(program_length) * 64 + 32 * mib;
  if (reserve > 2047 * mib) reserve = 2047 * mib;
  mallopt(M_MMAP_THRESHOLD, 32 * mib);
  mallopt(M_TRIM_THRESHOLD, 2047 * static_cast<int>(mib));
  // One block that the heap cannot hold makes it grow by the reserve at once.
  mallopt(M_TOP_PAD, static_cast<int>(reserve));
  // Held in a volatile, or the compiler drops the block and its free.
  void *volatile block = malloc(mib);
  uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
  mallopt(M_TOP_PAD, 128 * 1024);
  // The heap's top chunk begins right after the block, and its header is
  // written there now: a huge page advised below that word would already hold
  // a small page, and the kernel gives no huge page to such a range. The
  // advice starts at the first boundary past it.
  uintptr_t at = reinterpret_cast<uintptr_t>(block);
  uintptr_t touched = at + mib + 2 * sizeof(size_t);
  uintptr_t first = (touched + huge_page - 1) & ~static_cast<uintptr_t>(huge_page - 1);
  if (at == 0) first = end;
  // Without any image the huge pages pay for themselves over the first 16
  // MiB: beyond, they cost more memory than they save time (a huge page counts
  // whole once touched), and more of them are ones the host must supply anew.
  uintptr_t last = end;
  if (!with_image && first < end && end - first > 16 * mib) last = first + 16 * mib;
  if (first < last) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
  free(block);
  // The heap below the first whole huge page stays on small pages, and it is
  // where the next blocks would go: a block that fills it, never touched
  // beyond its first page, sends them up into the huge pages.
  if (at < first && first < end) heap_filler = malloc(first - at);
}

bool os_memory_obtainable(size_t size) {
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  munmap(p, size);
  return true;
}

// Without this they would count in the process's memory to its end.
void os_release_pages(const void *start, size_t size) {
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  uintptr_t mask = static_cast<uintptr_t>(page) - 1;
  uintptr_t first = (reinterpret_cast<uintptr_t>(start) + mask) & ~mask;
  uintptr_t end = (reinterpret_cast<uintptr_t>(start) + size) & ~mask;
  if (first < end) madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED);
}

char *os_new_pages(size_t size) {
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p != MAP_FAILED ? static_cast<char *>(p) : nullptr;
}

void os_free_pages(char *pages, size_t size) {
  if (pages != nullptr) munmap(pages, size);
}

namespace {

// A text read once: what lies below read_to has been read, and what lies
// below released has been handed back.
struct read_once {
  char *pages;
  size_t length, size, read_to, released;
  bool *closed;
};

// Handing back costs a system call: it waits for a few pages' worth.
const size_t release_step = 256 * 1024;

ssize_t read_once_read(void *cookie, char *buf, size_t n) {
  read_once *r = static_cast<read_once *>(cookie);
  size_t k = r->length - r->read_to < n ? r->length - r->read_to : n;
  memcpy(buf, r->pages + r->read_to, k);
  r->read_to += k;
  if (r->read_to - r->released >= release_step) {
    os_release_pages(r->pages + r->released, r->read_to - r->released);
    // os_release_pages keeps the part page it starts or ends in.
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0) r->released = r->read_to / static_cast<size_t>(page) * static_cast<size_t>(page);
  }
  return static_cast<ssize_t>(k);
}

int read_once_close(void *cookie) {
  read_once *r = static_cast<read_once *>(cookie);
  os_free_pages(r->pages, r->size);
  *r->closed = true;
  free(r);
  return 0;
}

}  // namespace

FILE *os_read_once_stream(char *pages, size_t length, size_t size, bool *closed) {
  read_once *r = static_cast<read_once *>(malloc(sizeof(read_once)));
  if (r == nullptr) return nullptr;
  *closed = false;
  *r = {pages, length, size, 0, 0, closed};
  cookie_io_functions_t io = {read_once_read, nullptr, nullptr, read_once_close};
  FILE *f = fopencookie(r, "r", io);
  if (f == nullptr) {
    free(r);
    return nullptr;
  }
  // glibc locks a stream of its own functions at every call, even in a
  // process without threads: a lock and its release for every character
  // that the interpreter reads with getc, which took a quarter of the
  // parse. Only the interpreter reads the stream, on one thread.
  __fsetlocking(f, FSETLOCKING_BYCALLER);
  return f;
}

// The executable's readable segments, as the loader mapped them: the first
// object that dl_iterate_phdr reports is the executable itself.
struct image_segment {
  uintptr_t start, end;
  bool written;  // writable, or relocated by the loader
};
static image_segment image_segments[16];
static int image_segment_count = -1;

static int note_image_segments(struct dl_phdr_info *info, size_t, void *) {
  image_segment_count = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &h = info->dlpi_phdr[i];
    if (h.p_type != PT_LOAD || (h.p_flags & PF_R) == 0 || h.p_memsz == 0) continue;
    if (image_segment_count == static_cast<int>(sizeof image_segments / sizeof image_segments[0]))
      break;
    uintptr_t start = info->dlpi_addr + h.p_vaddr;
    image_segments[image_segment_count++] = {start, start + h.p_memsz, (h.p_flags & PF_W) != 0};
  }
  return 1;
}

// The segment of the executable that holds p; null when none does.
static const image_segment *segment_of(const void *p) {
  if (image_segment_count < 0) dl_iterate_phdr(note_image_segments, nullptr);
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  for (int i = 0; i < image_segment_count; ++i) {
    if (at >= image_segments[i].start && at < image_segments[i].end) return &image_segments[i];
  }
  return nullptr;
}

size_t os_image_room(const void *p) {
  const image_segment *s = segment_of(p);
  return s != nullptr ? s->end - reinterpret_cast<uintptr_t>(p) : 0;
}

// A segment's pages that the loader wrote (relocations) would come back from
// the file without what it wrote: only those of a segment that nothing
// writes come back as they were.
void os_release_read_only_pages(const void *start, size_t size) {
  const image_segment *s = segment_of(start);
  if (s != nullptr && !s->written && size <= s->end - reinterpret_cast<uintptr_t>(start))
    os_release_pages(start, size);
}

// The interpreter splits its search path at ':'; a path that holds one, or
// none at all, gives way to the link to the executable, a file as well. So
// does a path so long that the search would drop a routine's file in it (it
// builds no path of PATH_MAX characters), or its full path would not fit.
const char *os_routine_folder(const char *program_path, size_t longest_name) {
  if (program_path == nullptr || program_path[0] != '/' || strchr(program_path, ':') != nullptr ||
      strlen(program_path) + 1 + longest_name >= PATH_MAX)
    return "/proc/self/exe";
  return program_path;
}

// Neither hook is linked unless asked for: the markers are looked at, not
// linked by this file.
extern "C" const char bindlet_memory_files_dynamic[] __attribute__((weak));
extern "C" const char bindlet_memory_files_static[] __attribute__((weak));

bool os_memory_file_hooks_linked() {
  return bindlet_memory_files_dynamic != nullptr || bindlet_memory_files_static != nullptr;
}

// The standalone interpreter's opens reach the wraps of the static hooks,
// and its search the search's own hooks, whichever else is linked.
bool os_library_file_hooks_linked() {
  return bindlet_memory_files_dynamic != nullptr && os_interpreter_makes_image();
}

FILE *os_memory_stream(const char *text, size_t length) {
  // fmemopen takes no empty buffer on every C library: an empty file is one
  // that is at its end at once.
  static char nothing[1];
  FILE *f =
      length > 0 ? fmemopen(const_cast<char *>(text), length, "r") : fmemopen(nothing, 1, "r");
  if (f != nullptr && length == 0) fgetc(f);
  return f;
}

// A memfd that may be sealed. The limit on file sizes holds for it as for a
// file on disk, and growing it past the limit would end the process with
// SIGXFSZ: such a file is refused before it is made.
int os_new_memory_file(size_t length) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      length > limit.rlim_cur) {
    errno = EFBIG;
    return -1;
  }
  int fd = memfd_create("bindlet-data", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  // Its pages come as they are written, never through a mapping of the
  // whole file, which a small limit on address space would refuse.
  if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool os_write_memory_file(int fd, int64_t at, const char *bytes, size_t n) {
  while (n > 0) {
    ssize_t done = pwrite(fd, bytes, n, static_cast<off_t>(at));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return false;
    }
    bytes += done;
    at += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

// A mapping of those bytes alone (a small limit on address space takes it):
// writes to a file in memory take its lock one at a time, while the page
// faults of several mappings are taken at once, which is the workers' gain.
static int64_t page_start(int64_t at) {
  long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? at / page * page : at;
}

char *os_memory_file_window(int fd, int64_t at, size_t n) {
  int64_t start = page_start(at);
  void *place = mmap(nullptr, static_cast<size_t>(at - start) + n, PROT_READ | PROT_WRITE,
                     MAP_SHARED, fd, static_cast<off_t>(start));
  return place != MAP_FAILED ? static_cast<char *>(place) + (at - start) : nullptr;
}

void os_close_memory_file_window(char *window, int64_t at, size_t n) {
  int64_t start = page_start(at);
  munmap(window - (at - start), static_cast<size_t>(at - start) + n);
}

// The seals forbid every write, growth and shrinking, and any change of
// the seals: as root, writing /proc/self/fd/N is refused too.
bool os_finish_memory_file(int fd, long long modified) {
  struct timespec times[2] = {{static_cast<time_t>(modified), 0},
                              {static_cast<time_t>(modified), 0}};
  return futimens(fd, times) == 0 && fchmod(fd, 0444) == 0 &&
         fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) == 0;
}

// Runs work on up to threads threads, the calling one among them.
static void run_threads(int32_t threads, void (*work)(void *), void *context) {
  const int32_t most = 4;
  pthread_t started[most];
  int32_t n = 0;
  struct task {
    void (*work)(void *);
    void *context;
    static void *run(void *t) {
      task *self = static_cast<task *>(t);
      self->work(self->context);
      return nullptr;
    }
  } job = {work, context};
  // The workers' own buffers are on the heap: a small stack lets them start
  // under a small limit on address space too.
  pthread_attr_t attributes;
  bool small = pthread_attr_init(&attributes) == 0;
  if (small) pthread_attr_setstacksize(&attributes, 256 * 1024);
  for (; n < threads - 1 && n < most; ++n) {
    if (pthread_create(&started[n], small ? &attributes : nullptr, task::run, &job) != 0) break;
  }
  if (small) pthread_attr_destroy(&attributes);
  work(context);
  for (int32_t i = 0; i < n; ++i) pthread_join(started[i], nullptr);
}

// Four workers expand 100 MB in a third of one's time; more gain little. A
// process that has started a thread locks every stream call to its end
// (glibc), which makes each character the interpreter reads dearer: the
// threads run in a child, which hands back done's answer and errno through a
// pipe (its exit status is not to be had where SIGCHLD is ignored). Under four
// tasks, or where no child can start, the calling thread does the work alone.
bool os_in_parallel(int32_t tasks, void (*work)(void *context), bool (*done)(void *context),
                    void *context) {
  const int32_t most = 4;
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  int32_t threads = tasks < most ? tasks : most;
  if (processors > 0 && processors < threads) threads = static_cast<int32_t>(processors);
  int answer[2] = {-1, -1};
  pid_t child = threads >= most && pipe2(answer, O_CLOEXEC) == 0 ? fork() : -1;
  if (child < 0) {
    if (answer[0] >= 0) {
      close(answer[0]);
      close(answer[1]);
    }
    work(context);
    return done(context);
  }
  if (child == 0) {
    close(answer[0]);
    run_threads(threads, work, context);
    errno = 0;
    int result = done(context) ? 0 : errno != 0 ? errno : EIO;
    ssize_t written = write(answer[1], &result, sizeof result);
    _exit(written == sizeof result ? 0 : 1);
  }
  close(answer[1]);
  int result = EIO;
  ssize_t n;
  do {
    n = read(answer[0], &result, sizeof result);
  } while (n < 0 && errno == EINTR);
  close(answer[0]);
  // A child that ended without its answer (a signal, a fault) failed.
  if (n != sizeof result) result = EIO;
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (result == 0) return true;
  errno = result;
  return false;
}

// Through /proc, each open has a position of its own, which a dup would
// share. Without /proc (a chroot, a sandbox) no file in memory is opened
// again.
FILE *os_open_memory_file(int fd) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int own = open(path, O_RDONLY | O_CLOEXEC);
  if (own < 0) {
    if (errno == ENOENT) errno = ENOSYS;
    return nullptr;
  }
  return os_memory_file_stream(own);
}

FILE *os_memory_file_stream(int fd) {
  FILE *f = fdopen(fd, "rb");
  if (f == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return f;
}

void os_close_memory_file(int fd) {
  if (fd >= 0) close(fd);
}

long os_executable_path(char *buf, size_t size) {
  if (size == 0) return -1;
  ssize_t n = readlink("/proc/self/exe", buf, size);
  if (n < 0) return -1;
  // readlink does not say whether it cut the path; a full buffer may hold a cut one.
  if (static_cast<size_t>(n) >= size) return static_cast<long>(size);
  buf[n] = '\0';
  return n;
}

void os_stat_owner(struct stat *buf, uint64_t size) {
  buf->st_uid = getuid();
  buf->st_gid = getgid();
  buf->st_blksize = 4096;
  buf->st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
}

void os_folder_entry(struct dirent *entry, const char *name, size_t length, bool is_folder,
                     unsigned long number) {
  if (length >= sizeof entry->d_name) length = sizeof entry->d_name - 1;
  memset(entry, 0, sizeof *entry);
  memcpy(entry->d_name, name, length);
  entry->d_ino = static_cast<ino_t>(number);
  entry->d_type = is_folder ? DT_DIR : DT_REG;
  entry->d_reclen = sizeof *entry;
}

int os_open_mode(int flags, va_list rest) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, int) : 0;
}

int os_read_only_open_error(int flags) {
  if ((flags & O_ACCMODE) == O_RDONLY && (flags & (O_DIRECTORY | O_TRUNC)) == 0) return 0;
  return (flags & O_DIRECTORY) != 0 ? ENOTDIR : EACCES;
}

int os_descriptor_of(FILE *stream, int flags) {
  return fcntl(fileno(stream), (flags & O_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
}

// SIGHUP for a packed program. The interpreter installs its signal handlers
// as it starts: for SIGTERM and SIGINT the one that raises HALT at the next
// clause, with condition('D') naming the signal, as the interpreter's command
// does for SIGHUP too; but for SIGHUP, called through its API, a handler that
// raises error 4 at once, from inside the signal handler, which can deadlock
// or crash a program caught in an allocation. SIGHUP gets the SIGTERM handler
// instead: as soon as the exit is registered, which in Regina 3.6 has already
// started the interpreter and so installed its handlers, and else in the
// initialisation exit, which runs once they are in place, before the first
// clause.
static char exit_name[] = "BINDLET_HANGUP";

static RXSYSEXIT exit_list[] = {{exit_name, RXINI}, {nullptr, RXENDLST}};

// Whether SIGHUP has the handler. The exit runs again for every external
// routine that the program calls, which inherits the exits of its caller,
// and there does nothing.
static bool handler_installed;

// Gives SIGHUP the handler of SIGTERM once the interpreter has installed its
// own there; it reinstalls itself for whichever signal it catches.
static void install_handler() {
  struct sigaction terminate;
  if (sigaction(SIGTERM, nullptr, &terminate) != 0 || terminate.sa_handler == SIG_DFL ||
      terminate.sa_handler == SIG_IGN)
    return;
  handler_installed = sigaction(SIGHUP, &terminate, nullptr) == 0;
}

// The initialisation exit: installs the handler unless that is done, and
// leaves the initialisation itself to the interpreter.
static LONG APIENTRY initialise(LONG, LONG, PEXIT) {
  if (!handler_installed) install_handler();
  return RXEXIT_NOT_HANDLED;
}

RXSYSEXIT *hangup_exits() {
  if (RexxRegisterExitExe(exit_name, initialise, nullptr) != RXEXIT_OK) return nullptr;
  install_handler();
  return exit_list;
}

void release_hangup_exits() { RexxDeregisterExit(exit_name, nullptr); }
#endif
