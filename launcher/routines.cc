// Bundled external routines. Each routine's name is registered with the
// interpreter as an external function (RexxRegisterFunctionExe), which the
// interpreter matches in any case and looks for before any file on
// REGINA_MACROS or PATH; a call by CALL or as a function reaches the handler,
// which runs the routine through RexxStart, from its text in memory, with
// variables of its own, as a routine from a file runs. A name that no routine
// has is left to the interpreter's own search. (The RXFNC exit would tell a
// CALL from a function call, but with it Regina 3.6 no longer searches
// REGINA_MACROS and PATH for the names it leaves alone: they become error 43.)
//
// Each call runs on a thread of its own nesting depth, at the top of that
// thread's interpreter, while its caller waits. A RexxStart nested in the
// caller's thread would share the caller's interpreter state: Regina 3.6
// then clears the caller's program name when the routine ends, so that the
// caller's error messages say "<name>" and its PARSE SOURCE crashes, and a
// syntax error in the routine ends the caller. The session queue, which
// belongs to a thread's interpreter, travels with each call and back; the
// standard streams are the process's own and so are shared anyway. Regina's
// archive, which --static links, keeps one interpreter for all threads: there
// routines run nested, and Regina's faults above remain.

// The variable pool's and the queue's parts of the interface, before
// routines.h includes it.
#define INCL_RXSHV
#define INCL_RXQUEUE
#define INCL_RXFUNC
#include "routines.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "bindlet.h"
#include "record.h"
#include "rexx_text.h"

// What a routine has become at run time: expanded at its first call only,
// and its tokenized image, handed back by that call's RexxStart, given to
// every later call so that the routine is parsed once. Only one thread works
// at a time, the others wait for the call they made, so no lock guards this.
struct routine_state {
  char *text;  // null until the first call
  int32_t length;
  RXSTRING image;
};

const char routine_support[] = "routines";

static routine_state *states;

// Whether each thread has an interpreter of its own: Regina's shared library
// is built so (its version says "(MT)"), the archive that --static links is
// not, and there a routine runs nested in its caller's thread.
static bool threads_have_interpreters;

static unsigned char upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

int find_routine(const char *name, size_t namel) {
  for (int32_t i = 0; i < routine_count && routine_table[i].name != nullptr; ++i) {
    const char *candidate = routine_table[i].name;
    size_t k = 0;
    while (k < namel && candidate[k] != '\0' &&
           upper(static_cast<unsigned char>(name[k])) == static_cast<unsigned char>(candidate[k]))
      ++k;
    if (k == namel && candidate[k] == '\0') return static_cast<int>(i);
  }
  return -1;
}

// Expands routine i at its first call; false after the expansion's message.
static bool prepare_routine(int i) {
  routine_state *s = &states[i];
  if (s->text != nullptr) return true;
  routine_record *r = &routine_table[i];
  s->text = expand_record(r->progline, r->original_length, &r->compressed_length,
                          r->encrypted_length, r->encoded_length, &s->length);
  return s->text != nullptr;
}

// Sets the caller's RC to value, as the interpreter does when a routine from a
// file ends in an error.
static void set_caller_rc(long value) {
  char digits[24];
  int n = snprintf(digits, sizeof digits, "%ld", value);
  SHVBLOCK block;
  memset(&block, 0, sizeof block);
  MAKERXSTRING(block.shvname, const_cast<char *>("RC"), 2);
  MAKERXSTRING(block.shvvalue, digits, static_cast<ULONG>(n));
  block.shvnamelen = 2;
  block.shvvaluelen = static_cast<ULONG>(n);
  block.shvcode = RXSHV_SYSET;
  RexxVariablePool(&block);
}

