// The data files and programs of data_fixture.h.
#include "data_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string all_bytes() {
  std::string b;
  // Three rounds of 0 to 255 give 768 bytes, so NUL, LF, CR and 0x1A occur inside the data, and
  // 0xFF is followed by 0x00 twice.
  for (int round = 0; round < 3; ++round)
    for (int c = 0; c < 256; ++c) b += static_cast<char>(c);
  return b;
}

// The REXX expression of f, the path beside the program of the file called
// name, whose folders are separated by '/' in name.
std::string path_of_name(char separator) {
  // With '/' the name serves as it is. For another separator TRANSLATE takes the output character
  // first: with '\' it turns table/codes.csv into table\codes.csv.
  return separator == '/' ? "f = here || name\n"
                          : std::string("f = here || translate(name, '") + separator + "', '/')\n";
}

std::string find_here(char separator) {
  // LEFT keeps the separator that LASTPOS finds, so here ends with it: /tmp/x/tool gives /tmp/x/,
  // and here || name needs nothing between.
  return std::string("parse source . . me\nhere = left(me, lastpos('") + separator + "', me))\n";
}

}  // namespace

const std::vector<data_file> &data_files() {
  static const std::vector<data_file> files = {
      {"lf.txt", "one\ntwo\nthree\n"},
      {"crlf.txt", "one\r\ntwo\r\n\r\nlast\r\n"},
      {"no final newline.txt", "first\nsecond"},
      {"empty.txt", ""},
      {"binary.bin", all_bytes()},
      {"table/codes.csv", "a,1\nb,2\n"},
      {"table/deeper/\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9\n"},
  };
  return files;
}

std::string data_reading_program(char separator) {
  // The steps share one stream, so their order counts: the LINEIN loop runs to the end, and one
  // more LINEIN then shows what a read there gives. CHARIN asks for 5 characters more than CHARS
  // reports, so that it has to stop at the end of the data by itself.
  const std::string per_file =
      "say '--' name\n"
      "say 'exists' (stream(f, 'c', 'query exists') = f) 'size' stream(f, 'c', 'query size')"
      " 'time' (stream(f, 'c', 'query datetime') <> '')\n"
      "say 'lines' lines(f) lines(f, 'C') 'chars' chars(f)\n"
      "n = 0\ndo while lines(f) > 0; n = n + 1; say n c2x(linein(f)); end\n"
      "say 'after' lines(f) chars(f) '[' || linein(f) || ']' stream(f, 's')\n"
      "call stream f, 'c', 'close'\n"
      "say 'all' c2x(charin(f, 1, chars(f) + 5)) chars(f)\n"
      "say 'open' stream(f, 'c', 'open read') stream(f, 'c', 'seek 3 read')"
      " c2x(charin(f, , 4)) stream(f, 'c', 'query position read')\n"
      "say 'line' stream(f, 'c', 'seek =2 read line') c2x(linein(f))\n"
      "call stream f, 'c', 'close'\n";
  std::string p = find_here(separator);
  p += "say 'datetime' stream(here'lf.txt', 'c', 'query datetime')\n";
  for (const data_file &d : data_files()) {
    // The name goes into a REXX literal between single quotes, so a name in data_files() must hold
    // no single quote.
    p += "name = '" + d.name + "'\n" + path_of_name(separator) + per_file;
  }
  p += "say 'absent' '[' || stream(here'absent.txt', 'c', 'query exists') || ']'"
       " lines(here'absent.txt')\n";
  // Other spellings that the system takes for the same files, told by their
  // form with '/'.
  for (const char *spelt :
       {"table//codes.csv", "./lf.txt", "table/../lf.txt", "table/./deeper/../codes.csv"}) {
    std::string here_spelt = spelt;
    for (char &c : here_spelt)
      if (c == '/') c = separator;
    p += "f = here'" + here_spelt + "'\nsay '" + spelt +
         "' (stream(f, 'c', 'query exists') <> '') chars(f) c2x(linein(f))\n"
         "call stream f, 'c', 'close'\n";
  }
  return p;
}

std::string data_writing_program(char separator) {
  // The close between the attempts makes the next one start on a closed stream, not in the state
  // that the write before it left.
  return find_here(separator) +
         "f = here'lf.txt'\n"
         "say lineout(f, 'more') stream(f, 'd')\ncall stream f, 'c', 'close'\n"
         "say charout(f, 'more') stream(f, 's')\ncall stream f, 'c', 'close'\n"
         "say stream(f, 'c', 'open write') stream(f, 'c', 'open both')"
         " stream(f, 'c', 'open write append')\n"
         "call stream f, 'c', 'close'\n"
         "do while lines(f) > 0; say linein(f); end\n";
}

void write_data_sources(const temp_dir &dir, const std::string &program) {
  // mkdir makes one level at a time, so parents come before children, and the files written below
  // need their folders.
  mkdir((dir / "src").c_str(), 0755);
  mkdir((dir / "src/table").c_str(), 0755);
  mkdir((dir / "src/table/deeper").c_str(), 0755);
  write_file(dir / "src/tool.rexx", program);
  for (const data_file &d : data_files()) {
    write_file(dir / ("src/" + d.name), d.bytes);
    // The first entry is the access time, the second the modification time. They are set after the
    // write, which would change the latter.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    utimensat(AT_FDCWD, (dir / ("src/" + d.name)).c_str(), times, 0);
  }
}

void write_data_writing_sources(const temp_dir &dir, char separator) {
  // The files are written before the modes are set: with 0444 already on lf.txt, a user other than
  // root could not write it.
  write_data_sources(dir, data_writing_program(separator));
  chmod(dir.path.c_str(), 0755);
  chmod((dir / "src").c_str(), 0755);
  chmod((dir / "src/tool.rexx").c_str(), 0644);
  chmod((dir / "src/lf.txt").c_str(), 0444);
}

std::vector<std::string> data_options(const temp_dir &dir) {
  return {"--data", dir / "src/lf.txt",
          "--data", dir / "src/crlf.txt",
          "--data", dir / "src/no final newline.txt",
          "--data", dir / "src/empty.txt",
          "--data", dir / "src/binary.bin",
          "--data", dir / "src/table/"};
}

std::vector<std::string> as_user_bound_by_modes(std::vector<std::string> argv) {
  // setpriv runs the rest of argv as its command, so the prefix goes in front. For a user other
  // than root argv comes back unchanged.
  if (geteuid() == 0)
    argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  return argv;
}
