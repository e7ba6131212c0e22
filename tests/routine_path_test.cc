// End to end: routines found by their calls with --routine-path. What the
// executable runs is compared with the interpreter running the same files
// from REGINA_MACROS, and the record with the one made by listing the files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "compare_runs.h"
#include "packing.h"
#include "process.h"

namespace {

struct fixture_file {
  std::string path;  // relative to the test's folder
  std::string text;
};

void write_files(const temp_dir &dir, const std::vector<fixture_file> &files) {
  for (const fixture_file &f : files) {
    std::string path = dir / f.path;
    for (size_t at = path.find('/', dir.path.size() + 1); at != std::string::npos;
         at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0755);
    write_file(path, f.text);
  }
}

// A program whose routines sit in two folders under the names the
// interpreter looks for: an unquoted call's name in upper case, a quoted
// one's as written, with and without a suffix; one routine calls another, a
// label answers a call of its own file, one call nothing answers, and one
// quoted call a file answers only in another case, which the interpreter
// does not take.
const std::vector<fixture_file> layered = {
    {"src/main.rexx",
     "say double(21)\n"
     "call greet 'you'\n"
     "call 'Shout' 'quiet'\n"
     "call local\n"
     "say missing(1)\n"
     "call 'Loud' 'no'\n"
     "exit\n"
     "local: say 'the label'; return\n"},
    {"first/DOUBLE.rexx", "return arg(1) * 2\n"},
    {"first/GREET", "parse arg who\nsay 'hello' who\nsay twice(who)\n"},
    // Behind first/GREET, which the interpreter takes.
    {"second/GREET.rexx", "say 'the second greet'\n"},
    {"second/Shout.cmd", "say translate(arg(1))\n"},
    {"second/TWICE.rex", "return arg(1) arg(1)\n"},
    {"second/LOCAL.rexx", "say 'not the label'\n"},
    {"second/LOUD.rexx", "say 'not for Loud'\n"},
};

TEST(RoutinePath, FindsWhatTheInterpreterFindsOnREGINA_MACROS) {
  temp_dir dir;
  write_files(dir, layered);
  process_options o;
  o.env = {"REGINA_MACROS=" + dir / "first" + ":" + dir / "second"};
  process_result regina = run_process({"regina", "-a", dir / "src/main.rexx"}, o);
  ASSERT_EQ(regina.status, 0) << regina.err;

  o.cwd = dir.path;
  o.env = {};
  process_result b = run_process({bindlet, "build", "src/main.rexx", "--no-key", "-o", "app",
                                  "--routine-path", "first", "--routine-path", "second", "-v"},
                                 o);
  ASSERT_EQ(b.status, 0) << b.err;
  std::vector<std::string> lines = split_lines(b.err);
  // The routines, the file not taken, the warnings, the interpreter and the
  // compiler's command.
  ASSERT_EQ(lines.size(), 9u) << b.err;
  EXPECT_EQ(lines[0],
            "routine DOUBLE from 'first/DOUBLE.rexx', for the call at 'src/main.rexx' line 1");
  EXPECT_EQ(lines[1], "routine GREET from 'first/GREET', for the call at 'src/main.rexx' line 2");
  EXPECT_EQ(lines[2],
            "routine SHOUT from 'second/Shout.cmd', for the call at 'src/main.rexx' line 3");
  EXPECT_EQ(lines[3],
            "routine TWICE from 'second/TWICE.rex', for the call at 'first/GREET' line 3");
  EXPECT_EQ(lines[4],
            "not taken: 'second/LOUD.rexx', for the call at 'src/main.rexx' line 6: a call of "
            "Loud looks for that case only");
  EXPECT_EQ(lines[5],
            "bindlet: warning: 'src/main.rexx' line 5 calls MISSING, which is not in the "
            "executable (no file in 'first' or 'second' answers it): at run time the interpreter "
            "looks for it on REGINA_MACROS and PATH");
  EXPECT_EQ(lines[6],
            "bindlet: warning: 'src/main.rexx' line 6 calls LOUD, which is not in the "
            "executable (no file in 'first' or 'second' answers it): at run time the interpreter "
            "looks for it on REGINA_MACROS and PATH");

  // Run without the files, and with a REGINA_MACROS of its own that would
  // answer differently: only the bundled routines can give the same output.
  write_files(dir, {{"decoy/DOUBLE.rexx", "return 'decoy'\n"}});
  for (const char *folder : {"first", "second"}) {
    ASSERT_EQ(run_process({"rm", "-r", dir / folder}).status, 0);
  }
  o.env = {"REGINA_MACROS=" + dir / "decoy"};
  process_result packed = run_process({dir / "app"}, o);
  expect_same_run(packed, regina, "the files gone, a decoy on REGINA_MACROS");
}

TEST(RoutinePath, TheRecordIsThatOfTheSameFilesListedAndNamesMatchInAnyCase) {
  temp_dir dir;
  write_files(dir, {{"main.rexx", "say double(21) Twice('x')\ncall 'quiet'\n"},
                    {"lib/Double.REXX", "return arg(1) * 2\n"},
                    {"lib/twice.Rx", "return arg(1) arg(1) || tail()\n"},
                    {"more/quiet.rex", "say 'quiet'\n"},
                    {"more/TAIL.cmd", "return '.'\n"}});
  process_options o;
  o.cwd = dir.path;
  process_result found = run_process({bindlet, "record", "main.rexx", "--no-key", "-o", "found.cc",
                                      "--routine-path", "lib:more", "-v"},
                                     o);
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.err,
            "routine DOUBLE from 'lib/Double.REXX', for the call at 'main.rexx' line 1\n"
            "routine TWICE from 'lib/twice.Rx', for the call at 'main.rexx' line 1\n"
            "routine QUIET from 'more/quiet.rex', for the call at 'main.rexx' line 2\n"
            "routine TAIL from 'more/TAIL.cmd', for the call at 'lib/twice.Rx' line 1\n");
  process_result listed =
      run_process({bindlet, "record", "main.rexx", "lib/Double.REXX", "lib/twice.Rx",
                   "more/quiet.rex", "more/TAIL.cmd", "--no-key", "-o", "listed.cc"},
                  o);
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  const std::string record = read_file(dir / "found.cc");
  EXPECT_NE(record.find("routine_table"), std::string::npos);
  EXPECT_EQ(record, read_file(dir / "listed.cc"));