// Takes every line of this thread's session queue, in order, into *lines
// (malloc'd, *count of them); the queue is left empty. Lines that cannot be
// held stay behind.
static void take_queue(RXSTRING **lines, ULONG *count) {
  *lines = nullptr;
  *count = 0;
  ULONG queued = 0;
  if (RexxQueryQueue(const_cast<char *>("SESSION"), &queued) != RXQUEUE_OK || queued == 0) return;
  *lines = static_cast<RXSTRING *>(malloc(queued * sizeof **lines));
  if (*lines == nullptr) return;
  for (ULONG k = 0; k < queued; ++k) {
    RXSTRING line;
    MAKERXSTRING(line, nullptr, 0);
    DATETIME when;
    if (RexxPullQueue(const_cast<char *>("SESSION"), &line, &when, RXQUEUE_NOWAIT) != RXQUEUE_OK)
      break;
    (*lines)[(*count)++] = line;
  }
}

// Queues the lines, in order, on this thread's session queue, and releases them.
static void give_queue(RXSTRING *lines, ULONG count) {
  for (ULONG k = 0; k < count; ++k) {
    RexxAddQueue(const_cast<char *>("SESSION"), &lines[k], RXQUEUE_FIFO);
    if (lines[k].strptr != nullptr) RexxFreeMemory(lines[k].strptr);
  }
  free(lines);
}

// One call of a routine, handed from the caller's thread to the worker of
// the next depth and back.
struct routine_job {
  int index;
  ULONG argc;  // the call's arguments, owned by the caller's interpreter
  PRXSTRING argv;
  RXSTRING *queue;  // the session queue's lines, travelling with the call
  ULONG queued;
  long status;
  RXSTRING result;
  bool done;  // set, with release order, by the worker when the call is over
};

// The thread that runs the calls made at one depth: the main program's calls
// run on the worker of depth 1, theirs on depth 2, and so on.
struct routine_worker {
  pthread_t thread;
  int depth;
  routine_job *job;  // the call to run; null at a post of work: the end
  sem_t work;        // posted once for each job, and once for the end
  sem_t done;        // posted once when each job is over
};

// Deeper than this, a call is refused: each depth holds a thread.
static const int max_depth = 1000;
static routine_worker *workers[max_depth + 1];
static int started_workers;
static thread_local int thread_depth;  // 0 on the main program's thread

// Whether the process may run on more than one CPU: only then can a waiting
// thread look for its signal while the other thread works.
static bool may_spin;

