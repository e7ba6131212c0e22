// End to end: programs of several files. Each case runs twice: the interpreter
// runs the main program with its routines in a folder named by REGINA_MACROS
// (upper-case file names, as it needs them), and the executable packed from
// the same files runs with those files deleted. The two runs must agree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "packing.h"
#include "process.h"

// Checks that packed programs of several files act like the interpreter on the same files.
// run_both gathers a pair of runs from one set of sources, turning the paths each run prints into
// common tokens, and expect_same compares the pair. The interpreter has to run before the sources
// are deleted and the executable after, or the second run would prove nothing about bundling.
// Tests that need a signal, a resource limit, a long path or bindlet's exact messages start the
// processes themselves and compare with literal texts. Each run of a case has a fresh temp_dir, so
// tests share just constant fixtures and helpers.
extern char **environ;

namespace {

// One source text that run_both writes to several places. The name serves three ends: it is the
// file given to bindlet, it yields the upper-case name for the interpreter's folder, and it yields
// the token that stands for the routine in compared output.
struct routine_file {
  std::string file_name;  // as packed: any case, any extension
  std::string text;
};

// The routine's name as the interpreter looks for it: the file name less its
// extension, in upper case.
std::string upper_name(const std::string &file_name) {
  // Only the last dot counts, so "showArgs.rexx" becomes "showArgs" and then "SHOWARGS". Without a
  // dot rfind returns npos, and substr(0, npos) keeps the whole name.
  std::string name = file_name.substr(0, file_name.rfind('.'));
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a plain char above 127 can be.
  for (char &c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return name;
}

// The file that the interpreter's search opens for a bundled routine, in the
// folder named after the executable: its name with the file's extension
// when the search tries that one.
std::string served_file(const std::string &exe, const std::string &file_name) {
  // A name without a dot gets an empty extension, which is not in the list below, so nothing is
  // appended to the upper-case name.
  size_t dot = file_name.rfind('.');
  std::string extension = dot == std::string::npos ? "" : file_name.substr(dot + 1);
  // The comparison respects case: "twice.rexx" is served as exe/TWICE.rexx, while "twice.REXX" or
  // "twice.txt" would give exe/TWICE. run_both relies on this to predict the path that the
  // executable prints in messages and in PARSE SOURCE.
  bool searched =
      extension == "rexx" || extension == "rex" || extension == "cmd" || extension == "rx";
  return exe + "/" + upper_name(file_name) + (searched ? "." + extension : "");
}

// The same program run both ways: regina is the reference and packed is what is judged. Once
// run_both returns, paths in out and err are tokens such as <main> and <TWICE>, not real paths.
struct run_pair {
  process_result regina, packed;
};

// Writes the files, runs the interpreter on them, packs them, deletes them,
// and runs the executable.
run_pair run_both(const temp_dir &dir, const std::string &main_text,
                  const std::vector<routine_file> &routines,
                  const std::vector<std::string> &args = {}, const std::string &input = "",
                  const std::vector<std::string> &options = {}) {
  // The empty folder is the working directory of both runs and later the executable's
  // REGINA_MACROS, so neither lookup can come upon a source file. A file that a program creates
  // there in the first run is still there in the second, which is why the case with lines.txt
  // removes it first.
  std::string src = dir / "src", macros = dir / "macros", empty = dir / "empty";
  mkdir(src.c_str(), 0755);
  mkdir(macros.c_str(), 0755);
  mkdir(empty.c_str(), 0755);
  write_file(src + "/main.rexx", main_text);
  std::vector<std::string> build = {bindlet, "build", src + "/main.rexx"};
  // Each routine is written once for bindlet and under two names for the interpreter. The build
  // command takes the routines in the order of the vector.
  for (const routine_file &r : routines) {
    write_file(src + "/" + r.file_name, r.text);
    // The file under its own name, and under the name an unquoted call looks for.
    write_file(macros + "/" + upper_name(r.file_name) + ".rexx", r.text);
    // A quoted call looks for the name as written, so the file's own spelling must exist as well.
    // For a name like LEFT.rexx both writes hit the same file with the same text, which does no
    // harm.
    write_file(macros + "/" + r.file_name, r.text);
    build.push_back(src + "/" + r.file_name);
  }
  std::string exe = dir / "app";
  build.insert(build.end(), {"-o", exe, "--no-key"});
  build.insert(build.end(), options.begin(), options.end());

  run_pair p;
  // Both runs use this one set of options, so input and working directory are the same; only the
  // environment is changed between them.
  process_options o;
  o.input = input;
  o.cwd = empty;
  o.env = {"REGINA_MACROS=" + macros};
  // The reference interpreter is chosen from the build options, so a case built with --static may
  // be compared with a different one than the default build.
  std::vector<std::string> argv = {interpreter_for(options), "-a", src + "/main.rexx"};
  argv.insert(argv.end(), args.begin(), args.end());
  p.regina = run_process(argv, o);

  // EXPECT is used because gtest's ASSERT macros return without a value, which does not compile in
  // a function that returns a run_pair.
  process_result b = run_process(build);
  EXPECT_EQ(b.status, 0) << b.err;
  // Deleting the sources is what gives the second run its meaning: a routine that was not bundled
  // can no longer be found in either folder. When two names are one file, the second unlink fails,
  // and its result is ignored.
  for (const routine_file &r : routines) {
    unlink((src + "/" + r.file_name).c_str());
    unlink((macros + "/" + upper_name(r.file_name) + ".rexx").c_str());
    unlink((macros + "/" + r.file_name).c_str());
  }
  unlink((src + "/main.rexx").c_str());
  // The variable stays set but names a folder without files. A program that prints it then differs
  // between the runs only in the folder's path, which becomes <macros> in both.
  o.env = {"REGINA_MACROS=" + empty};
  argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  p.packed = run_process(argv, o);

  // File names aside: each run names its own files, and its own folder of
  // routines.
  auto rename = [&](process_result *r, bool packed) {
    // Maps each path that a run may print to a token shared by the two runs. For twice.rexx the
    // interpreter prints macros/TWICE.rexx and the executable prints app/TWICE.rexx, and both
    // become <TWICE>.
    std::map<std::string, std::string> names = {{packed ? exe : src + "/main.rexx", "<main>"},
                                                {packed ? empty : macros, "<macros>"}};
    for (const routine_file &f : routines) {
      std::string token = "<" + upper_name(f.file_name) + ">";
      names[packed ? served_file(exe, f.file_name)
                   : macros + "/" + upper_name(f.file_name) + ".rexx"] = token;
      // The path with the file's own spelling, as a quoted call may have it. If it equals the key
      // set just before, the same token is stored again.
      names[(packed ? exe : macros) + "/" + f.file_name] = token;
    }
    // Longest first, so that no name is replaced inside a longer one.
    std::vector<std::pair<std::string, std::string>> order(names.begin(), names.end());
    // The executable's path is the start of its routines' paths. Replaced first, it would turn
    // app/TWICE.rexx into <main>/TWICE.rexx, which no longer matches the routine's own key, and
    // the runs would seem to differ.
    std::sort(order.begin(), order.end(),
              [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    for (const auto &name : order) {
      r->out = replace_all(r->out, name.first, name.second);
      r->err = replace_all(r->err, name.first, name.second);
    }
  };
  rename(&p.regina, false);
  rename(&p.packed, true);
  return p;
}

// The two runs agree: output and messages exactly, and status. When the
// main program ends in error N, the interpreter exits with 256 - N, and so
// does the launcher, after its line that names the error.
void expect_same(const run_pair &p, const std::string &what) {
  // A crash is checked by itself because the comparisons below look at output and exit status,
  // which do not name a signal.
  EXPECT_EQ(p.packed.signal, 0) << what;
  EXPECT_EQ(p.packed.out, p.regina.out) << what;
  // A copy, since the launcher's last line is cut from it before the comparison and the pair is
  // const.
  std::string packed_err = p.packed.err;
  const std::string failure = "Error from Rexx interpreter: -";
  // The last occurrence is taken, and the condition below accepts it only if the first newline
  // after it is also the final character. A program that prints such text earlier in its output
  // therefore keeps it. back() is reached only when something was found, so the string is not
  // empty there.
  size_t at = packed_err.rfind(failure);
  if (at != std::string::npos && packed_err.back() == '\n' &&
      packed_err.find('\n', at) == packed_err.size() - 1) {
    // The minus sign belongs to the searched text, so the number read here is positive and reading
    // stops at the first character that is not a digit. Error 44, for example, asks for an
    // interpreter status of 256 - 44 = 212.
    int error = std::stoi(packed_err.substr(at + failure.size()));
    packed_err.erase(at);
    EXPECT_EQ(p.regina.status, 256 - error) << what;
  }
  // With the check above this ties all three together: when the launcher named an error, its own
  // status must be 256 less that error too.
  EXPECT_EQ(p.packed.status, p.regina.status) << what;
  EXPECT_EQ(packed_err, p.regina.err) << what;
}

// Tells an omitted argument from an empty one: both print as [], but arg(i, 'e') gives 1 for the
// empty one and 0 for the omitted one, and arg(i, 'o') the reverse. It returns the argument count,
// so that RESULT and function values can be checked as well.
const routine_file show_args = {"showArgs.rexx",
                                "say 'count' arg()\n"
                                "do i = 1 to arg()\n"
                                "  say i arg(i, 'e') arg(i, 'o') '[' || arg(i) || ']'\n"
                                "end\n"
                                "return arg()\n"};

// Reads one line and returns without closing the stream. Called in a loop it moves on through the
// file only if the read position outlives each call.
const routine_file nextline = {"nextline.rexx", "return linein(arg(1))\n"};

// "1, 2, ..., 40": more arguments than a program's own call can take.
std::string numbers_to(int n) {
  // Gives "1, 2, 3" for 3 and an empty string for anything below 1; the separator goes before each
  // number but the first.
  std::string list;
  for (int i = 1; i <= n; ++i) list += (i > 1 ? ", " : "") + std::to_string(i);
  return list;
}
const std::string forty_arguments = numbers_to(40);

// Runs a table of programs through run_both and expect_same. No case holds an expected output: the
// interpreter's run supplies it, so a new case needs just a program, its routines and, where
// wanted, arguments, input and build options.
TEST(Routines, BehaveAsTheInterpreterRunningTheSameFiles) {
  // The members from args on have defaults, so that a case can stop after its routines. The order
  // matters, since the cases fill the members by position and write {} or "" for those they skip.
  struct {
    const char *what;
    std::string main;
    std::vector<routine_file> routines;
    std::vector<std::string> args = {};
    std::string input = "";
    std::vector<std::string> options = {};
    // Turned off by the one case that adds regutil functions at run time with RxFuncAdd and uses
    // them from both the caller and a routine.
    bool standalone_too = true;  // an executable built with --static does the same
  } cases[] = {
      {"arguments: several, omitted, empty",
       "call showargs 1, 'two  words'\ncall showargs\ncall showargs , 'b', , ''\n"
       "say showargs('', , 3) showArgs()\n",
       {show_args}},
      {"more than 32 arguments",
       "call showargs " + forty_arguments + "\nsay showargs(" + forty_arguments + ")\n",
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
      {"an error three calls deep: the traceback through every file",
       "call one\n",
       {{"one.rexx", "say 'one'\nreturn two()\n"},
        {"two.rexx", "say 'two'\ncall three\nreturn result\n"},
        {"three.rexx", "say 'three'\nreturn 1 / 0\n"}}},
      {"conditions: SIGNAL ON SYNTAX inside a routine, CALL ON ERROR in the caller",
       "call on error\nsay catch()\ncall fail\nsay 'after' rc\nexit\n"
       "error: say 'error trapped in main' rc; return\n",
       {{"catch.rexx", "signal on syntax\nx = 'a' + 1\nreturn 'no'\nsyntax: return 'caught' rc\n"},
        {"fail.rexx", "'exit 3'\nsay 'fail sees' rc\nreturn\n"}}},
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
      {"PARSE SOURCE: SUBROUTINE after CALL, FUNCTION as a function, the routine's file",
       "call where\nsay result\nsay where()\nparse source system how name\nsay system how name\n",
       {{"where.rexx", "parse source system how name\nreturn system how name\n"}}},
      {"PARSE SOURCE in the caller after a routine has run, then an error",
       "call where\nparse source system how name\nsay system how name\nsay 1 / 0\n",
       {{"where.rexx", "parse source . how .\nreturn how\n"}}},
      // bindlet refuses such a routine unless told not to check.
      {"a syntax error inside a routine: its message, RC, the caller goes on",
       "call broken\nsay 'after' rc\nx = broken()\n",
       {{"broken.rexx", "say 'never'\nif then\nreturn 1\n"}},
       {},
       "",
       {"--no-check"}},
      {"commands run on every call, whichever way they are given",
       "call cmd 1\ncall cmd 2\nsay cmd(3)\n'echo main' rc\n",
       {{"cmd.rexx",
         "'echo default' arg(1)\naddress system 'echo system' arg(1)\n"
         "address system 'echo stem' arg(1) with output stem out.\nsay out.0 out.1\n"
         "'exit' arg(1)\nreturn rc\n"}}},
      {"calls that nothing answers run as commands, from any depth",
       "call outer\nsay 'main' rc\n",
       {{"outer.rexx",
         "call nosuchcommand_x 1\nsay 'outer' rc\ny = nosuchcommand_y(2)\nsay 'y' rc\nreturn\n"}}},
      {"stream positions are kept from call to call",
       "'rm -f lines.txt'\nf = 'lines.txt'\ncall lineout f, 'one'; call lineout f, 'two'\n"
       "call lineout f, 'three'; call lineout f\n"
       "do while lines(f) > 0\n  say nextline(f)\nend\nsay 'main reads' linein(f) lines(f)\n",
       {nextline}},
      {"the queue is shared in place, both ways",
       "queue 'from main'\ncall stack\nsay queued()\ndo queued(); parse pull l; say l; end\n",
       {{"stack.rexx", "parse pull first\nqueue first 'seen by stack'\npush 'pushed'\nreturn\n"}}},
      {"the standard streams are shared",
       "say 'main read' linein()\ncall reader\nsay 'main read' linein()\n",
       {{"reader.rexx",
         "say 'routine read' linein()\ncall lineout 'stderr', 'to standard error'\nreturn\n"}},
       {},
       "first line\nsecond line\nthird line\n"},
      {"function packages loaded by the caller serve the routine, and the other way round",
       "call RxFuncAdd 'SysSleep', 'regutil', 'SysSleep'\nsay sleeps()\ncall loader\n"
       "say rxfuncquery('SysTempFileName') length(systempfilename('x' || copies('?', 3)))\n",
       {{"sleeps.rexx", "call SysSleep 0\nreturn 'slept' rxfuncquery('SysSleep')\n"},
        {"loader.rexx",
         "call RxFuncAdd 'SysTempFileName', 'regutil', 'SysTempFileName'\n"
         "return\n"}},
       {},
       "",
       {},
       false},
      {"RxFuncQuery and RxFuncDrop do not know the routines",
       "say rxfuncquery('twice') rxfuncdrop('twice') twice(1)\n",
       {{"twice.rexx", "return arg(1) * 2\n"}}},
      {"a quoted name is looked for as it is written: the file's own name or the upper case",
       "say 'TWICE'(2)\ncall 'TWICE' 3\nsay result\nsay 'twice'(4)\nsay 'twice.rexx'(5)\n"
       "x = 'Twice'(6)\nsay 'after' rc\n",
       {{"twice.rexx", "return arg(1) * 2\n"}}},
      {"built-in functions come first, even when a routine has the name",
       "say left('abc', 1) (date('S') = date('S'))\n",
       {{"LEFT.rexx", "return 'the routine'\n"}, {"date.rexx", "return date('S')\n"}}},
      {"TRACE in the caller and in a routine",
       "trace r\ncall twice 2\nx = traced(3)\n",
       {{"twice.rexx", "y = arg(1) * 2\nreturn y\n"},
        {"traced.rexx", "trace i\nreturn arg(1) + 1\n"}}},
      {"the environment of a command is the program's",
       "call env\nsay value('REGINA_MACROS', , 'ENVIRONMENT')\n",
       {{"env.rexx", "'printenv REGINA_MACROS'\nreturn\n"}}},
      {"a routine that calls a built-in function and a label of its own",
       "say trimmed('  a  ')\n",
       {{"trimmed.rexx", "return '[' || strip(arg(1)) || ']' || tail()\ntail: return '!'\n"}}},
      {"a call by a path leaves nothing behind: REGINA_MACROS and the routine's file are "
       "the program's own",
       "call './nosuch'\nsay 'rc' rc\nsay value('REGINA_MACROS', , 'ENVIRONMENT')\n"
       "parse source . . me\nsay '[' || charin(me || '/TWICE.rexx', 1, 50) || ']'\n"
       "interpret \"call '/nonexistent/x.rexx'\"\n"
       "call value 'REGINA_MACROS', value('REGINA_MACROS', , 'ENVIRONMENT') || ':/opt/extra',"
       " 'ENVIRONMENT'\n'printenv REGINA_MACROS'\nsay twice(2)\n",
       {{"twice.rexx", "return arg(1) * 2\n"}}},
      {"the program's own reads of REGINA_SUFFIXES begin no search",
       "parse source . . me\nx = value('REGINA_SUFFIXES', , 'ENVIRONMENT')\n"
       "say '[' || charin(me || '/TWICE.rexx', 1, 20) || ']'\n"
       "x = getenv('REGINA_SUFFIXES')\nsay '[' || charin(me || '/TWICE.rexx', 1, 20) || ']'\n"
       "x = value('REGINA_SUFFIXES', , 'ENVIRONMENT')\n"
       "say value('REGINA_MACROS', , 'ENVIRONMENT')\nsay twice(3)\n",
       {{"twice.rexx", "return arg(1) * 2\n"}}},
      {"a routine calls another by the path its PARSE SOURCE gives",
       "say first(2)\n",
       {{"first.rexx",
         "parse source . . me\nhere = left(me, lastpos('/', me))\n"
         "interpret \"x = '\"here\"HELPER.rexx'(arg(1))\"\n"
         "interpret \"call '\"here\"HELPER' x\"\nreturn 'first' x result\n"},
        {"helper.rexx", "return arg(1) * 3\n"}}},
      {"the main program's arguments are its own",
       "say arg() arg(1)\ncall showargs arg(2)\n",
       {show_args},
       {"first", "second"}},
  };
  for (const auto &c : cases) {
    // Each case is built in both ways, and the interpreter's run is made anew for each, since
    // run_both has deleted the sources of the one before.
    for (bool standalone : {false, true}) {
      if (standalone && !c.standalone_too) continue;
      // A copy, because the table is const and --static must not carry over to another build.
      std::vector<std::string> options = c.options;
      if (standalone) options.push_back("--static");
      temp_dir dir;
      run_pair p = run_both(dir, c.main, c.routines, c.args, c.input, options);
      // The suffix tells from a failure message which of the two builds disagreed.
      expect_same(p, std::string(c.what) + (standalone ? " (--static)" : ""));
    }
  }
}

// call '' is searched for as the interpreter searches for it on disk: its
// candidates in a folder are the folder itself and it with each suffix, so
// the served folder, the executable, holds none of them, and the search
// goes on: in a folder of REGINA_MACROS, which the interpreter opens as an
// empty routine, and else to the shell as an empty command.
TEST(Routines, AnEmptyNameIsSearchedForAsOnDisk) {
  temp_dir dir;
  mkdir((dir / "src").c_str(), 0755);
  mkdir((dir / "macros").c_str(), 0755);
  mkdir((dir / "out").c_str(), 0755);
  // A file beside the executable that a search in the executable's folder
  // would find.
  write_file(dir / "out/app.rexx", "say 'the file beside the executable ran'\n");
  const std::string program =
      "call ''\nsay 'rc' rc symbol('RESULT') '[' || result || ']'\nsay twice(3)\n";
  write_file(dir / "src/main.rexx", program);
  write_file(dir / "src/TWICE.rexx", "return arg(1) * 2\n");
  for (const char *link : {"", "--static"}) {
    std::vector<std::string> options = {dir / "src/TWICE.rexx", "--no-key"};
    if (link[0] != '\0') options.push_back(link);
    std::vector<std::string> build = {bindlet, "build", dir / "src/main.rexx", "-o",
                                      dir / "out/app"};
    build.insert(build.end(), options.begin(), options.end());
    process_result b = run_process(build);
    ASSERT_EQ(b.status, 0) << b.err;
    for (bool macros : {false, true}) {
      process_options o;
      o.cwd = dir / "macros";
      // Without REGINA_MACROS, the interpreter finds TWICE on PATH.
      o.env = {"PATH=" + dir / "src" + ":/usr/bin:/bin"};
      if (macros) o.env.push_back("REGINA_MACROS=" + dir / "macros");
      process_result regina = run_process({interpreter_for(options), dir / "src/main.rexx"}, o);
      process_result packed = run_process({dir / "out/app"}, o);
      std::string what = std::string(link) + (macros ? " with REGINA_MACROS" : "");
      EXPECT_EQ(packed.out, regina.out) << what;
      EXPECT_EQ(packed.err, regina.err) << what;
      EXPECT_EQ(packed.status, regina.status) << what;
      EXPECT_EQ(packed.out.find("ran"), std::string::npos) << what;
    }
    unlink((dir / "out/app").c_str());
  }
}

// An executable whose path leaves too little room for a routine's file name
// after it serves its routines under the link to itself: the call runs the
// routine, never a command of its name on PATH, and PARSE SOURCE names it.
TEST(Routines, ALongPathToTheExecutableStillRunsItsRoutines) {
  temp_dir dir;
  write_file(dir / "twice.rexx", "return arg(1) * 2\n");
  write_file(dir / "where.rexx", "parse source . . me\nreturn me\n");
  mkdir((dir / "bin").c_str(), 0755);
  // A decoy: if the executable failed to serve TWICE, the interpreter's search would reach this
  // command and its echo would show in the output instead of 42.
  write_file(dir / "bin/TWICE", "#!/bin/sh\necho 'the command TWICE'\n");
  chmod((dir / "bin/TWICE").c_str(), 0755);
  const std::string main = "say twice(21)\ncall twice 2\nsay result where()\n";
  // At 4,084 characters WHERE.rexx still fits after it; past that, not.
  for (size_t length : {4084, 4085, 4090}) {
    for (const char *link : {"", "--static"}) {
      std::vector<std::string> options = {dir / "twice.rexx", dir / "where.rexx", "--no-key"};
      if (link[0] != '\0') options.push_back(link);
      // The executable is built at a short path and moved afterwards, so it must work out at run
      // time where it is and how much room its path leaves.
      std::string exe = pack_program(bindlet, dir, main, "main", options);
      std::string moved = move_to_path_of_length(exe, dir, length);
      process_options o;
      o.env = {"PATH=" + (dir / "bin") + ":/usr/bin:/bin"};
      process_result r = run_process({moved}, o);
      // "/WHERE.rexx" is 11 characters, and a path with its closing NUL may fill 4,096 bytes. At
      // 4084 the sum is 4095, which still fits; at 4085 it is 4096, so the name under
      // /proc/self/exe is expected. "/TWICE.rexx" has the same length and changes over at the same
      // point.
      std::string where = length + 11 < 4096 ? moved + "/WHERE.rexx" : "/proc/self/exe/WHERE.rexx";
      EXPECT_EQ(r.out, "42\n4 " + where + "\n") << length << link;
      EXPECT_EQ(r.err, "") << length << link;
      EXPECT_EQ(r.status, 0) << length << link;
      unlink(moved.c_str());
    }
  }
}

// As deep as the interpreter goes with routines from files, and with the
// stack the interpreter's own recursion needs under ulimit -s unlimited.
TEST(Routines, CallsNestAsDeepAsTheInterpretersDo) {
  // Calls itself as an external routine at each level, so the depth is one of routine calls. The
  // value for n is n(n + 1) / 2.
  const routine_file depth = {"depth.rexx",
                              "parse arg n\nif n <= 1 then return 1\nreturn n + depth(n - 1)\n"};
  temp_dir dir;
  run_pair p = run_both(dir, "say depth(arg(1))\n", {depth}, {"5000"});
  expect_same(p, "5000 deep");
  // 5000 * 5001 / 2 = 12,502,500. The literal is needed beside expect_same, which would also be
  // content if both runs failed in the same way.
  EXPECT_EQ(p.packed.out, "12502500\n");

  temp_dir deep;
  // Here the recursion is through a label inside one routine, so the routine is called once and
  // the 50,000 levels are all the interpreter's own. Each level adds 1, so the result equals the
  // argument.
  write_file(deep / "inner.rexx",
             "parse arg n\nreturn down(n)\ndown: procedure\nparse arg k\n"
             "if k <= 0 then return 0\nreturn 1 + down(k - 1)\n");
  std::string exe =
      pack_program(bindlet, deep, "say inner(arg(1))\n", "main", {deep / "inner.rexx", "--no-key"});
  // The limit is set in a shell and inherited through exec. As exec replaces the shell, the signal
  // and status seen below are the executable's own; the extra "sh" in the command fills $0, so
  // that "$@" starts with the executable.
  const std::string unlimited = "ulimit -s unlimited && exec \"$@\"";
  process_result r = run_process({"/bin/sh", "-c", unlimited, "sh", exe, "50000"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, "50000\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Routines, ABundledRoutineWinsOverFilesOfTheSameName) {
  temp_dir dir;
  mkdir((dir / "macros").c_str(), 0755);
  mkdir((dir / "bin").c_str(), 0755);
  // Rivals are laid out in the places where the interpreter would look: a file on REGINA_MACROS,
  // and commands on PATH in both spellings. Each prints its own text, so a wrong choice can be
  // told from the output.
  write_file(dir / "macros/GREET.rexx", "return 'the file on REGINA_MACROS'\n");
  write_file(dir / "bin/GREET", "#!/bin/sh\necho the command on PATH\n");
  chmod((dir / "bin/GREET").c_str(), 0755);
  write_file(dir / "bin/greet", "#!/bin/sh\necho the command on PATH\n");
  chmod((dir / "bin/greet").c_str(), 0755);
  write_file(dir / "greet.rexx", "return 'the bundled routine'\n");
  // Calls the routine both as a function and by CALL, hence the two equal lines expected below.
  std::string exe = pack_program(bindlet, dir, "say greet()\ncall greet\nsay result\n", "main",
                                 {dir / "greet.rexx", "--no-key"});
  process_options o;
  o.cwd = dir / "bin";
  // The folder of the commands is both the working directory and the first entry of PATH. The
  // colon inside "bin:" is the separator before the inherited PATH, and an unset PATH is replaced
  // by an empty string because a null pointer cannot be added to a std::string.
  o.env = {"REGINA_MACROS=" + dir / "macros",
           "PATH=" + dir / "bin:" + (getenv("PATH") ? getenv("PATH") : "")};
  process_result r = run_process({exe}, o);
  EXPECT_EQ(r.out, "the bundled routine\nthe bundled routine\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Packs many routines that call one another and checks one sum that depends on all of them: a
// routine that is missing or mixed up with another changes the total.
TEST(Routines, TwoHundredRoutines) {
  temp_dir dir;
  mkdir((dir / "lib").c_str(), 0755);
  std::vector<std::string> options;
  std::string main = "total = 0\n";
  // Computed beside the sources, not written as a literal. The first chain adds 45 for r0, 45 for
  // r1 and so on down to 9 for r9, 330 in all; the twenty chains come to 111,100.
  long expected = 0;
  for (int i = 0; i < 200; ++i) {
    std::string name = "r" + std::to_string(i);
    // Each but every tenth calls the next: chains of ten.
    std::string body = i % 10 != 9
                           ? "return " + std::to_string(i) + " + r" + std::to_string(i + 1) + "()\n"
                           : "return " + std::to_string(i) + "\n";
    write_file(dir / "lib/" + name + ".rexx", body);
    options.push_back(dir / "lib/" + name + ".rexx");
    // The main program calls each routine directly too, so a routine in the middle of a chain is
    // reached both from the program and from its neighbour. r199 ends the last chain, so no call
    // to an r200 is made.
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
  write_file(dir / "key", "open sesame, please\n");
  write_file(dir / "b.rexx", "return 'b'\n");
  write_file(dir / "A.cmd", "return 'a'\n");
  const std::string main = "say b() a()\n";
  std::string exe = pack_program(bindlet, dir, main, "main",
                                 {dir / "b.rexx", dir / "A.cmd", "--key-file", dir / "key"});
  process_result r = run_process({exe, "--key=open sesame, please"});
  EXPECT_EQ(r.out, banner_first + main + banner_last + "b.rexx\n" + banner_first + "return 'b'\n" +
                       banner_last + "A.cmd\n" + banner_first + "return 'a'\n" + banner_last);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(run_process({exe}).out, "b a\n");
}

TEST(Routines, WarnsOfCallsThatNothingInTheExecutableAnswers) {
  temp_dir dir;
  write_file(dir / "util.rexx", "return helper(arg(1))\n");
  // Of the two files named, only util.rexx exists, so the message must be about the program.
  process_result r = run_process(
      {bindlet, "build", dir / "main.rexx", dir / "util.rexx", "-o", dir / "app", "--no-key"},
      process_options());
  // main.rexx is not there yet: the routine is read after the program.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bindlet: error: cannot read the program '" + dir / "main.rexx" +
                       "': No such file or directory\n");
  write_file(dir / "main.rexx",
             "say util(1) length('x')\ncall helper 2\ncall missing\nexit\nlocal: return\n");
  // One routine that cannot be read fails the whole build although the other files are fine, and
  // no executable is left.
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
  // Two warnings and no more: HELPER is reported for its call in the main program and not again
  // for the one in util.rexx. The build still succeeds, since such a call may be answered at run
  // time.
  EXPECT_EQ(r.err, "bindlet: warning: '" + dir / "main.rexx" + "' line 2 calls HELPER" + tail +
                       "bindlet: warning: '" + dir / "main.rexx" + "' line 3 calls MISSING" + tail);
  EXPECT_TRUE(file_exists(dir / "app"));
}

TEST(Routines, StandaloneExecutablesRunThemAndEveryFileIsScanned) {
  temp_dir dir;
  write_file(dir / "main.rexx", "say twice(21)\ncall loader\n");
  write_file(dir / "twice.rexx", "return arg(1) * 2\n");
  // The only mention of regutil is in a routine, not in the main program, so the need for the
  // package shows only in a routine's text.
  write_file(dir / "loader.rexx", "call RxFuncAdd 'SysLoadFuncs', 'regutil', 'SysLoadFuncs'\n");
  // A folder with a routine's name: it exists and can be opened for reading, so it needs a message
  // of its own instead of passing for a readable file.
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
  // The regutil package is inside: no warning.
  EXPECT_EQ(r.err, "");
  r = run_process({dir / "app"});
  EXPECT_EQ(r.out, "42\n");
  EXPECT_EQ(r.status, 0);
}

// Runs argv with extra environment entries, waits until it has written its
// first line, interrupts it with SIGINT, and returns all it wrote and its status.
process_result interrupt_after_first_line(const std::vector<std::string> &argv,
                                          const std::vector<std::string> &env) {
  process_result r;
  // Two pipes keep the child's output and messages apart. If either cannot be made, the result is
  // returned as first constructed.
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  std::vector<std::string> environment = merged_environment(env);
  pid_t pid = fork();
  // The child puts the write ends in place of its standard streams and closes the read ends, which
  // belong to the parent alone.
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char *> args, envp;
    // exec wants pointers to non-const char, hence the casts. They point into argv and
    // environment, which stay alive until exec replaces the process, and each list must end in a
    // null pointer.
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : environment) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    // This form searches PATH, which the bare name "regina" needs, and also takes an environment.
    // It returns only on failure.
    execvpe(args[0], args.data(), envp.data());
    // _exit leaves without running the exit handlers or flushing the buffers that the child
    // inherited from the test program.
    _exit(127);
  }
  // The parent must give up its copies of the write ends. While one is open, read would wait for
  // more data instead of reporting the end, and the loops below would not finish.
  close(out[1]);
  close(err[1]);
  // The first line is read byte by byte so that the wait ends at its newline. A child that exits
  // early makes read return 0, which ends the loop as well.
  char c;
  while (r.out.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) r.out += c;
  // The routine is running its endless loop by now, or about to.
  usleep(200000);
  // The signal goes to the child's process alone, so the test program is not interrupted with it.
  kill(pid, SIGINT);
  // Standard output is read to its end before standard error is touched. This suits children whose
  // messages fit in a pipe's buffer; one that wrote more would block on standard error while the
  // parent still waited for output.
  ssize_t n;
  char buffer[4096];
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) r.out.append(buffer, n);
  while ((n = read(err[0], buffer, sizeof buffer)) > 0) r.err.append(buffer, n);
  close(out[0]);
  close(err[0]);
  // Reaps the child after both pipes have reached their end. A child ended by a signal gets status
  // -1 and the signal's number, one that exited gets its status and signal 0.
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
  // The interpreter's copy needs the upper-case name in a folder of its own; the lower-case copy
  // below is the one that is packed.
  write_file(dir / "macros/SPIN.rexx", spin);
  write_file(dir / "spin.rexx", spin);
  const std::string main = "say 'start'\ncall spin\nsay 'after' rc\n";
  std::string exe = pack_program(bindlet, dir, main, "main", {dir / "spin.rexx", "--no-key"});
  // The interpreter runs the main.rexx that pack_program has put in the folder; this test does not
  // write that file itself.
  process_result regina = interrupt_after_first_line({"regina", "-a", dir / "main.rexx"},
                                                     {"REGINA_MACROS=" + dir / "macros"});
  process_result packed = interrupt_after_first_line({exe}, {});
  // The routine ends with the interpreter's error 4, the caller goes on.
  EXPECT_EQ(regina.out, "start\nafter 4\n");
  // The regina output was checked against a literal just before, so equality here also means that
  // the packed program went on after the interrupt and saw 4 in RC.
  EXPECT_EQ(packed.out, regina.out);
  EXPECT_EQ(packed.status, regina.status);
  // The traceback lines aside: run through the interpreter's programming
  // interface, the program is interrupted inside the clause rather than
  // after it, and the lines are indented one level deeper.
  auto messages = [](const std::string &err, const std::string &spin) {
    // Keeps the lines without " +++ " and, of those with it, just the ones that hold RC=. The
    // routine's path becomes <SPIN> first, as each run names its own file.
    std::string out;
    for (const std::string &line : split_lines(replace_all(err, spin, "<SPIN>")))
      if (line.find(" +++ ") == std::string::npos || line.find("RC=") != std::string::npos)
        out += line + "\n";
    return out;
  };
  EXPECT_EQ(messages(packed.err, exe + "/SPIN.rexx"),
            messages(regina.err, dir / "macros/SPIN.rexx"));
  // Pins the text itself. The comparison before it would also hold if both runs had printed no
  // message at all.
  EXPECT_EQ(messages(packed.err, exe + "/SPIN.rexx"),
            "Error 4 running \"<SPIN>\", line 1: Program interrupted\n       +++ RC=4 +++\n");
}

TEST(Routines, NamesThatNoRoutineHasAreLeftToTheInterpretersSearch) {
  temp_dir dir;
  mkdir((dir / "macros").c_str(), 0755);
  mkdir((dir / "empty").c_str(), 0755);
  // HELPER exists only here and is not given to bindlet, so the executable must leave it to the
  // search on REGINA_MACROS. TWICE is in this folder for the interpreter's sake, with the same
  // text as the packed one.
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
  // One set of options for both runs, with REGINA_MACROS kept in place, unlike in run_both:
  // finding a file there is the point of this test.
  process_options o;
  o.cwd = dir / "empty";
  o.env = {"REGINA_MACROS=" + dir / "macros"};
  process_result regina = run_process({"regina", "-a", dir / "main.rexx"}, o);
  process_result packed = run_process({dir / "app"}, o);
  // twice(2) gives 4 and HELPER answers both kinds of call. The unknown function is run as a
  // command, so RC is 127, the shell's status for a command not found, and the value is empty.
  EXPECT_EQ(regina.out,
            "4 helper from REGINA_MACROS 3\nhelper from REGINA_MACROS 4\nafter 127 []\n");
  EXPECT_EQ(packed.out, regina.out);
  EXPECT_EQ(packed.err, regina.err);
  EXPECT_EQ(packed.status, regina.status);
}

// What the program's own stream functions find at the path of a bundled
// routine: nothing, before a call, after one and inside the routine itself.
TEST(Routines, TheirTextsAreNotFilesForTheProgram) {
  temp_dir dir;
  const std::string secret = "return 'secret ' || arg(1)\n";
  write_file(dir / "hidden.rexx", secret);
  // Tries linein, charin, lines and stream on the path, first before the routine has run and again
  // after it. The path is an argument because it depends on where the executable was built.
  const std::string main =
      "parse arg path\nsay '[' || linein(path) || ']' stream(path, 'c', 'query exists')\n"
      "say hidden(1)\nsay '[' || charin(path, 1, 100) || ']' lines(path)\n"
      "say peek()\ncall stream path, 'c', 'open read'\nsay '[' || linein(path) || ']'\n";
  // Reads its own source file while it runs, under the name PARSE SOURCE reports, and returns that
  // name so that the test can see which path was tried.
  const std::string peek = "parse source . . me\nreturn '[' || linein(me) || ']' me\n";
  write_file(dir / "peek.rexx", peek);
  for (const char *link : {"", "--static"}) {
    std::vector<std::string> options = {dir / "hidden.rexx", dir / "peek.rexx", "--no-key",
                                        "--call-type", "subroutine"};
    if (link[0] != '\0') options.push_back(link);
    std::string exe = pack_program(bindlet, dir, main, "main", options);
    process_result r = run_process({exe, exe + "/HIDDEN.rexx"});
    // Each pair of brackets holds what one read found and must be empty. "secret 1" is the
    // routine's proper result and shows that the path read before and after is one whose routine
    // does run.
    EXPECT_EQ(r.out, "[] \nsecret 1\n[] 0\n[] " + exe + "/PEEK.rexx\n[]\n") << link;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 0) << link;
  }
}

// No stream open reaches a routine's text, even right after a call by a name
// holding a folder, longer than a path can be (a standalone executable's
// search is served at its own call sites; the shared build's by the state
// machine).
TEST(Routines, TheProgramsStreamsNeverReadARoutineAfterAnyCall) {
  temp_dir dir;
  write_file(dir / "hidden.rexx", "return 'secret ' || arg(1)\n");
  const std::string main =
      "parse arg path\n"
      "signal on syntax name long\n"
      "interpret \"call '/\"copies('x', 5000)\"'\"\n"
      "long: say 'long' '[' || charin(path, 1, 100) || ']'\n"
      "signal on syntax name relative\n"
      "interpret \"call './nosuch'\"\n"
      "relative: say 'relative' '[' || charin(path, 1, 100) || ']'\n"
      "say hidden(2)\n"
      "say 'after' '[' || charin(path, 1, 100) || ']' lines(path)\n";
  for (const char *link : {"", "--static"}) {
    std::vector<std::string> options = {dir / "hidden.rexx", "--no-key", "--call-type",
                                        "subroutine"};
    if (link[0] != '\0') options.push_back(link);
    write_file(dir / "main.rexx", main);
    const std::string exe = dir / "main";
    std::vector<std::string> build = {bindlet, "build", dir / "main.rexx", "-o", exe};
    build.insert(build.end(), options.begin(), options.end());
    process_result r = run_process(build);
    ASSERT_EQ(r.status, 0) << r.err;
    // The call through INTERPRET whose text stands whole in its string.
    EXPECT_EQ(r.err, "bindlet: warning: '" + dir / "main.rexx" +
                         "' line 6 calls ./NOSUCH through INTERPRET, which is not in the "
                         "executable: --routine-path does not follow such calls, so give its "
                         "file after the program, or at run time the interpreter looks for it on "
                         "REGINA_MACROS and PATH\n");
    r = run_process({exe, exe + "/HIDDEN.rexx"});
    EXPECT_EQ(r.out, "long []\nrelative []\nsecret 2\nafter [] 0\n") << link << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 0) << link << r.err;
  }
}

// ru_maxrss of argv's run, in KiB; -1 when it fails.
long peak_memory(const std::vector<std::string> &argv) {
  pid_t pid = fork();
  if (pid == 0) {
    // The child's output is thrown away; standard error stays where it was.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // There is no search of PATH here, so the first argument has to be a path. A failed exec ends
    // in status 127, which the parent turns into -1.
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  // wait4 reports the usage of this one child. getrusage for all children would give the largest
  // run so far and hide a later, smaller one.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

// Calls hold nothing once they have returned: ten times as many calls, with
// an argument of 10 KB each, take no more memory.
TEST(Routines, MemoryDoesNotGrowWithTheCalls) {
#ifdef BINDLET_SANITIZED_BUILD
  GTEST_SKIP() << "the address sanitizer keeps freed memory aside, so memory grows anyway";
#endif
  temp_dir dir;
  write_file(dir / "size.rexx", "return length(arg(1))\n");
  std::string exe =
      pack_program(bindlet, dir, "x = copies('x', 10000)\ndo arg(1); n = size(x); end\nsay n\n",
                   "main", {dir / "size.rexx", "--no-key"});
  // The two runs differ by 18,000 calls. If each kept its argument of 10,000 bytes, the second
  // would need about 180 MB more.
  long few = peak_memory({exe, "2000"}), many = peak_memory({exe, "20000"});
  // peak_memory gives -1 for a failed run; without these checks two failures would have a
  // difference of 0 and pass.
  ASSERT_GT(few, 0);
  ASSERT_GT(many, 0);
  // 4096 KiB over 18,000 further calls is about 233 bytes a call, so even a small block kept by
  // each call would go over the bound.
  EXPECT_LT(many - few, 4096) << few << " KiB after 2,000 calls, " << many << " after 20,000";
}

// With little address space, the interpreter's own error ends what it
// cannot run, as it does for routines from files; nothing crashes.
TEST(Routines, LittleAddressSpaceIsTheInterpretersErrorNotACrash) {
#ifdef BINDLET_SANITIZED_BUILD
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#endif
  const routine_file depth = {"depth.rexx",
                              "parse arg n\nif n <= 1 then return 1\nreturn n + depth(n - 1)\n"};
  temp_dir dir;
  // Run without a limit first: this shows that the program works, and it leaves dir/app behind for
  // the limited runs.
  run_pair p = run_both(dir, "say depth(arg(1))\n", {depth}, {"100"});
  expect_same(p, "100 deep");
  // ulimit -v counts in KiB and is inherited through exec, so the limit holds for the program that
  // replaces the shell.
  const std::string limited = "ulimit -v 400000 && exec \"$@\"";
  for (const char *n : {"100", "3000"}) {
    process_result regina =
        run_process({"/bin/sh", "-c", limited, "sh", "regina", "-a", dir / "src/main.rexx", n});
    process_result packed = run_process({"/bin/sh", "-c", limited, "sh", dir / "app", n});
    EXPECT_EQ(packed.signal, 0) << n;
    // The sums are 100 * 101 / 2 = 5050 and 3000 * 3001 / 2 = 4,501,500, so both depths must be
    // reached in full under the limit.
    EXPECT_EQ(packed.out, std::string(n) == "100" ? "5050\n" : "4501500\n") << n;
  }
}

// The routines' hooks need nothing that a program without routines does not:
// no C++ runtime above all, whose loading would cost every start.
TEST(Routines, AnExecutableWithRoutinesLoadsNoMoreLibraries) {
  temp_dir dir;
  write_file(dir / "twice.rexx", "return arg(1) * 2\n");
  std::string plain = pack_program(bindlet, dir, "say 4\n", "plain");
  std::string with =
      pack_program(bindlet, dir, "say twice(2)\n", "with", {dir / "twice.rexx", "--no-key"});
  // Makes sure that the routine is really served by this executable before its libraries are
  // compared.
  EXPECT_EQ(run_process({with}).out, "4\n");
  // Only the first part of each entry is kept, and the sets drop order and repeats, so the test
  // fails just when a library name is in one executable and not in the other.
  std::set<std::string> with_names, plain_names;
  for (const auto &lib : linked_libraries(with)) with_names.insert(lib.first);
  for (const auto &lib : linked_libraries(plain)) plain_names.insert(lib.first);
  EXPECT_EQ(with_names, plain_names);
}

TEST(Routines, ARoutineNamedLikeABuiltInFunctionIsWarnedOf) {
  temp_dir dir;
  write_file(dir / "Left.rexx", "return 'the routine'\n");
  write_file(dir / "main.rexx", "say left('abc', 1)\n");
  process_result r = run_process(
      {bindlet, "build", dir / "main.rexx", dir / "Left.rexx", "-o", dir / "app", "--no-key"});
  EXPECT_EQ(r.status, 0);
  // A warning and not an error: the file is packed although unquoted calls of that name do not
  // reach it.
  EXPECT_EQ(r.err, "bindlet: warning: the routine '" + dir / "Left.rexx" +
                       "' is named like the built-in function LEFT: the interpreter calls the "
                       "built-in function and never that file\n");
  // left('abc', 1) gives "a", so the run agrees with what the warning says.
  EXPECT_EQ(run_process({dir / "app"}).out, "a\n");
}

}  // namespace

// docs/routines.md's program of several files: examples/sorter.rexx and the
// routines in examples/lib, packed, run as the interpreter runs the files.
TEST(Routines, TheExampleProgramOfSeveralFiles) {
  // A macro that the build has to define; the examples are read from there and copied by run_both,
  // so the originals are not touched when it deletes its sources.
  const std::string examples = EXAMPLES_DIR;
  const std::string main_text = read_file(examples + "/sorter.rexx");
  const std::vector<routine_file> routines = {
      {"sortlist.rexx", read_file(examples + "/lib/sortlist.rexx")},
      {"isPrime.rexx", read_file(examples + "/lib/isPrime.rexx")}};
  // A list of eight numbers, no arguments at all, and a list with a word in it. Each is compared
  // with the interpreter's run of the same files.
  const std::vector<std::string> cases[] = {
      {"12", "7", "-3", "1", "2", "9", "13", "0"}, {}, {"4", "x"}};
  for (const std::vector<std::string> &args : cases) {
    temp_dir dir;
    run_pair p = run_both(dir, main_text, routines, args);
    expect_same(p, args.empty() ? "no arguments" : args[0]);
    // Picks out the first case by its eight arguments. Its literal shows an order by value, with 9
    // before 12 where an order by text would put 12 before 2, and the mark on 2, 7 and 13 alone.
    if (args.size() == 8) {
      EXPECT_EQ(p.packed.out, "-3\n0\n1\n2 prime\n7 prime\n9\n12\n13 prime\n");
    }
  }
}
