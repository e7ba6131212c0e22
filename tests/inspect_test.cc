// End to end: bindlet inspect on executables that bindlet built, stripped,
// static, for Windows, and on files that are none of those.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packing.h"
#include "process.h"

namespace {

// The SHA-256 of data, as sha256sum gives it.
std::string sha256_of(const std::string &data) {
  process_options o;
  // With no file named in its arguments, sha256sum reads the bytes from its standard input, so a
  // text with any content needs no temporary file.
  o.input = data;
  process_result r = run_process({"sha256sum"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  // A SHA-256 digest is 256 bits, four to a hex digit, so 64 characters; the spaces, dash and
  // newline that sha256sum adds after them are cut off.
  return r.out.substr(0, 64);
}

// The texts between the banners, in the order the disclosure prints them.
std::vector<std::string> disclosed_texts(const std::string &out) {
  std::vector<std::string> texts;
  size_t at = 0;
  while ((at = out.find(banner_first, at)) != std::string::npos) {
    at += banner_first.size();
    size_t end = out.find(banner_last, at);
    // A first banner without its last one ends the scan and its text is left out, so the caller
    // sees the loss as a lower count.
    if (end == std::string::npos) break;
    texts.push_back(out.substr(at, end - at));
    // The search goes on behind the closing banner, which keeps a text from being found twice and
    // the loop moving forward.
    at = end + banner_last.size();
  }
  return texts;
}

// What build_app packed, kept byte for byte so that a test can work out the sizes and digests it
// expects without asking bindlet for them.
struct built {
  std::string program, isprime, show;  // the texts
};

// Builds dir/app from a program of two routines with the key "k3y".
built build_app(const temp_dir &dir, const std::vector<std::string> &options) {
  built b;
  // The calls are in lower case while the files are isPrime.rexx and SHOW.rx, so the build has to
  // find routines whatever their case and with either extension. Neither routine is named on the
  // command line.
  b.program = "/* sort */\nsay isprime(7) show('x')\n";
  b.isprime = "return arg(1) // 2 = 1\n";
  b.show = "return '[' || arg(1) || ']'\n";
  write_file(dir / "main.rexx", b.program);
  // Both tests that call this make dir/lib beforehand; a new caller has to do the same.
  write_file(dir / "lib/isPrime.rexx", b.isprime);
  write_file(dir / "lib/SHOW.rx", b.show);
  // The newline that ends the key file is no part of the key: the executable discloses its texts
  // for --key=k3y.
  write_file(dir / "key", "k3y\n");
  std::vector<std::string> argv = {bindlet,          "build",     dir / "main.rexx",
                                   "--routine-path", dir / "lib", "--key-file",
                                   dir / "key",      "-o",        dir / "app"};
  argv.insert(argv.end(), options.begin(), options.end());
  process_result r = run_process(argv);
  // Not an ASSERT, which returns from the function without a value and so compiles only in one
  // that returns void. After a failed build the caller goes on, and its own checks fail too.
  EXPECT_EQ(r.status, 0) << r.err;
  return b;
}

// The newest GLIBC_ symbol version that objdump finds in the executable.
std::string newest_glibc(const std::string &exe) {
  std::string newest;
  for (const std::string &line : split_lines(run_process({"objdump", "-T", exe}).out)) {
    size_t at = line.find("GLIBC_");
    // The underscore in the search text passes over GLIBCXX_ versions, which belong to the C++
    // library, so a line with only those is skipped here.
    if (at == std::string::npos) continue;
    // The version is the run of digits and dots after the six characters of the prefix:
    // "GLIBC_2.34) puts" gives "2.34", since the search stops at the bracket. For GLIBC_PRIVATE
    // the run is empty, and an empty version never sorts above the "0" or the version held so far.
    std::string v = line.substr(at + 6, line.find_first_not_of("0123456789.", at + 6) - at - 6);
    // sort -V compares versions by number, where comparing strings would put 2.4 above 2.34. The
    // candidate becomes the newest when it sorts last. Both values are passed as $1 and $2 (the
    // "sh" after the script is $0), so the shell does not parse them as part of the script.
    if (run_process({"sh", "-c", "printf '%s\\n%s\\n' \"$1\" \"$2\" | sort -V | tail -1", "sh",
                     newest.empty() ? "0" : newest, v})
            .out == v + "\n")
      newest = v;
  }
  return newest;
}

// This machine's Debian architecture, as bindlet names the target.
std::string host_architecture() {
  process_result r = run_process({"dpkg", "--print-architecture"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

// The parts that a shared build of a program without an image or data links
// in, with a key; without one, no libsodium.
const std::string shared_parts =
    "part       the bindlet launcher, MIT\n"
    "part       libsodium (the disclosure key's check), ISC\n"
    "part       zlib (the program's expansion), Zlib\n";
const std::string shared_parts_without_key =
    "part       the bindlet launcher, MIT\n"
    "part       zlib (the program's expansion), Zlib\n";

TEST(Inspect, TellsWhatTheExecutableHoldsAsItsDisclosureDoes) {
  temp_dir dir;
  run_process({"mkdir", dir / "lib"});
  built b = build_app(dir, {"--name", "sorter v2", "--call-type", "command"});
  process_result r = run_process({bindlet, "inspect", dir / "app"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The expected digests, library version and architecture come from sha256sum, objdump and dpkg,
  // so an error in what bindlet recorded cannot also slip into the expectation.
  EXPECT_EQ(r.out, "bindlet    " BINDLET_VERSION
                   "\n"
                   "target     " +
                       host_architecture() +
                       "\n"
                       "link       shared\n"
                       "call type  command\n"
                       "key        set\n"
                       "program    sorter v2, " +
                       std::to_string(b.program.size()) + " bytes, sha256 " + sha256_of(b.program) +
                       "\n" + "routine    ISPRIME from isPrime.rexx, " +
                       std::to_string(b.isprime.size()) + " bytes, sha256 " + sha256_of(b.isprime) +
                       "\n" + "routine    SHOW from SHOW.rx, " + std::to_string(b.show.size()) +
                       " bytes, sha256 " + sha256_of(b.show) + "\n" + "image      none\n" +
                       "regina     the machine's, libregina.so.3 (Debian's libregina3; " +
                       release_of("regina") + " here)\nglibc      " + newest_glibc(dir / "app") +
                       " or later\n" + shared_parts);
  // What the key discloses has the same digests, in the same order.
  process_result disclosed = run_process({dir / "app", "--key=k3y"});
  ASSERT_EQ(disclosed.status, 0) << disclosed.err;
  std::vector<std::string> texts = disclosed_texts(disclosed.out);
  // Fatal, because the loop below pairs each text with a report line by its index.
  ASSERT_EQ(texts.size(), 3u) << disclosed.out;
  std::vector<std::string> lines = split_lines(r.out);
  // Eleven lines from bindlet to glibc, then three parts.
  ASSERT_EQ(lines.size(), 14u);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(lines[5 + i].substr(lines[5 + i].size() - 64), sha256_of(texts[i])) << i;
  }

  // The same facts as JSON: the key is a boolean, the absent image is null, and so is the version
  // of a Regina that is not linked in.
  process_result json = run_process({bindlet, "inspect", "--json", dir / "app"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\"bindlet\": \"" BINDLET_VERSION "\", \"target\": \"" + host_architecture() +
                "\", \"link\": \"shared\", \"call_type\": "
                "\"command\", \"key\": true, \"program\": {\"name\": \"sorter v2\", "
                "\"size\": " +
                std::to_string(b.program.size()) + ", \"sha256\": \"" + sha256_of(b.program) +
                "\"}, \"routines\": [{\"name\": \"ISPRIME\", \"file\": "
                "\"isPrime.rexx\", \"size\": " +
                std::to_string(b.isprime.size()) + ", \"sha256\": \"" + sha256_of(b.isprime) +
                "\"}, {\"name\": \"SHOW\", \"file\": \"SHOW.rx\", \"size\": " +
                std::to_string(b.show.size()) + ", \"sha256\": \"" + sha256_of(b.show) +
                "\"}], \"image\": null, \"regina\": {\"linked\": false, \"version\": null, "
                "\"library\": \"libregina.so.3\"}, \"glibc\": \"" +
                newest_glibc(dir / "app") +
                "\", \"parts\": [{\"id\": \"launcher\", \"name\": \"the bindlet launcher\", "
                "\"licence\": \"MIT\"}, {\"id\": \"libsodium\", \"name\": \"libsodium (the "
                "disclosure key's check)\", \"licence\": \"ISC\"}, {\"id\": \"zlib\", \"name\": "
                "\"zlib (the program's expansion)\", \"licence\": \"Zlib\"}]}\n");

  // readelf shows the section too, and strip keeps it.
  process_result readelf = run_process({"readelf", "-p", ".bindlet", dir / "app"});
  // The section separates its fields by spaces, so the space in the name "sorter v2" is written as
  // %20. The newline in the searched text makes sure that the name ends there.
  EXPECT_NE(readelf.out.find("  program " + std::to_string(b.program.size()) + " " +
                             sha256_of(b.program) + " sorter%20v2\n"),
            std::string::npos)
      << readelf.out;
  // strip rewrites dir/app in place, so this comes last: r and disclosed hold what the unstripped
  // file gave, and both must come out the same again.
  ASSERT_EQ(run_process({"strip", "--strip-all", dir / "app"}).status, 0);
  EXPECT_EQ(run_process({bindlet, "inspect", dir / "app"}).out, r.out);
  EXPECT_EQ(run_process({dir / "app", "--key=k3y"}).out, disclosed.out);
}

TEST(Inspect, TellsAStaticBuildAndAProgramWithoutKey) {
  temp_dir dir;
  run_process({"mkdir", dir / "lib"});
  built b = build_app(dir, {"--static"});
  std::string out = run_process({bindlet, "inspect", dir / "app"}).out;
  std::vector<std::string> lines = split_lines(out);
  // Ten lines up to regina, then seven parts. There is no glibc line, as the C library is inside
  // the executable.
  ASSERT_EQ(lines.size(), 17u);
  // The interpreter and the C library are linked in, and their runtimes.
  EXPECT_EQ(out.substr(out.find("part ")),
            "part       the bindlet launcher, MIT\n"
            "part       Regina, the REXX interpreter, with its regutil package, LGPL-2.0-or-later\n"
            "part       libsodium (the disclosure key's check), ISC\n"
            "part       zlib (the program's expansion), Zlib\n"
            "part       the GNU C Library, LGPL-2.1-or-later\n"
            "part       libxcrypt (the C library's crypt), LGPL-2.1-or-later\n"
            "part       the GCC and C++ runtimes, GPL-3.0-or-later WITH GCC-exception-3.1\n");
  // The interpreter linked in, as its own command names its release.
  std::string version = run_process({interpreter_for({"--static"}), "-v"}).out;
  // Drops everything up to and including the seven characters of "Regina_"; the release is then
  // what stands before the next space.
  version = version.substr(version.find("Regina_") + 7);
  EXPECT_EQ(lines[9], "regina     " + version.substr(0, version.find(' ')) +
                          ", linked in: built by the set-up of " BINDLET_HOST_ARCH
                          " from Debian's source with bindlet's patches");
  EXPECT_EQ(lines[2], "link       static");
  // Without --call-type the build falls back to subroutine, and without --name, below, to the
  // program's file name.
  EXPECT_EQ(lines[3], "call type  subroutine");
  EXPECT_EQ(lines[5], "program    main.rexx, " + std::to_string(b.program.size()) +
                          " bytes, sha256 " + sha256_of(b.program));
  // This also leaves plain.rexx in dir, which the build with --gc-sections further down packs
  // again.
  std::string app = pack_program(bindlet, dir, "say 'plain'\n", "plain");
  out = run_process({bindlet, "inspect", app}).out;
  lines = split_lines(out);
  // Three fewer than the 14 of the keyed shared build: no two routine lines, and no libsodium
  // among the parts.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(out.substr(out.find("part ")), shared_parts_without_key);
  EXPECT_EQ(lines[4], "key        none");
  // A link that drops what nothing refers to keeps the section.
  process_options o;
  // The compiler flags give each function and object a section of its own, so that the linker can
  // drop them one by one.
  o.env = {"CXXFLAGS=-ffunction-sections -fdata-sections", "LDFLAGS=-Wl,--gc-sections"};
  process_result r =
      run_process({bindlet, "build", dir / "plain.rexx", "-o", dir / "gc", "--no-key"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  // Same program, no key and the same kind of link, so the two reports must agree in full, not
  // just both exist.
  EXPECT_EQ(run_process({bindlet, "inspect", dir / "gc"}).out,
            run_process({bindlet, "inspect", app}).out);
}

// A record compiled for Windows, with a stand-in for the launcher: the PE
// file holds the section as an ELF one does.
TEST(Inspect, ReadsAWindowsExecutable) {
  const char *compiler = "x86_64-w64-mingw32-g++";
  if (run_process({"sh", "-c", std::string("command -v ") + compiler}).status != 0) {
    GTEST_SKIP() << compiler << " is not installed: no Windows executable to read";
  }
  temp_dir dir;
  write_file(dir / "p.rexx", "say 'windows'\n");
  // The record command stops at C++ source, which lets the test compile it with another compiler
  // than the one bindlet build would use.
  ASSERT_EQ(run_process({bindlet, "record", dir / "p.rexx", "--no-key", "-o", dir / "r.cc"}).status,
            0);
  write_file(dir / "main.cc", "int main() { return 0; }\n");
  // The include folder is for the header that the record needs, and -s strips the symbols, so
  // inspect has to find the record by its section. No interpreter is linked in, and the report
  // below gives its release as unknown.
  process_result cc = run_process({compiler, "-I" BINDLET_SOURCE_DIR "/launcher", "-o",
                                   dir / "p.exe", dir / "r.cc", dir / "main.cc", "-s"});
  ASSERT_EQ(cc.status, 0) << cc.err;
  process_result r = run_process({bindlet, "inspect", dir / "p.exe"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "bindlet    " BINDLET_VERSION
            "\n"
            "target     windows-x64\n"
            "link       static\n"
            "call type  subroutine\n"
            "key        none\n"
            "program    p.rexx, 14 bytes, sha256 " +
                sha256_of("say 'windows'\n") + "\n" + "image      none\n" +
                "regina     unknown, linked in: built by the set-up of windows-x64 from Debian's "
                "source with bindlet's patches\n" +
                "signed     no\n");
}

TEST(Inspect, RefusesWhatIsNoExecutableOfBindletWithStatus1) {
  temp_dir dir;
  write_file(dir / "text", "say 'hi'\n");
  // Thirty bytes keep the four magic bytes that mark an ELF file but end before its header does,
  // which takes 52 or 64 bytes.
  write_file(dir / "cut", read_file(BINDLET_COMMAND).substr(0, 30));
  // A second section named as bindlet's own: which one holds the truth?
  std::string twice = read_file(pack_program(bindlet, dir, "say 1\n", "twice"));
  // The length is given because a string made from the literal alone would stop at the NUL. With
  // the NUL, the match is the end of a name in the table of section names.
  const std::string comment(".comment\0", 9);
  size_t at = twice.find(comment);
  ASSERT_NE(at, std::string::npos);
  // A second match would leave it open whether the replacement hits the section's name or other
  // bytes.
  ASSERT_EQ(twice.find(comment, at + 1), std::string::npos);
  // Both names have eight characters, so nothing in the file moves and its offsets stay valid;
  // only the name of the compiler's comment section changes.
  twice.replace(at, comment.size(), std::string(".bindlet\0", 9));
  write_file(dir / "twice", twice);
  // Each case is a path and the end of its message; the loop adds the common beginning. The
  // bindlet command itself serves as an intact ELF file without the section, and dir/none is never
  // written.
  struct {
    std::string path;
    std::string err;
  } cases[] = {
      {dir / "text", "not an executable: neither ELF nor PE"},
      {dir / "cut", "a damaged ELF file: it is shorter than its header"},
      {dir / "twice", "it holds 2 sections named .bindlet, where bindlet writes one"},
      {bindlet,
       "it holds no .bindlet section: it was not made by bindlet, or by one too old to write it"},
      {dir / "none", "No such file or directory"},
      {dir.path, "is a directory"},
  };
  for (const auto &c : cases) {
    process_result r = run_process({bindlet, "inspect", c.path});
    EXPECT_EQ(r.status, 1) << c.path;
    // Nothing may reach standard output before the refusal, so a script never reads half a report.
    EXPECT_EQ(r.out, "") << c.path;
    EXPECT_EQ(r.err, "bindlet: error: cannot inspect '" + c.path + "': " + c.err + "\n");
  }
  // A missing argument is an error of usage, with status 2, apart from the status 1 of a file that
  // cannot be inspected.
  process_result r = run_process({bindlet, "inspect"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "bindlet: error: no executable given (bindlet inspect --help)\n");
}

}  // namespace