// A call is often over within microseconds, much sooner than a sleeping
// thread wakes: with more than one CPU, both sides look for a while before
// they sleep. Between looks the thread yields, so that the other one runs
// first when the two share a CPU after all; on one CPU it sleeps at once.
static bool spin_until_set(routine_job *const *slot, const bool *flag) {
  if (!may_spin) return false;
  timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (unsigned k = 1;; ++k) {
    if (slot != nullptr && __atomic_load_n(slot, __ATOMIC_ACQUIRE) != nullptr) return true;
    if (flag != nullptr && __atomic_load_n(flag, __ATOMIC_ACQUIRE)) return true;
    if (k % 128 == 0) {
      sched_yield();
      clock_gettime(CLOCK_MONOTONIC, &now);
      long elapsed = (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
      if (elapsed > 20000) return false;
    }
  }
}

// Runs the job's routine on this thread's interpreter.
static void run_job(routine_job *job) {
  routine_state *s = &states[job->index];
  give_queue(job->queue, job->queued);
  RXSTRING instore[2];
  MAKERXSTRING(instore[0], s->text, static_cast<ULONG>(s->length));
  instore[1] = s->image;
  MAKERXSTRING(job->result, nullptr, 0);
  short return_code = 0;
  job->status = static_cast<long>(
      RexxStart(static_cast<LONG>(job->argc), job->argv, routine_table[job->index].file_name,
                instore, command_environment, RXFUNCTION, nullptr, &return_code, &job->result));
  if (s->image.strptr == nullptr) {
    s->image = instore[1];
  } else if (instore[1].strptr != nullptr && instore[1].strptr != s->image.strptr) {
    RexxFreeMemory(instore[1].strptr);
  }
  if (threads_have_interpreters) take_queue(&job->queue, &job->queued);
}

static APIRET APIENTRY call_routine(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ queue,
                                    PRXSTRING result);

// Registers every routine's name with this thread's interpreter, whose
// registrations are its own. Returns the interpreter's code for the first
// that fails, else RXFUNC_OK.
static APIRET register_names() {
  for (int32_t i = 0; i < routine_count && routine_table[i].name != nullptr; ++i) {
    APIRET rc = RexxRegisterFunctionExe(routine_table[i].name,
                                        reinterpret_cast<RexxFunctionHandler *>(call_routine));
    if (rc != RXFUNC_OK && rc != RXFUNC_DEFINED) return rc;
  }
  return RXFUNC_OK;
}

// The signals that interrupt a program (the interpreter's HALT) or end it.
// Only the thread that runs the innermost call takes them, as the one
// interpreter of a program run from files would: a caller blocks them while
// it waits, a worker while it has no job. A worker runs its job with the
// signal mask the program started with.
static sigset_t interrupts;
static sigset_t program_mask;

static void *work(void *argument) {
  routine_worker *w = static_cast<routine_worker *>(argument);
  thread_depth = w->depth;
  pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
  // The routines' own calls need the names on this thread's interpreter too.
  bool registered = register_names() == RXFUNC_OK;
  for (;;) {
    // Each post of work is taken once; when the looking has seen the job,
    // the post is already there and the wait does not sleep.
    spin_until_set(&w->job, nullptr);
    while (sem_wait(&w->work) != 0) continue;
    routine_job *job = __atomic_exchange_n(&w->job, nullptr, __ATOMIC_ACQ_REL);
    if (job == nullptr) return nullptr;
    if (registered) {
      pthread_sigmask(SIG_SETMASK, &program_mask, nullptr);
      run_job(job);
      pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
    } else {
      fputs("Cannot register the program's routines\n", stderr);
      job->status = 1;
    }
    __atomic_store_n(&job->done, true, __ATOMIC_RELEASE);
    sem_post(&w->done);
  }
}

// The worker of the given depth, started at its first call; null after a
// message when there can be none.
static routine_worker *worker_at(int depth) {
  if (depth > max_depth) {
    fprintf(stderr, "Routine calls nested deeper than %d\n", max_depth);
    return nullptr;
  }
  if (workers[depth] != nullptr) return workers[depth];
  routine_worker *w = static_cast<routine_worker *>(calloc(1, sizeof *w));
  if (w == nullptr) {
    fputs("No memory for a routine call\n", stderr);
    return nullptr;
  }
  w->depth = depth;
  sem_init(&w->work, 0, 0);
  sem_init(&w->done, 0, 0);
  if (pthread_create(&w->thread, nullptr, work, w) != 0) {
    fputs("Cannot start a thread for a routine call\n", stderr);
    sem_destroy(&w->work);
    sem_destroy(&w->done);
    free(w);
    return nullptr;
  }
  workers[depth] = w;
  if (depth > started_workers) started_workers = depth;
  return w;
}

static bool interpreter_is_threaded() {
  char buffer[128];
  RXSTRING version;
  MAKERXSTRING(version, buffer, sizeof buffer - 1);
  ReginaVersion(&version);
  size_t n = version.strlength < sizeof buffer ? version.strlength : sizeof buffer - 1;
  buffer[n] = '\0';
  return strstr(buffer, "(MT)") != nullptr;
}

// Runs the job on the worker of the next depth and waits for its end; with
// an interpreter shared by all threads, runs it here.
static bool hand_over(routine_job *job) {
  if (!threads_have_interpreters) {
    run_job(job);
    return true;
  }
  routine_worker *w = worker_at(thread_depth + 1);
  if (w == nullptr) return false;
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, &interrupts, &mask);
  __atomic_store_n(&w->job, job, __ATOMIC_RELEASE);
  sem_post(&w->work);
  spin_until_set(nullptr, &job->done);
  while (sem_wait(&w->done) != 0) continue;
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  return true;
}