  // A routine given by hand answers its calls: the folders are not searched for it.
  process_result given = run_process({bindlet, "record", "main.rexx", "lib/Double.REXX", "--no-key",
                                      "-o", "given.cc", "--routine-path", "more:lib", "-v"},
                                     o);
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(given.err,
            "routine TWICE from 'lib/twice.Rx', for the call at 'main.rexx' line 1\n"
            "routine QUIET from 'more/quiet.rex', for the call at 'main.rexx' line 2\n"
            "routine TAIL from 'more/TAIL.cmd', for the call at 'lib/twice.Rx' line 1\n");
  // Built, it answers each call by the routine found, whatever the file's case.
  process_result b = run_process(
      {bindlet, "build", "main.rexx", "--no-key", "-o", "app", "--routine-path", "lib:more"}, o);
  ASSERT_EQ(b.status, 0) << b.err;
  for (const char *folder : {"lib", "more"}) {
    ASSERT_EQ(run_process({"rm", "-r", dir / folder}).status, 0);
  }
  process_result run = run_process({dir / "app"}, o);
  EXPECT_EQ(run.out, "42 x x.\nquiet\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(RoutinePath, RefusesWhatCannotBeBundledNamingTheFilesAndTheCall) {
  struct {
    const char *what;
    std::vector<fixture_file> files;
    std::vector<std::string> args;
    int status;
    std::string err;  // in standard error
  } cases[] = {
      {"two files of one folder answer",
       {{"main.rexx", "say 1\ncall greet\n"},
        {"lib/greet.rexx", "say 'a'\n"},
        {"lib/GREET.rex", "say 'b'\n"}},
       {"--routine-path", "lib"},
       1,
       "bindlet: error: cannot bundle a routine for the call of GREET at 'main.rexx' line 2: "
       "'lib/GREET.rex' and 'lib/greet.rexx' would each answer it\n"},
      {"a file that is not REXX",
       {{"main.rexx", "call helper\n"},
        {"lib/ok.rexx", "say 'ok'\n"},
        {"lib/helper",
         "\x7f"
         "ELF\x02\x01\n"}},
       {"--routine-path", "lib"},
       1,
       "bindlet: error: syntax error in 'lib/helper' (found for the call of HELPER at "
       "'main.rexx' line 1): refused by " +
           interpreter_named({}) + "\n"},
      {"a syntax error in a routine that a routine found calls",
       {{"main.rexx", "call outer\n"},
        {"lib/outer.rexx", "\n\ncall inner\n"},
        {"lib/INNER.rx", "say (\n"}},
       {"--routine-path", "lib", "--no-check"},
       1,
       "bindlet: error: syntax error in 'lib/INNER.rx' (found for the call of INNER at "
       "'lib/outer.rexx' line 3): refused by " +
           interpreter_named({}) + "\n"},
      {"a NUL byte",
       {{"main.rexx", "call helper\n"}, {"lib/helper.rexx", std::string("say \"a\0b\"\n", 11)}},
       {"--routine-path", "lib"},
       1,
       "bindlet: error: cannot bundle the routine 'lib/helper.rexx' (for the call of HELPER at "
       "'main.rexx' line 1): line 1, column 7 holds a NUL byte: the interpreter reads a program "
       "in memory only up to its first NUL, so what follows would not run\n"},
      {"a folder that is a file",
       {{"main.rexx", "say 1\n"}, {"notes", "not a folder\n"}},
       {"--routine-path", "notes"},
       1,
       "bindlet: error: cannot search the routine folder 'notes': Not a directory\n"},
      {"the program itself",
       {{"lib/main.rexx", "call main\n"}},
       {"--routine-path", "lib"},
       1,
       "bindlet: error: cannot bundle the routine 'lib/main.rexx': it is the main program\n"},
      {"an empty value",
       {{"main.rexx", "say 1\n"}},
       {"--routine-path", ""},
       2,
       "bindlet: error: option '--routine-path' has an empty value (bindlet build --help)\n"},
  };
  for (const auto &c : cases) {
    temp_dir dir;
    write_files(dir, c.files);
    process_options o;
    o.cwd = dir.path;
    std::vector<std::string> argv = {
        bindlet,    "build", file_exists(dir / "main.rexx") ? "main.rexx" : "lib/main.rexx",
        "--no-key", "-o",    "app"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    process_result r = run_process(argv, o);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    // After the interpreter's own message, if any.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_FALSE(file_exists(dir / "app")) << c.what;
  }
}

// A syntax error in a file found is told as in a routine given by hand: the
// interpreter's message, then bindlet's line, which names the call too.
// A folder of the list that does not exist is skipped, as the interpreter
// skips one of REGINA_MACROS, and told of with -v only.
TEST(RoutinePath, FoldersThatDoNotExistAreSkippedAsTheInterpreterSkipsThem) {
  temp_dir dir;
  write_files(dir, {{"main.rexx", "call greet 'you'\n"}, {"lib/GREET.rexx", "say 'hi' arg(1)\n"}});
  process_options o;
  o.cwd = dir.path;
  process_result quiet = run_process(
      {bindlet, "build", "main.rexx", "--no-key", "-o", "app", "--routine-path", "gone:lib"}, o);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  process_result verbose =
      run_process({bindlet, "build", "main.rexx", "--no-key", "-o", "app", "--routine-path",
                   "gone:lib", "--routine-path", "also/gone", "-v"},
                  o);
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_EQ(verbose.err.substr(0, verbose.err.find("routine GREET")),
            "bindlet: note: skipped the routine folder 'gone': it does not exist\n"
            "bindlet: note: skipped the routine folder 'also/gone': it does not exist\n");
  process_options macros = o;
  macros.env = {"REGINA_MACROS=" + dir / "gone:" + dir / "lib"};
  process_result want = run_process({"regina", dir / "main.rexx"}, macros);
  EXPECT_EQ(want.out, "hi you\n");
  EXPECT_EQ(run_process({dir / "app"}, o).out, want.out);
}

// A call through INTERPRET is not followed: where its text stands in the
// string, or its routine's name is known only at run time, bindlet warns,
// and a routine given by hand silences the warning of its name.
TEST(RoutinePath, CallsThroughInterpretAreWarnedOf) {
  temp_dir dir;
  write_files(dir,
              {{"main.rexx", "interpret 'call greet'\nname = 'greet'\ninterpret 'call' name\n"},
               {"lib/GREET.rexx", "say 'hi'\n"}});
  process_options o;
  o.cwd = dir.path;
  const std::string by_name =
      "bindlet: warning: 'main.rexx' line 1 calls GREET through INTERPRET, which is not in the "
      "executable: --routine-path does not follow such calls, so give its file after the "
      "program, or at run time the interpreter looks for it on REGINA_MACROS and PATH\n";
  const std::string at_run_time =
      "bindlet: warning: 'main.rexx' line 3 calls through INTERPRET a routine named at run time, "
      "which bindlet cannot see: --routine-path does not bundle it; give its file after the "
      "program\n";
  process_result r = run_process(
      {bindlet, "build", "main.rexx", "--no-key", "-o", "app", "--routine-path", "lib"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, by_name + at_run_time);
  r = run_process({bindlet, "build", "main.rexx", "lib/GREET.rexx", "--no-key", "-o", "app"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, at_run_time);
  EXPECT_EQ(run_process({dir / "app"}, o).out, "hi\nhi\n");
}

TEST(RoutinePath, SyntaxErrorInAFileFoundIsToldAsInARoutineGiven) {
  temp_dir dir;
  write_files(dir, {{"main.rexx", "call helper\n"}, {"lib/helper.rexx", "say 'a'\nx = (1\n"}});
  process_options o;
  o.cwd = dir.path;
  process_result given =
      run_process({bindlet, "build", "main.rexx", "lib/helper.rexx", "--no-key", "-o", "app"}, o);
  const std::string listed_line = "bindlet: error: syntax error in 'lib/helper.rexx': refused by " +
                                  interpreter_named({}) + "\n";
  ASSERT_EQ(given.status, 1);
  ASSERT_GT(given.err.size(), listed_line.size());
  ASSERT_EQ(given.err.substr(given.err.size() - listed_line.size()), listed_line) << given.err;
  const std::string interpreter = given.err.substr(0, given.err.size() - listed_line.size());
  EXPECT_NE(interpreter.find("Error 36 running \"lib/helper.rexx\", line 2"), std::string::npos)
      << interpreter;
  for (const char *check : {"--no-check", ""}) {
    std::vector<std::string> argv = {bindlet, "build",    "main.rexx", "--routine-path",
                                     "lib",   "--no-key", "-o",        "app"};
    if (check[0] != '\0') argv.push_back(check);
    process_result found = run_process(argv, o);
    EXPECT_EQ(found.status, 1) << check;
    EXPECT_EQ(found.err, interpreter +
                             "bindlet: error: syntax error in 'lib/helper.rexx' (found for the "
                             "call of HELPER at 'main.rexx' line 1): refused by " +
                             interpreter_named({}) + "\n")
        << check;
    EXPECT_EQ(found.out, "");
    EXPECT_FALSE(file_exists(dir / "app"));
  }
}

// The interpreter takes a name that ends in .r?, .re?, .cm? or .rex? as
// suffixed already and adds no suffix to it: a file of that name with a
// suffix is never called, and bindlet takes none such (saying why with -v).
// The interpreter itself, on the same files, tells which are called.
TEST(RoutinePath, TakesOnlyTheFilesTheInterpreterCalls) {
  temp_dir dir;
  // Each of a name of its own: bindlet looks up a name once, in its first
  // spelling.
  const char *names[] = {"a.rx",   "b.ra", "c.rex", "d.rez", "e.cmd", "f.cmx", "g.rexx",
                         "h.rexz", "i.r",  "j.x",   "k.RX",  "l.rEX", "m.rxyz"};
  std::string program;
  for (const char *name : names) {
    write_files(dir, {{std::string("lib/") + name + ".rexx", "return 'ran'\n"}});
    program += std::string("say '") + name + "' '" + name + "'()\n";
  }
  write_files(dir, {{"src/main.rexx", program}, {"empty/.keep", ""}});
  process_options o;
  o.env = {"REGINA_MACROS=" + dir / "lib", "PATH=/usr/bin:/bin"};
  process_result regina = run_process({"regina", dir / "src/main.rexx"}, o);

  process_result b = run_process({bindlet, "build", dir / "src/main.rexx", "--no-key", "-o",
                                  dir / "app", "--routine-path", dir / "lib", "-v"});
  ASSERT_EQ(b.status, 0) << b.err;
  for (const char *name : names) {
    const std::string file = dir / "lib/" + name + ".rexx";
    bool called = regina.out.find(std::string(name) + " ran\n") != std::string::npos;
    bool taken = b.err.find("from '" + file + "'") != std::string::npos;
    bool told = b.err.find("not taken: '" + file + "'") != std::string::npos;
    EXPECT_EQ(taken, called) << name;
    EXPECT_EQ(told, !called) << name;
  }
  EXPECT_NE(b.err.find("not taken: '" + dir / "lib/a.rx.rexx" + "', for the call at '" +
                       dir / "src/main.rexx" +
                       "' line 1: the interpreter takes a.rx for a name with its extension, and "
                       "never looks for a.rx.rexx\n"),
            std::string::npos)
      << b.err;

  o.env = {"REGINA_MACROS=" + dir / "empty", "PATH=/usr/bin:/bin"};
  process_result packed = run_process({dir / "app"}, o);
  expect_same_run(packed, regina, "the files gone, REGINA_MACROS empty");
}

}  // namespace
