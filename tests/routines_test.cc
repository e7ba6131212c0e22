// End to end: programs of several files. Each case runs twice: the interpreter
// runs the main program with its routines in a folder named by REGINA_MACROS
// (upper-case file names, as it needs them), and the executable packed from
// the same files runs with those files deleted. The two runs must agree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "packing.h"
#include "process.h"

extern char **environ;

namespace {

const std::string bindlet = BINDLET_COMMAND;

const std::string banner_first = "--------------- Original program follows ---------------\n";
const std::string banner_last = "--------------- End of Original program ----------------\n";

struct routine_file {
  std::string file_name;  // as packed: any case, any extension
  std::string text;
};

// The routine's name as the interpreter looks for it: the file name less its
// extension, in upper case.
std::string upper_name(const std::string &file_name) {
  std::string name = file_name.substr(0, file_name.rfind('.'));
  for (char &c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return name;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos;
       at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The lines of text without the traceback lines ("    12 +++ clause"): the
// interpreter indents a routine's clauses by its depth and shows the caller's
// clause too, which a routine run from memory cannot show (see the README).
std::string without_traceback(const std::string &text) {
  std::string out;
  for (const std::string &line : lines_of(text)) {
    size_t i = line.find_first_not_of(' ');
    size_t digits = i == std::string::npos ? i : line.find_first_not_of("0123456789", i);
    bool traceback =
        digits != std::string::npos && digits > i && line.compare(digits, 5, " +++ ") == 0;
    if (!traceback) out += line + "\n";
  }
  return out;
}

// Where Regina's messages name the line of an error in another file than
// the one running, its error 64 for a routine that cannot be parsed names the
// caller's line, and its error 44 after a routine that failed names the line
// of the routine's error: the packed run names no line in the first case and
// the caller's in the second. Those line numbers are left out.
std::string without_foreign_lines(const std::string &text) {
  std::string out;
  for (std::string line : lines_of(text)) {
    if (line.compare(0, 16, "Error 44 running") == 0 ||
        line.compare(0, 16, "Error 64 running") == 0) {
      size_t at = line.find("\", line ");
      size_t colon = line.find(':', at);
      if (at != std::string::npos && colon != std::string::npos) line.erase(at + 1, colon - at - 1);
    }
    out += line + "\n";
  }
  return out;
}

struct run_pair {
  process_result regina, packed;
};

// Writes the files, runs the interpreter on them, packs them, deletes them,
// and runs the executable.
run_pair run_both(const temp_dir &dir, const std::string &main_text,
                  const std::vector<routine_file> &routines,
                  const std::vector<std::string> &args = {}, const std::string &input = "",
                  const std::vector<std::string> &options = {}) {
  std::string src = dir / "src", macros = dir / "macros", empty = dir / "empty";
  mkdir(src.c_str(), 0755);
  mkdir(macros.c_str(), 0755);
  mkdir(empty.c_str(), 0755);
  write_file(src + "/main.rexx", main_text);
  std::vector<std::string> build = {bindlet, "build", src + "/main.rexx"};
  for (const routine_file &r : routines) {
    write_file(src + "/" + r.file_name, r.text);
    write_file(macros + "/" + upper_name(r.file_name) + ".rexx", r.text);
    build.push_back(src + "/" + r.file_name);
  }
  std::string exe = dir / "app";
  build.insert(build.end(), {"-o", exe, "--no-key"});
  build.insert(build.end(), options.begin(), options.end());

  run_pair p;
  process_options o;
  o.input = input;
  o.cwd = empty;
  o.env = {"REGINA_MACROS=" + macros};
  std::vector<std::string> argv = {"regina", "-a", src + "/main.rexx"};
  argv.insert(argv.end(), args.begin(), args.end());
  p.regina = run_process(argv, o);

  process_result b = run_process(build);
  EXPECT_EQ(b.status, 0) << b.err;
  for (const routine_file &r : routines) {
    unlink((src + "/" + r.file_name).c_str());
    unlink((macros + "/" + upper_name(r.file_name) + ".rexx").c_str());
  }
  unlink((src + "/main.rexx").c_str());
  o.env = {"REGINA_MACROS=" + empty};
  argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  p.packed = run_process(argv, o);

  // File names aside: each run names its own files.
  auto rename = [&](process_result *r, bool packed) {
    std::map<std::string, std::string> names = {{packed ? exe : src + "/main.rexx", "<main>"}};
    for (const routine_file &f : routines) {
      std::string name = upper_name(f.file_name);
      names[packed ? f.file_name : macros + "/" + name + ".rexx"] = "<" + name + ">";
    }
    // Longest first, so that no name is replaced inside a longer one.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      r->out = replace_all(r->out, it->first, it->second);
      r->err = replace_all(r->err, it->first, it->second);
    }
  };
  rename(&p.regina, false);
  rename(&p.packed, true);
  return p;
}

// The two runs agree: output exactly, messages but for their traceback lines
// and the line numbers above, and status. When
// the main program ends in error N, the interpreter exits with 256 - N, and
// the launcher, as for every program, says so and exits with 1.
void expect_same(const run_pair &p, const std::string &what) {
  EXPECT_EQ(p.packed.signal, 0) << what;
  EXPECT_EQ(p.packed.out, p.regina.out) << what;
  std::string packed_err = without_foreign_lines(without_traceback(p.packed.err));
  std::string regina_err = without_foreign_lines(without_traceback(p.regina.err));
  const std::string failure = "Error from Rexx interpreter: -";
  size_t at = packed_err.rfind(failure);
  if (at != std::string::npos && packed_err.back() == '\n' &&
      packed_err.find('\n', at) == packed_err.size() - 1) {
    int error = std::stoi(packed_err.substr(at + failure.size()));
    packed_err.erase(at);
    EXPECT_EQ(p.packed.status, 1) << what;
    EXPECT_EQ(p.regina.status, 256 - error) << what;
  } else {
    EXPECT_EQ(p.packed.status, p.regina.status) << what;
  }
  EXPECT_EQ(packed_err, regina_err) << what;
}

const routine_file show_args = {"showArgs.rexx",
                                "say 'count' arg()\n"
                                "do i = 1 to arg()\n"
                                "  say i arg(i, 'e') arg(i, 'o') '[' || arg(i) || ']'\n"
                                "end\n"
                                "return arg()\n"};

TEST(Routines, BehaveAsTheInterpreterRunningTheSameFiles) {
  struct {
    const char *what;
    std::string main;
    std::vector<routine_file> routines;
    std::vector<std::string> args = {};
    std::string input = "";
    std::vector<std::string> options = {};
  } cases[] = {
      {"arguments: several, omitted, empty",
       "call showargs 1, 'two  words'\ncall showargs\ncall showargs , 'b', , ''\n"
       "say showargs('', , 3) showArgs()\n",
       {show_args}},
      {"RESULT after CALL and the value of a function",
       "call twice 21\nsay 'result' result\nsay 'value' twice(4) + 1\n",
       {{"twice.rexx", "return arg(1) * 2\n"}}},
      {"a routine that returns nothing, by CALL: RESULT dropped",
       "result = 'old'\ncall nothing\nsay symbol('RESULT') 'after'\n",
       {{"Nothing.rexx", "say 'nothing runs'\nreturn\n"}}},
      {"a routine that returns nothing, as a function: the caller's error 44",
       "say 'before'\nx = nothing()\nsay 'not reached'\n",
       {{"Nothing.rexx", "say 'nothing runs'\nreturn\n"}}},
      {"an empty routine file", "call empty\nsay 'after' symbol('RESULT')\n", {{"empty.rexx", ""}}},
      {"EXIT inside a routine ends the routine; its value is the result",
       "call leave 5\nsay 'result' result\nsay leave(7)\nsay 'main goes on'\n",
       {{"leave.rexx", "call inner\nsay 'not reached'\ninner: exit 'left with' arg(1)\n"}}},
      {"a runtime error inside a CALLed routine: its message, RC, the caller goes on",
       "call bad\nsay 'after' rc symbol('RESULT')\n",
       {{"bad.rexx", "say 'bad starts'\nx = 'a' + 1\nreturn x\n"}}},
      {"a runtime error inside a function: its message, then the caller's error 44",
       "say 'before'\ny = bad()\nsay 'not reached'\n",
       {{"bad.rexx", "say 'bad starts'\nx = 'a' + 1\nreturn x\n"}}},
      {"the main program's own error after routines ran",
       "say twice(2)\nsay 1 / 0\n",
       {{"twice.rexx", "return arg(1) * 2\n"}}},
      {"recursion",
       "say fact(10) fact(0)\n",
       {{"fact.rexx", "n = arg(1)\nif n <= 1 then return 1\nreturn n * fact(n - 1)\n"}}},
      {"routines calling routines, and internal routines of the same names",
       "say outer(3)\ncall outer 4\nsay result\n",
       {{"outer.rexx", "return '(' || inner(arg(1)) || ')'\n"},
        {"inner.rexx", "return helper(arg(1)) + 1\nhelper: return arg(1) * 10\n"}}},
      {"variables are not shared",
       "x = 'main x'\ncall peek\nsay x y\n",
       {{"peek.rexx", "say 'peek sees' x\nx = 'peek x'\ny = 'peek y'\nreturn\n"}}},
      // By CALL too, the packed routine says FUNCTION (see the README).
      {"PARSE SOURCE inside a routine called as a function",
       "y = where()\nsay y\n",
       {{"where.rexx", "parse source system how name\nsay system how name\nreturn how\n"}}},
      {"PARSE SOURCE in the caller after a routine has run",
       "call where\nparse source system how name\nsay system how name\nsay 1 / 0\n",
       {{"where.rexx", "parse source . how .\nreturn how\n"}}},
      // bindlet refuses such a routine unless told not to check.
      {"a syntax error inside a routine: its message, RC, the caller goes on",
       "call broken\nsay 'after' rc\nx = broken()\n",
       {{"broken.rexx", "say 'never'\nif then\nreturn 1\n"}},
       {},
       "",
       {"--no-check"}},
      {"the queue and the standard streams are shared",
       "queue 'from main'\ncall stack 'from routine'\ndo queued(); parse pull line; say line; "
       "end\nsay 'main read' linein()\n",
       {{"stack.rexx",
         "queue arg(1)\nsay 'routine read' linein()\ncall lineout 'stderr', 'to standard error'\n"
         "return\n"}},
       {},
       "first line\nsecond line\n"},
      {"a routine that calls a built-in function and a label of its own",
       "say trimmed('  a  ')\n",
       {{"trimmed.rexx", "return '[' || strip(arg(1)) || ']' || tail()\ntail: return '!'\n"}}},
      {"the main program's arguments are its own",
       "say arg() arg(1)\ncall showargs arg(2)\n",
       {show_args},
       {"first", "second"}},
  };
  for (const auto &c : cases) {
    temp_dir dir;
    run_pair p = run_both(dir, c.main, c.routines, c.args, c.input, c.options);
    expect_same(p, c.what);
  }
}

// Each depth of nested calls has a thread and an interpreter of its own: a
// thousand of them are there, one more is refused with a message.
TEST(Routines, CallsNestAThousandDeep) {
  const routine_file depth = {"depth.rexx",
                              "parse arg n\nif n <= 1 then return 1\nreturn n + depth(n - 1)\n"};
  temp_dir dir;
  run_pair p = run_both(dir, "say depth(arg(1))\n", {depth}, {"1000"});
  expect_same(p, "1000 deep");
  EXPECT_EQ(p.packed.out, "500500\n");
  process_result r = run_process({dir / "app", "1001"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.compare(0, 38, "Routine calls nested deeper than 1000\n"), 0)
      << r.err.substr(0, 200);
}

TEST(Routines, CalledByAnyCaseAndByQuotedName) {
  temp_dir dir;
  write_file(dir / "main.rexx",
             "call isprime 7; a = result\nsay a isPrime(8) ISPRIME(11) 'isprime'(9) "
             "\"IsPrime\"(13)\n");
  mkdir((dir / "lib").c_str(), 0755);
  write_file(dir / "lib/isPrime.rexx",
             "n = arg(1)\ndo i = 2 while i * i <= n\n  if n // i = 0 then return 0\nend\n"
             "return 1\n");
  process_result b = run_process({bindlet, "build", dir / "main.rexx", dir / "lib/isPrime.rexx",
                                  "-o", dir / "app", "--no-key"});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.err, "");
  unlink((dir / "lib/isPrime.rexx").c_str());
  process_result r = run_process({dir / "app"});
  EXPECT_EQ(r.out, "1 0 1 0 1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Routines, ABundledRoutineWinsOverFilesOfTheSameName) {
  temp_dir dir;
  mkdir((dir / "macros").c_str(), 0755);
  mkdir((dir / "bin").c_str(), 0755);
  write_file(dir / "macros/GREET.rexx", "return 'the file on REGINA_MACROS'\n");
  write_file(dir / "bin/GREET", "#!/bin/sh\necho the command on PATH\n");
  chmod((dir / "bin/GREET").c_str(), 0755);
  write_file(dir / "bin/greet", "#!/bin/sh\necho the command on PATH\n");
  chmod((dir / "bin/greet").c_str(), 0755);
  write_file(dir / "greet.rexx", "return 'the bundled routine'\n");
  std::string exe = pack_program(bindlet, dir, "say greet()\ncall greet\nsay result\n", "main",
                                 {dir / "greet.rexx", "--no-key"});
  process_options o;
  o.cwd = dir / "bin";
  o.env = {"REGINA_MACROS=" + dir / "macros",
           "PATH=" + dir / "bin:" + (getenv("PATH") ? getenv("PATH") : "")};
  process_result r = run_process({exe}, o);
  EXPECT_EQ(r.out, "the bundled routine\nthe bundled routine\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Routines, TwoHundredRoutines) {
  temp_dir dir;
  mkdir((dir / "lib").c_str(), 0755);
  std::vector<std::string> options;
  std::string main = "total = 0\n";
  long expected = 0;
  for (int i = 0; i < 200; ++i) {
    std::string name = "r" + std::to_string(i);
    // Each but every tenth calls the next: chains of ten.
    std::string body = i % 10 != 9
                           ? "return " + std::to_string(i) + " + r" + std::to_string(i + 1) + "()\n"
                           : "return " + std::to_string(i) + "\n";
    write_file(dir / "lib/" + name + ".rexx", body);
    options.push_back(dir / "lib/" + name + ".rexx");
    main += "total = total + " + name + "()\n";
    // r(i) is i + (i + 1) + ... up to the end of its chain.
    for (int k = i;; ++k) {
      expected += k;
      if (k % 10 == 9) break;
    }
  }
  main += "say total\n";
  options.push_back("--no-key");
  std::string exe = pack_program(bindlet, dir, main, "main", options);
  process_result r = run_process({exe});
  EXPECT_EQ(r.out, std::to_string(expected) + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Routines, DisclosureShowsEachRoutineAfterTheProgram) {
  temp_dir dir;
  write_file(dir / "key", "open sesame\n");
  write_file(dir / "b.rexx", "return 'b'\n");
  write_file(dir / "A.cmd", "return 'a'\n");
  const std::string main = "say b() a()\n";
  std::string exe = pack_program(bindlet, dir, main, "main",
                                 {dir / "b.rexx", dir / "A.cmd", "--key-file", dir / "key"});
  process_result r = run_process({exe, "--key=open sesame"});
  EXPECT_EQ(r.out, banner_first + main + banner_last + "b.rexx\n" + banner_first + "return 'b'\n" +
                       banner_last + "A.cmd\n" + banner_first + "return 'a'\n" + banner_last);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(run_process({exe}).out, "b a\n");
}

TEST(Routines, WarnsOfCallsThatNothingInTheExecutableAnswers) {
  temp_dir dir;
  write_file(dir / "util.rexx", "return helper(arg(1))\n");
  process_result r = run_process(
      {bindlet, "build", dir / "main.rexx", dir / "util.rexx", "-o", dir / "app", "--no-key"},
      process_options());
  // main.rexx is not there yet: the routine is read after the program.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bindlet: error: cannot read the program '" + dir / "main.rexx" +
                       "': No such file or directory\n");
  write_file(dir / "main.rexx",
             "say util(1) length('x')\ncall helper 2\ncall missing\nexit\nlocal: return\n");
  r = run_process({bindlet, "build", dir / "main.rexx", dir / "util.rexx", dir / "nothere.rexx",
                   "-o", dir / "app", "--no-key"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bindlet: error: cannot read the routine '" + dir / "nothere.rexx" +
                       "': No such file or directory\n");
  EXPECT_FALSE(file_exists(dir / "app"));
  r = run_process(
      {bindlet, "build", dir / "main.rexx", dir / "util.rexx", "-o", dir / "app", "--no-key"});
  EXPECT_EQ(r.status, 0);
  const std::string tail =
      ", which is not in the executable: at run time the interpreter looks for it on "
      "REGINA_MACROS and PATH\n";
  EXPECT_EQ(r.err, "bindlet: warning: '" + dir / "main.rexx" + "' line 2 calls HELPER" + tail +
                       "bindlet: warning: '" + dir / "main.rexx" + "' line 3 calls MISSING" + tail);
  EXPECT_TRUE(file_exists(dir / "app"));
}

TEST(Routines, StandaloneExecutablesRunThemAndEveryFileIsScanned) {
  temp_dir dir;
  write_file(dir / "main.rexx", "say twice(21)\ncall loader\n");
  write_file(dir / "twice.rexx", "return arg(1) * 2\n");
  write_file(dir / "loader.rexx", "call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'\n");
  mkdir((dir / "folder.rexx").c_str(), 0755);
  process_result r = run_process(
      {bindlet, "build", dir / "main.rexx", dir / "folder.rexx", "-o", dir / "app", "--no-key"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bindlet: error: cannot read the routine '" + dir / "folder.rexx" +
                       "': is a directory\n");
  EXPECT_FALSE(file_exists(dir / "app"));
  r = run_process({bindlet, "build", dir / "main.rexx", dir / "twice.rexx", dir / "loader.rexx",
                   "-o", dir / "app", "--no-key", "--static"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "bindlet: warning: the routine '" + dir / "loader.rexx" +
                       "' calls RxFuncAdd, but an executable built with --static cannot load "
                       "external function packages\n");
  r = run_process({dir / "app"});
  EXPECT_EQ(r.out, "42\n");
  EXPECT_EQ(r.status, 0);
}

// Runs argv with extra environment entries, waits until it has written its
// first line, interrupts it with SIGINT, and returns all it wrote and its status.
process_result interrupt_after_first_line(const std::vector<std::string> &argv,
                                          const std::vector<std::string> &env) {
  process_result r;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  std::vector<std::string> environment = merged_environment(env);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char *> args, envp;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : environment) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  char c;
  while (r.out.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) r.out += c;
  // The routine is running its endless loop by now, or about to.
  usleep(200000);
  kill(pid, SIGINT);
  ssize_t n;
  char buffer[4096];
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) r.out.append(buffer, n);
  while ((n = read(err[0], buffer, sizeof buffer)) > 0) r.err.append(buffer, n);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return r;
}

TEST(Routines, AnInterruptHaltsTheRoutineThatRuns) {
  temp_dir dir;
  mkdir((dir / "macros").c_str(), 0755);
  // One line, so that the interrupt names the same line in both runs.
  const std::string spin = "do forever; nop; end\n";
  write_file(dir / "macros/SPIN.rexx", spin);
  write_file(dir / "spin.rexx", spin);
  const std::string main = "say 'start'\ncall spin\nsay 'after' rc\n";
  std::string exe = pack_program(bindlet, dir, main, "main", {dir / "spin.rexx", "--no-key"});
  process_result regina = interrupt_after_first_line({"regina", "-a", dir / "main.rexx"},
                                                     {"REGINA_MACROS=" + dir / "macros"});
  process_result packed = interrupt_after_first_line({exe}, {});
  // The routine ends with the interpreter's error 4, the caller goes on.
  EXPECT_EQ(regina.out, "start\nafter 4\n");
  EXPECT_EQ(packed.out, regina.out);
  EXPECT_EQ(packed.status, regina.status);
  EXPECT_EQ(
      without_traceback(replace_all(packed.err, "\"spin.rexx\"", "\"SPIN\"")),
      without_traceback(replace_all(regina.err, "\"" + dir / "macros/SPIN.rexx\"", "\"SPIN\"")));
}

TEST(Routines, NamesThatNoRoutineHasAreLeftToTheInterpretersSearch) {
  temp_dir dir;
  mkdir((dir / "macros").c_str(), 0755);
  mkdir((dir / "empty").c_str(), 0755);
  write_file(dir / "macros/HELPER.rexx", "return 'helper from REGINA_MACROS' arg(1)\n");
  write_file(dir / "macros/TWICE.rexx", "return arg(1) * 2\n");
  write_file(dir / "twice.rexx", "return arg(1) * 2\n");
  const std::string main =
      "say twice(2) helper(3)\ncall helper 4\nsay result\nx = nosuchcommand(5)\n"
      "say 'after' rc '[' || x || ']'\n";
  process_result b = run_process(
      {bindlet, "build", dir / "main.rexx", dir / "twice.rexx", "-o", dir / "app", "--no-key"});
  ASSERT_EQ(b.status, 1);  // main.rexx is not there yet
  write_file(dir / "main.rexx", main);
  b = run_process(
      {bindlet, "build", dir / "main.rexx", dir / "twice.rexx", "-o", dir / "app", "--no-key"});
  ASSERT_EQ(b.status, 0) << b.err;
  process_options o;
  o.cwd = dir / "empty";
  o.env = {"REGINA_MACROS=" + dir / "macros"};
  process_result regina = run_process({"regina", "-a", dir / "main.rexx"}, o);
  process_result packed = run_process({dir / "app"}, o);
  EXPECT_EQ(regina.out,
            "4 helper from REGINA_MACROS 3\nhelper from REGINA_MACROS 4\nafter 127 []\n");
  EXPECT_EQ(packed.out, regina.out);
  EXPECT_EQ(packed.err, regina.err);
  EXPECT_EQ(packed.status, regina.status);
  // By CALL or as a function, the routine says FUNCTION in PARSE SOURCE.
  write_file(dir / "where.rexx", "parse source . how name\nreturn how name\n");
  std::string exe = pack_program(bindlet, dir, "call where\nsay result\nsay where()\n", "calls",
                                 {dir / "where.rexx", "--no-key"});
  EXPECT_EQ(run_process({exe}).out, "FUNCTION where.rexx\nFUNCTION where.rexx\n");
}

}  // namespace

// The README's program of several files: examples/sorter.rexx and the
// routines in examples/lib, packed, run as the interpreter runs the files.
TEST(Routines, TheExampleProgramOfSeveralFiles) {
  const std::string examples = EXAMPLES_DIR;
  const std::string main_text = read_file(examples + "/sorter.rexx");
  const std::vector<routine_file> routines = {
      {"sortlist.rexx", read_file(examples + "/lib/sortlist.rexx")},
      {"isPrime.rexx", read_file(examples + "/lib/isPrime.rexx")}};
  const std::vector<std::string> cases[] = {
      {"12", "7", "-3", "1", "2", "9", "13", "0"}, {}, {"4", "x"}};
  for (const std::vector<std::string> &args : cases) {
    temp_dir dir;
    run_pair p = run_both(dir, main_text, routines, args);
    expect_same(p, args.empty() ? "no arguments" : args[0]);
    if (args.size() == 8) {
      EXPECT_EQ(p.packed.out, "-3\n0\n1\n2 prime\n7 prime\n9\n12\n13 prime\n");
    }
  }
}