// Runs routine i with the arguments of a call; fills in *result, which
// stays empty (null) when the routine returns nothing. Returns false when the
// call fails, the caller's error 40.
static bool run_routine(int i, ULONG argc, PRXSTRING argv, PRXSTRING result) {
  if (!prepare_routine(i)) return false;
  routine_state *s = &states[i];
  // The interpreter crashes on an in-memory program without a clause; from a
  // file such a routine returns nothing.
  if (!program_has_clause(s->text, static_cast<size_t>(s->length))) return true;

  routine_job job;
  memset(&job, 0, sizeof job);
  job.index = i;
  job.argc = argc;
  job.argv = argv;
  if (threads_have_interpreters) take_queue(&job.queue, &job.queued);
  if (!hand_over(&job)) {
    give_queue(job.queue, job.queued);
    return false;
  }
  give_queue(job.queue, job.queued);

  if (job.status < 0) {
    // The interpreter has printed the routine's error. From a file the routine
    // would end as a failed command does: RC in the caller, the trace line,
    // and no result.
    if (job.result.strptr != nullptr) RexxFreeMemory(job.result.strptr);
    set_caller_rc(-job.status);
    fprintf(stderr, "       +++ RC=%ld +++\n", -job.status);
    return true;
  }
  if (job.status > 0) {
    // The interpreter refused the call itself, as for too many arguments.
    if (job.result.strptr != nullptr) RexxFreeMemory(job.result.strptr);
    return false;
  }
  // No result string: the routine returned nothing, which is the caller's
  // error 44 for a function and a dropped RESULT for a CALL.
  *result = job.result;
  return true;
}

static APIRET APIENTRY call_routine(PCSZ name, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
  int i = find_routine(name, strlen(name));
  if (i < 0) return 40;
  RXSTRING value;
  MAKERXSTRING(value, nullptr, 0);
  if (!run_routine(i, argc, argv, &value)) return 40;
  *result = value;
  return 0;
}

bool register_routines() {
  if (routine_count <= 0) return true;
  states = static_cast<routine_state *>(calloc(static_cast<size_t>(routine_count), sizeof *states));
  if (states == nullptr) {
    fputs("No memory for the program's routines\n", stderr);
    return false;
  }
  threads_have_interpreters = interpreter_is_threaded();
  sigemptyset(&interrupts);
  static const int stops[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};
  for (int sig : stops) sigaddset(&interrupts, sig);
  pthread_sigmask(SIG_SETMASK, nullptr, &program_mask);
  cpu_set_t cpus;
  may_spin = sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
  APIRET rc = register_names();
  if (rc != RXFUNC_OK) {
    fprintf(stderr, "Cannot register the program's routines (%lu)\n",
            static_cast<unsigned long>(rc));
    free(states);
    states = nullptr;
    return false;
  }
  return true;
}

void release_routines() {
  if (states == nullptr) return;
  // The workers wait for a job: they end, and their interpreters with them.
  for (int depth = 1; depth <= started_workers; ++depth) {
    routine_worker *w = workers[depth];
    if (w == nullptr) continue;
    sem_post(&w->work);
    pthread_join(w->thread, nullptr);
    sem_destroy(&w->work);
    sem_destroy(&w->done);
    free(w);
    workers[depth] = nullptr;
  }
  started_workers = 0;
  for (int32_t i = 0; i < routine_count; ++i) {
    free(states[i].text);
    if (states[i].image.strptr != nullptr) RexxFreeMemory(states[i].image.strptr);
  }
  free(states);
  states = nullptr;
  for (int32_t i = 0; i < routine_count && routine_table[i].name != nullptr; ++i) {
    RexxDeregisterFunction(routine_table[i].name);
  }
}

bool disclose_routines(FILE *out, const char *banner_first, const char *banner_last) {
  for (int32_t i = 0; i < routine_count && routine_table[i].name != nullptr; ++i) {
    routine_record *r = &routine_table[i];
    int32_t length = 0;
    char *text = expand_record(r->progline, r->original_length, &r->compressed_length,
                               r->encrypted_length, r->encoded_length, &length);
    if (text == nullptr) return false;
    fputs(r->file_name, out);
    fputc('\n', out);
    fputs(banner_first, out);
    fwrite(text, 1, static_cast<size_t>(length), out);
    fputs(banner_last, out);
    free(text);
  }
  return true;
}
