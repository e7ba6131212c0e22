// What a Windows executable carries besides its program: the manifest, read
// back with wrestool and shown to work under wine (a file name beyond ASCII
// opened); the version resource and the icon of the options; the subsystem
// (objdump -p); the signature, made with a certificate authority of the
// test's own and checked with osslsigncode verify; and the refusals of what
// cannot be used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "packing.h"
#include "process.h"
#include "wine.h"

namespace {

// The build passes this prefix in as a macro. It is shared by the tests: build hands it over as
// --target-prefix, and the CMake test finds the toolchain file below it, in the folder named by
// arch.
const std::string targets = TARGETS_DIR;
const std::string arch = "windows-x64";

// Adds the Windows target under the shared prefix. The fixture calls it before each test rather
// than once, so the command has to succeed when the target is already there. The function returns
// void because ASSERT_EQ leaves by a plain return.
void set_up() {
  process_result r = run_process({bindlet, "target", "add", arch, "--prefix", targets});
  ASSERT_EQ(r.status, 0) << r.err;
}

// The tests share no state but the prefix on the disk; each makes its own temporary folders, so
// they can run in whatever order.
class WindowsResources : public testing::Test {
 protected:
  // A failed ASSERT_EQ only returns from set_up. ASSERT_NO_FATAL_FAILURE carries the failure into
  // SetUp, and googletest then skips the test's body instead of building for a target that could
  // not be added.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(set_up()); }
};

// bindlet build of program (written to dir/name.rexx) into dir/name.exe for
// Windows, with options.
process_result build(const temp_dir &dir, const std::string &name, const std::string &program,
                     const std::vector<std::string> &options,
                     const process_options &how = process_options()) {
  // The name of this file is part of the result: without --name it becomes the product name of the
  // version resource, and inspect prints it. Two builds compared byte for byte therefore use the
  // same name.
  write_file(dir / (name + ".rexx"), program);
  // Nothing is checked here. The caller judges status and err, so the tests of refusals go through
  // the same command line as those of good builds.
  std::vector<std::string> argv = {
      bindlet,    "build", dir / (name + ".rexx"), "-o",   dir / (name + ".exe"), "--no-key",
      "--target", arch,    "--target-prefix",      targets};
  argv.insert(argv.end(), options.begin(), options.end());
  return run_process(argv, how);
}

// A resource of exe as wrestool extracts it (raw: as stored), by type.
std::string resource(const std::string &exe, int type, bool raw = true) {
  // The types asked for below are 3 (one image of an icon), 14 (the group that lists the images),
  // 16 (the version) and 24 (the manifest).
  std::vector<std::string> argv = {"wrestool", "-x", "--type=" + std::to_string(type), exe};
  // Goes in after "-x", ahead of the type. Without it wrestool builds a usable file out of the
  // resource: for type 14, an .ico made of the group and its images.
  if (raw) argv.insert(argv.begin() + 2, "--raw");
  process_result r = run_process(argv);
  // A failure is recorded but the output is returned all the same, so the caller's own comparison
  // then fails too.
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The value of key among the strings of a version resource (as
// utf8_of_utf16 gives them), "" when there is none: each value follows its
// key, both ended by a NUL unit, padded to 32 bits.
std::string version_value(const std::string &strings, const std::string &key) {
  // The NUL is part of what is searched for, so a key that is only the beginning of a longer one
  // does not match.
  size_t at = strings.find(key + std::string(1, '\0'));
  if (at == std::string::npos) return "";
  // Skips the key's terminator and the padding after it in one go, however many NULs there are.
  // This relies on utf8_of_utf16 keeping the NUL units.
  size_t value = strings.find_first_not_of('\0', at + key.size() + 1);
  if (value == std::string::npos) return "";
  return strings.substr(value, strings.find('\0', value) - value);
}

// UTF-16LE as UTF-8 (the version resource's strings), NUL units kept.
std::string utf8_of_utf16(const std::string &data) {
  std::string out;
  // Takes one unit of two bytes at a time, low byte first; the bound i + 1 leaves out an odd last
  // byte. Units are not joined into surrogate pairs, so the strings compared keep to characters up
  // to U+FFFF.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    unsigned u = static_cast<unsigned char>(data[i]) | static_cast<unsigned char>(data[i + 1]) << 8;
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      // Shifts bind tighter than the or. For "ü", u is 0xfc: 0xc0 | 3 gives 0xc3, and the low six
      // bits give 0x80 | 0x3c = 0xbc.
      out += static_cast<char>(0xc0 | u >> 6);
      out += static_cast<char>(0x80 | (u & 0x3f));
    } else {
      // Three bytes carry 4, 6 and 6 bits of the unit, which covers the whole range from 0x800 to
      // 0xffff.
      out += static_cast<char>(0xe0 | u >> 12);
      out += static_cast<char>(0x80 | (u >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (u & 0x3f));
    }
  }
  return out;
}

// Appends the low 16 bits of v, low byte first, as icon files store their numbers; higher bits are
// dropped.
void put16(std::string *s, unsigned v) {
  s->push_back(static_cast<char>(v & 0xff));
  s->push_back(static_cast<char>(v >> 8 & 0xff));
}
// The low half goes first, so the four bytes come out in little-endian order whatever the host's
// own order is.
void put32(std::string *s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// An icon file of two images, 16 and 32 pixels square at 32 bits, laid out
// as an icon file is: the directory, then each image in its order.
std::string icon_file() {
  const unsigned sizes[] = {16, 32};
  std::vector<std::string> images;
  for (unsigned s : sizes) {
    std::string image;
    // The size of this header. The fields that follow add up to it: three of 4 bytes, two of 2
    // bytes and six zero words make 12 + 4 + 24 = 40.
    put32(&image, 40);
    put32(&image, s);
    put32(&image, 2 * s);  // the colours and the mask
    put16(&image, 1);
    put16(&image, 32);
    for (int i = 0; i < 6; ++i) put32(&image, 0);
    // The top byte stays 0xff, which makes the pixel opaque: the product wraps at 32 bits, and
    // shifting it right by 8 leaves only 24. The multiplier spreads the values, so that a moved or
    // mixed up pixel shows in a comparison.
    for (unsigned p = 0; p < s * s; ++p) put32(&image, 0xff000000u | (p * 2654435761u >> 8));
    // The mask has one bit a pixel, and its rows are padded to 32 bits: 4 bytes a row for both
    // sizes, hence 64 bytes and 128. The images are thus 40 + 1024 + 64 = 1128 and 40 + 4096 + 128
    // = 4264 bytes.
    image.append(static_cast<size_t>((s + 31) / 32 * 4 * s), '\0');
    images.push_back(image);
  }
  std::string file;
  put16(&file, 0);
  put16(&file, 1);
  // The number of images. It has to agree with sizes, and with the 2 in the first offset and in
  // the loop below.
  put16(&file, 2);
  // The first image starts behind the directory: 6 bytes of header and two entries of 16, so at
  // 38. The second follows at 38 + 1128 = 1166, and the file ends at 5430.
  uint32_t offset = 6 + 16 * 2;
  for (size_t i = 0; i < 2; ++i) {
    // An entry takes 16 bytes: four single ones, two 16-bit numbers, then the image's size at byte
    // 8 and its offset at byte 12. The icon test reads size and offset back from these places.
    file.push_back(static_cast<char>(sizes[i]));
    file.push_back(static_cast<char>(sizes[i]));
    file.push_back(0);
    file.push_back(0);
    put16(&file, 1);
    put16(&file, 32);
    put32(&file, static_cast<uint32_t>(images[i].size()));
    put32(&file, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const std::string &image : images) file += image;
  return file;
}

// The fixed part of a version resource: the four numbers of its file and
// product versions.
std::vector<unsigned> fixed_versions(const std::string &version) {
  std::vector<unsigned> v;
  // The signature 0xFEEF04BD as it lies in the file, low byte first. It marks the start of the
  // fixed part, so the headers in front of it need not be parsed.
  size_t at = version.find(std::string("\xbd\x04\xef\xfe", 4));
  // The last version word ends 24 bytes after the signature. A resource that is missing or too
  // short gives an empty vector, which cannot equal the eight numbers a test expects.
  if (at == std::string::npos || at + 24 > version.size()) return v;
  auto u16 = [&](size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(version[i]) |
                                 static_cast<unsigned char>(version[i + 1]) << 8);
  };
  // Each version is two 32-bit words, the high one first, each of two 16-bit halves.
  for (size_t word : {8, 12, 16, 20}) {
    // The upper half of a little-endian word lies 2 bytes further on and is the earlier number.
    // 1.20.300.65535 is stored as the words 0x00010014 and 0x012cffff, and is read back as 1, 20,
    // 300, 65535.
    v.push_back(u16(at + word + 2));
    v.push_back(u16(at + word));
  }
  return v;
}

// With no options given, the version is all zeros and the names fall back to the source file's. A
// field without a default, such as the company, is left out rather than written empty.
TEST_F(WindowsResources, EveryExecutableCarriesTheManifestAndADefaultVersion) {
  temp_dir dir;
  process_result r = build(dir, "plain", "say 'plain'\n", {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string manifest = resource(dir / "plain.exe", 24);
  for (const char *part :
       {"<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">"
        "UTF-8</activeCodePage>",
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
        "true</longPathAware>",
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
        "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>"}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part << " in\n" << manifest;
  }
  // rfind with position 0 can match only at the very start, so this checks that nothing, such as a
  // byte order mark, comes before the XML declaration.
  EXPECT_EQ(manifest.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << manifest;
  std::string version = resource(dir / "plain.exe", 16);
  EXPECT_EQ(fixed_versions(version), std::vector<unsigned>({0, 0, 0, 0, 0, 0, 0, 0}));
  std::string strings = utf8_of_utf16(version);
  EXPECT_EQ(version_value(strings, "ProductName"), "plain.rexx");
  EXPECT_EQ(version_value(strings, "FileDescription"), "plain.rexx");
  EXPECT_EQ(version_value(strings, "FileVersion"), "0.0.0.0");
  EXPECT_EQ(strings.find("CompanyName"), std::string::npos);
  // No icon unless one is given.
  r = run_process({"wrestool", "-l", "--type=14", dir / "plain.exe"});
  EXPECT_EQ(r.out, "");
  r = run_under_wine(dir / "plain.exe", {});
  EXPECT_EQ(r.out, "plain\r\n");
  EXPECT_EQ(r.status, 0);
}

// The manifest's code page: the interpreter's ANSI calls take the program's
// UTF-8 name of a real file (no --data: the file beside it, on the disk).
TEST_F(WindowsResources, AFileNameBeyondAsciiOpens) {
  temp_dir dir;
  write_file(dir / "Grüße.txt", "erste Zeile\nzweite\n");
  const std::string program =
      "say stream('Grüße.txt', 'c', 'query exists') <> ''\n"
      "say linein('Grüße.txt')\n"
      "say lines('Grüße.txt')\n"
      "call lineout 'Ärger.txt', 'geschrieben'\n"
      "call lineout 'Ärger.txt'\n";
  // No --data is given, so the names have to be resolved at run time against the folder the
  // program runs in.
  process_result r = build(dir, "names", program, {});
  ASSERT_EQ(r.status, 0) << r.err;
  process_options o;
  // The program names its files without a folder, so it has to run in the one that holds them.
  o.cwd = dir.path;
  r = run_under_wine(dir / "names.exe", {}, o);
  // The first 1 says that the file was found, and the last is the count of lines left once linein
  // has taken the first of the two.
  EXPECT_EQ(r.out, "1\r\nerste Zeile\r\n1\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // Reading the file back under its UTF-8 name on the host shows that the name was created right,
  // not merely that the program could find again what it wrote. The line ends as on Windows.
  EXPECT_EQ(read_file(dir / "Ärger.txt"), "geschrieben\r\n");
}

TEST_F(WindowsResources, VersionResourceAndIconAreTheOptions) {
  temp_dir dir;
  const std::string icon = icon_file();
  write_file(dir / "tool.ico", icon);
  // The numbers are picked for their width: 300 needs both bytes of its half and 65535 fills it.
  // The company holds quotes, an ampersand and a backslash, which must arrive unchanged, along
  // with letters beyond ASCII.
  process_result r = build(dir, "tool", "say 'tool'\n",
                           {"--version-info", "1.20.300.65535", "--description", "Counts the words",
                            "--company", "Müller & \"Söhne\" \\ Co", "--copyright", "© 2026 Müller",
                            "--icon", dir / "tool.ico", "--name", "wordcount"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string exe = dir / "tool.exe";
  std::string version = resource(exe, 16);
  // One option sets both the file version and the product version, so the four numbers appear
  // twice.
  EXPECT_EQ(fixed_versions(version), std::vector<unsigned>({1, 20, 300, 65535, 1, 20, 300, 65535}));
  std::string strings = utf8_of_utf16(version);
  const std::string values[][2] = {
      {"CompanyName", "Müller & \"Söhne\" \\ Co"}, {"FileDescription", "Counts the words"},
      {"FileVersion", "1.20.300.65535"},           {"InternalName", "wordcount"},
      {"LegalCopyright", "© 2026 Müller"},         {"ProductName", "wordcount"},
      {"ProductVersion", "1.20.300.65535"}};
  // --name, not the source file's name, supplies InternalName and ProductName here, in contrast to
  // the default in the first test.
  for (const auto &v : values) EXPECT_EQ(version_value(strings, v[0]), v[1]) << v[0];
  // Each image is the file's, byte for byte, and the group lists them as
  // the file does: icotool reads the icon that wrestool puts together.
  for (int i = 0; i < 2; ++i) {
    uint32_t size = 0, offset = 0;
    // Reads two little-endian numbers from entry i of the icon's directory, highest byte first so
    // that each step shifts the earlier ones up. For i = 0 this gives size 1128 and offset 38.
    for (int b = 3; b >= 0; --b) {
      size = size << 8 | static_cast<unsigned char>(icon[6 + 16 * i + 8 + b]);
      offset = offset << 8 | static_cast<unsigned char>(icon[6 + 16 * i + 12 + b]);
    }
    // The images are numbered from 1 in the order of the icon file, so image i of the file is the
    // resource named i + 1.
    r = run_process(
        {"wrestool", "-x", "--raw", "--type=3", "--name=" + std::to_string(i + 1), exe});
    EXPECT_TRUE(r.out == icon.substr(offset, size)) << "image " << i + 1;
  }
  // Not raw: wrestool joins the group and the images into an icon file again. If the group named a
  // wrong image or size, its listing would differ from the original's.
  write_file(dir / "back.ico", resource(exe, 14, false));
  const std::string listing =
      "--icon --index=1 --width=16 --height=16 --bit-depth=32 --palette-size=0\n"
      "--icon --index=2 --width=32 --height=32 --bit-depth=32 --palette-size=0\n";
  for (const char *file : {"tool.ico", "back.ico"}) {
    r = run_process({"icotool", "-l", dir / file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, listing) << file;
  }
  r = run_under_wine(exe, {});
  EXPECT_EQ(r.out, "tool\r\n");
}

// The same inputs give the same bytes, wherever the icon and the output lie:
// the resources hold no path and no date.
TEST_F(WindowsResources, ResourcesAreReproducible) {
  // The two builds differ in the output folder and in the icon's folder and name, while the source
  // keeps its name, since that goes into the executable.
  temp_dir one, two;
  run_process({"mkdir", "-p", two / "deeper/folder"});
  write_file(one / "a.ico", icon_file());
  write_file(two / "deeper/folder/other.ico", icon_file());
  const std::vector<std::string> common = {"--version-info", "2.0.0.1", "--company", "Example"};
  std::vector<std::string> a = common, b = common;
  a.insert(a.end(), {"--icon", one / "a.ico"});
  b.insert(b.end(), {"--icon", two / "deeper/folder/other.ico"});
  ASSERT_EQ(build(one, "same", "say 'same'\n", a).status, 0);
  ASSERT_EQ(build(two, "same", "say 'same'\n", b).status, 0);
  std::string first = read_file(one / "same.exe");
  ASSERT_FALSE(first.empty());
  // Compared inside EXPECT_TRUE, so that a failure does not print two whole executables.
  EXPECT_TRUE(first == read_file(two / "same.exe"));
  // Equal files could still hold a path common to both; this looks for the output folder itself.
  EXPECT_EQ(first.find(one.path), std::string::npos);
}

// objdump -p names the subsystem; a program of the windows subsystem writes
// where its standard streams lead, as the console one does.
TEST_F(WindowsResources, SubsystemIsTheOneAskedFor) {
  temp_dir dir;
  // Covers both streams and a failing end: a line on each, then a division by zero, whose message
  // and exit status must be the same for both subsystems.
  const std::string program = "say 'out'\ncall lineout 'STDERR', 'err'\nsay 1/0\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "(Windows CUI)"},
      {{"--windows-subsystem", "console"}, "(Windows CUI)"},
      {{"--windows-subsystem", "windows"}, "(Windows GUI)"}};
  // Collected over the loop and compared after it. Each pass overwrites sub.exe, so it is
  // inspected and run before the next build.
  std::vector<process_result> runs;
  for (const auto &c : cases) {
    process_result r = build(dir, "sub", program, c.first);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_process({"x86_64-w64-mingw32-objdump", "-p", dir / "sub.exe"});
    size_t at = r.out.find("\nSubsystem\t");
    ASSERT_NE(at, std::string::npos);
    // Cuts out the one line, from behind the newline that was matched up to the next, so that the
    // subsystem's name is not found elsewhere in the long listing.
    std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(c.second), std::string::npos) << line;
    runs.push_back(run_under_wine(dir / "sub.exe", {}));
  }
  EXPECT_EQ(runs[0].out, "out\r\n");
  EXPECT_NE(runs[0].err.find("Error 42.3: Arithmetic overflow; divisor must not be zero"),
            std::string::npos)
      << runs[0].err;
  // The first run is the one without an option. It was checked against fixed text above, so
  // agreeing with it is enough for the others.
  for (const process_result &r : runs) {
    EXPECT_EQ(r.out, runs[0].out);
    EXPECT_EQ(r.err, runs[0].err);
    EXPECT_EQ(r.status, runs[0].status);
  }
}

// A certificate authority of the test's own, a code-signing certificate it
// issued, and another key.
struct test_ca {
  // Has to stay the first member: the paths below are initialised from it, and members are
  // initialised in the order of their declaration.
  temp_dir dir;
  std::string ca = dir / "ca.pem", cert = dir / "signer.pem", key = dir / "signer.key",
              other_key = dir / "other.key", encrypted_key = dir / "encrypted.key",
              pkcs12 = dir / "signer.p12", password = dir / "password.txt";
  test_ca() {
    // Reports a failed step with openssl's own message but does not stop, so later steps may fail
    // in its wake. The first message is the one to read.
    auto openssl = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "openssl");
      process_result r = run_process(args);
      EXPECT_EQ(r.status, 0) << r.err;
    };
    // The extensions go in when the certificate is issued, below. They make it an end certificate
    // meant for signing code, not an authority.
    write_file(dir / "ext.cnf",
               "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
               "extendedKeyUsage=codeSigning\n");
    // The order matters from here on: the authority's key and certificate come first, then the
    // signer's key and request, then the certificate issued from them, and last the encrypted
    // copies of that same key.
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir / "ca.key", "-out", ca,
             "-days", "3650", "-subj", "/CN=Bindlet Test CA"});
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", dir / "signer.csr",
             "-subj", "/CN=Bindlet Test Signer/O=Example Ltd"});
    openssl({"x509", "-req", "-in", dir / "signer.csr", "-CA", ca, "-CAkey", dir / "ca.key",
             "-set_serial", "4660", "-out", cert, "-days", "3650", "-extfile", dir / "ext.cnf"});
    // A valid key that does not belong to the certificate, for the test of a mismatch.
    openssl({"genrsa", "-out", other_key, "2048"});
    // openssl takes the first line of the file without its newline, so the password is "correct
    // horse", just what the signing test puts into the environment variable.
    write_file(password, "correct horse\n");
    openssl({"pkey", "-in", key, "-aes256", "-passout", "file:" + password, "-out", encrypted_key});
    openssl({"pkcs12", "-export", "-in", cert, "-inkey", key, "-passout", "file:" + password,
             "-out", pkcs12});
  }
};

// Names the test's authority as the one to trust; the status is 0 only for a signature that
// verifies against it. An unsigned executable fails too, as the CMake test expects.
process_result verify(const test_ca &ca, const std::string &exe) {
  return run_process({"osslsigncode", "verify", "-CAfile", ca.ca, "-in", exe});
}

TEST_F(WindowsResources, SignedExecutableVerifiesRunsAndIsInspected) {
  test_ca ca;
  temp_dir dir;
  process_options at_epoch;
  // Fixes the signing time. Without it two signatures made at different moments would differ, and
  // the byte comparisons below could not hold.
  at_epoch.env = {"SOURCE_DATE_EPOCH=1700000000"};
  const std::string program = "say 'signed' arg(1)\nexit 4\n";
  process_result r =
      build(dir, "one", program, {"--sign-cert", ca.cert, "--sign-key", ca.key}, at_epoch);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string exe = dir / "one.exe";
  r = verify(ca, exe);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Signature verification: ok"), std::string::npos) << r.out;
  // The signing time is SOURCE_DATE_EPOCH's: 2023-11-14 22:13:20 UTC.
  EXPECT_NE(r.out.find("Nov 14 22:13:20 2023 GMT"), std::string::npos) << r.out;
  r = run_under_wine(exe, {"x"});
  EXPECT_EQ(r.out, "signed x\r\n");
  EXPECT_EQ(r.status, 4);
  r = run_process({bindlet, "inspect", exe});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("program    one.rexx, 27 bytes, sha256 "), std::string::npos) << r.out;
  // inspect only reports the name in the signature and says so; the check against the authority is
  // left to verify.
  EXPECT_NE(r.out.find("\nsigned     by CN=Bindlet Test Signer, O=Example Ltd (not verified)\n"),
            std::string::npos)
      << r.out;
  r = run_process({bindlet, "inspect", "--json", exe});
  EXPECT_NE(r.out.find(", \"signature\": {\"signer\": \"CN=Bindlet Test Signer, O=Example "
                       "Ltd\"}}\n"),
            std::string::npos)
      << r.out;

  // The same inputs at the same time sign alike, the key from PEM or, with
  // its password from the environment or a file, from PKCS#12 or encrypted PEM.
  process_options with_password = at_epoch;
  // The file source and the environment give the same password, and all three sources give the
  // same key, so the signatures can be compared with the first build's.
  with_password.env.push_back("SIGNING_PASSWORD=correct horse");
  const std::vector<std::string> others[] = {
      {"--sign-cert", ca.cert, "--sign-key", ca.key},
      {"--sign-cert", ca.pkcs12, "--sign-password-env", "SIGNING_PASSWORD"},
      {"--sign-cert", ca.cert, "--sign-key", ca.encrypted_key, "--sign-password-file",
       ca.password}};
  temp_dir again;
  // Each pass overwrites one.exe in the second folder, which keeps the source's name and with it
  // the recorded one. The first entry repeats the first build and shows that signing itself
  // repeats.
  for (const auto &options : others) {
    r = build(again, "one", program, options, with_password);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(again / "one.exe") == read_file(exe)) << options[1];
  }
  // Unsigned, the executable is the same but for the signature.
  r = build(again, "one", program, {});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_process({bindlet, "inspect", again / "one.exe"});
  EXPECT_NE(r.out.find("\nsigned     no\n"), std::string::npos) << r.out;
  r = run_process({"osslsigncode", "remove-signature", "-in", exe, "-out", again / "removed.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(again / "removed.exe") == read_file(again / "one.exe"));
  // bindlet sign signs it afterwards as the build does, keeping its mode,
  // and once only.
  r = run_process(
      {bindlet, "sign", again / "one.exe", "--sign-cert", ca.cert, "--sign-key", ca.key}, at_epoch);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_file(again / "one.exe") == read_file(exe));
  struct stat st;
  ASSERT_EQ(stat((again / "one.exe").c_str(), &st), 0);
  // The owner's execute bit has to survive the rewriting of the file.
  EXPECT_NE(st.st_mode & 0100, 0u);
  // The file was signed just above, so this second attempt must be refused, and the message names
  // the way out.
  r = run_process(
      {bindlet, "sign", again / "one.exe", "--sign-cert", ca.cert, "--sign-key", ca.key});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bindlet: error: cannot sign '" + again / "one.exe" +
                       "': it is signed already (osslsigncode remove-signature takes the "
                       "signature away)\n");
  write_file(again / "one.rexx", program);
  r = run_process(
      {bindlet, "sign", again / "one.rexx", "--sign-cert", ca.cert, "--sign-key", ca.key});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bindlet: error: cannot sign '" + again / "one.rexx" +
                       "': not an executable: neither ELF nor PE\n");
}

// --ship's kit carries the resources' object: it relinks the executable
// as it was before it was signed.
TEST_F(WindowsResources, ShipKitRelinksTheExecutableBeforeItsSignature) {
  test_ca ca;
  temp_dir dir;
  write_file(dir / "kit.ico", icon_file());
  // The icon and the company make sure that there is something in the resources to relink; a kit
  // without them would give a different file.
  process_result r = build(dir, "kit", "say 'kit'\n",
                           {"--icon", dir / "kit.ico", "--company", "Example", "--ship",
                            dir / "ship", "--sign-cert", ca.cert, "--sign-key", ca.key});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists(dir / "ship/objects/resources.o"));
  r = run_process({"sh", dir / "ship/relink.sh"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The relinked file has no signature, so the shipped one has to lose its own before the two can
  // be equal.
  r = run_process(
      {"osslsigncode", "remove-signature", "-in", dir / "kit.exe", "-out", dir / "unsigned.exe"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir / "ship/kit.exe") == read_file(dir / "unsigned.exe"));
}

// inspect reads a damaged signature without trusting it: a certificate
// table outside the file is refused, a signature that cannot be parsed is
// told as such.
TEST_F(WindowsResources, InspectReadsADamagedSignatureSafely) {
  test_ca ca;
  temp_dir dir;
  process_result r =
      build(dir, "hurt", "say 'hurt'\n", {"--sign-cert", ca.cert, "--sign-key", ca.key});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string data = read_file(dir / "hurt.exe");
  // Reads a little-endian number by bytes, so neither the host's order nor the alignment matters.
  // It reads from data, the undamaged file, even after the copies are changed.
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<unsigned char>(data[at + b]);
    return v;
  };
  // The certificate table's entry among the data directories of PE32+.
  size_t entry = u32(0x3c) + 24 + 112 + 4 * 8;
  uint32_t table = u32(entry), size = u32(entry + 4);
  // This entry holds an offset in the file, not an address in memory. The table has to be the last
  // thing in the file, since the cut below relies on it.
  ASSERT_EQ(static_cast<size_t>(table) + size, data.size());
  std::string outside = data;
  // Sets the highest byte of the table's offset, which moves it to about 2 GB, far beyond the end
  // of the file.
  outside[entry + 3] = '\x7f';
  write_file(dir / "outside.exe", outside);
  r = run_process({bindlet, "inspect", dir / "outside.exe"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bindlet: error: cannot inspect '" + dir / "outside.exe" +
                       "': a damaged PE file: its certificate table lies outside it\n");
  // Every length in the signature's first fields made too long: the record
  // is read, the signer is not. The file cut in its signature is damaged.
  std::string garbled = data;
  // Starts 8 bytes in, behind the table's own header with its length, so the table still fits the
  // file and only the signature inside it is spoilt.
  for (size_t at = table + 8; at < table + 8 + 64; ++at) garbled[at] = '\xff';
  // Keeps the table's header and half of the signature. The directory still states the full size,
  // so the table now runs past the end.
  std::string cut = data.substr(0, table + 8 + (size - 8) / 2);
  for (const std::string &damaged : {garbled, cut}) {
    write_file(dir / "damaged.exe", damaged);
    r = run_process({bindlet, "inspect", dir / "damaged.exe"});
    // The size tells the two cases apart: the garbled file has kept its length, the cut one has
    // not.
    if (damaged.size() == data.size()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("\nprogram    hurt.rexx, 11 bytes"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("\nsigned     by a signer that cannot be read (not verified)\n"),
                std::string::npos)
          << r.out;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("its certificate table lies outside it"), std::string::npos) << r.err;
    }
  }
}

TEST_F(WindowsResources, AFlippedByteFailsVerification) {
  test_ca ca;
  temp_dir dir;
  process_result r =
      build(dir, "flip", "say 'flip'\n", {"--sign-cert", ca.cert, "--sign-key", ca.key});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string data = read_file(dir / "flip.exe");
  // The untouched file must verify first; otherwise the failure below would prove nothing about
  // the flipped byte.
  ASSERT_EQ(verify(ca, dir / "flip.exe").status, 0);
  // A byte of the program's record, in the middle of the file's sections.
  size_t at = data.find("flip.rexx");
  ASSERT_NE(at, std::string::npos);
  // Flips the bit that separates the cases of ASCII letters: "f" becomes "F". The length and the
  // layout of the file stay as they were.
  data[at] ^= 0x20;
  write_file(dir / "flipped.exe", data);
  r = verify(ca, dir / "flipped.exe");
  EXPECT_NE(r.status, 0);
  EXPECT_NE((r.out + r.err).find("Signature verification: failed"), std::string::npos)
      << r.out << r.err;
}

TEST_F(WindowsResources, WhatCannotBeUsedIsRefused) {
  test_ca ca;
  temp_dir dir;
  write_file(dir / "picture.ico", "\x89PNG\r\n\x1a\n not an icon at all");
  std::string cut = icon_file();
  // Takes 10 bytes off the end of the second image: it should run from 1166 to 5430, but the file
  // now stops at 5420. The first image is still whole, so the message must name image 2.
  cut.resize(cut.size() - 10);
  write_file(dir / "cut.ico", cut);
  struct refusal {
    std::vector<std::string> options;
    int status;
    std::string message;
  };
  const std::string pic = dir / "picture.ico", cut_icon = dir / "cut.ico";
  // The path that build writes to for the name "bad". No case below may leave a file there, so a
  // single leftover would also fail the cases after it.
  const std::string out = dir / "bad.exe";
  // The status tells the kinds of refusal apart: 2 for a command line that is wrong in itself, 1
  // for a file, key or password that cannot be used. The versions tried are too short, one above
  // the limit, and followed by a space.
  const refusal cases[] = {
      {{"--icon", pic},
       1,
       "bindlet: error: cannot use the icon '" + pic +
           "': it is not an icon file (.ico): its first bytes are not an icon's header\n"},
      {{"--icon", cut_icon},
       1,
       "bindlet: error: cannot use the icon '" + cut_icon +
           "': it is not an icon file (.ico): its image 2 lies outside the file\n"},
      {{"--version-info", "1.2.3"},
       2,
       "bindlet: error: --version-info is four numbers of 0 to 65535 joined by dots (1.2.3.4), "
       "not '1.2.3' (bindlet build --help)\n"},
      {{"--version-info", "1.2.3.65536"},
       2,
       "bindlet: error: --version-info is four numbers of 0 to 65535 joined by dots (1.2.3.4), "
       "not '1.2.3.65536' (bindlet build --help)\n"},
      {{"--version-info", "1.2.3.4 "},
       2,
       "bindlet: error: --version-info is four numbers of 0 to 65535 joined by dots (1.2.3.4), "
       "not '1.2.3.4 ' (bindlet build --help)\n"},
      {{"--windows-subsystem", "gui"},
       2,
       "bindlet: error: --windows-subsystem is console or windows, not 'gui' (bindlet build "
       "--help)\n"},
      {{"--company", "two\nlines"},
       2,
       "bindlet: error: --company holds a control byte (bindlet build --help)\n"},
      {{"--sign-key", ca.key},
       2,
       "bindlet: error: --sign-key, --sign-password-file, --sign-password-env and "
       "--timestamp-url go with --sign-cert FILE (bindlet build --help)\n"},
      {{"--sign-cert", ca.cert, "--sign-key", ca.encrypted_key},
       1,
       "bindlet: error: cannot use the key '" + ca.encrypted_key +
           "': it is encrypted, and no password is given (--sign-password-file FILE or "
           "--sign-password-env VAR)\n"},
      {{"--sign-cert", ca.pkcs12, "--sign-password-env", "BINDLET_TEST_UNSET_PASSWORD"},
       1,
       "bindlet: error: cannot sign with the key '" + ca.pkcs12 +
           "': the environment variable BINDLET_TEST_UNSET_PASSWORD that --sign-password-env "
           "names is not set\n"},
  };
  for (const refusal &c : cases) {
    process_result r = build(dir, "bad", "say 'bad'\n", c.options);
    EXPECT_EQ(r.status, c.status) << c.options[0];
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(file_exists(out)) << c.options[0];
  }
  // osslsigncode's own messages come first, then what they mean.
  const std::pair<std::vector<std::string>, std::string> failures[] = {
      {{"--sign-cert", ca.cert, "--sign-key", ca.other_key},
       "bindlet: error: cannot sign '" + out +
           "': osslsigncode failed with exit status 255: the key does not match the "
           "certificate\n"},
      {{"--sign-cert", ca.pkcs12, "--sign-password-file", dir / "bad.rexx"},
       "bindlet: error: cannot sign '" + out +
           "': osslsigncode failed with exit status 255: the password is wrong\n"}};
  for (const auto &f : failures) {
    process_result r = build(dir, "bad", "say 'bad'\n", f.first);
    EXPECT_EQ(r.status, 4);
    // The password (here the program's line) is shown nowhere.
    EXPECT_EQ(r.err.find("say 'bad'"), std::string::npos) << r.err;
    // Guards the subtraction below: with a shorter err it would wrap around, and substr would
    // throw instead of reporting a failure.
    ASSERT_GE(r.err.size(), f.second.size());
    EXPECT_EQ(r.err.substr(r.err.size() - f.second.size()), f.second);
    // The program was ready to be signed, yet a failed signing must not leave an unsigned
    // executable at the output path.
    EXPECT_FALSE(file_exists(out));
  }
  // The options are a Windows executable's.
  write_file(dir / "host.rexx", "say 'host'\n");
  // The icon given here is not a usable one either, but the status is 2: the missing target is
  // noticed before the icon is looked at.
  process_result r = run_process({bindlet, "build", dir / "host.rexx", "-o", dir / "host",
                                  "--no-key", "--icon", dir / "picture.ico"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "bindlet: error: --version-info, --description, --company, --copyright, --icon, "
            "--windows-subsystem and the signing go with --target windows-x64 (bindlet build "
            "--help)\n");
  EXPECT_FALSE(file_exists(dir / "host"));
  // record writes the resources only as a script, and never over a file that
  // it did not write.
  r = run_process({bindlet, "record", dir / "host.rexx", "-o", dir / "host.cc", "--no-key",
                   "--company", "Example"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "bindlet: error: the resource options go with --resource-script FILE (bindlet record "
            "--help)\n");
  // The script's path is that of a file which the test wrote, not record. It must be refused, and
  // the check at the end shows the old contents untouched.
  r = run_process({bindlet, "record", dir / "host.rexx", "-o", dir / "host.cc", "--no-key",
                   "--resource-script", dir / "picture.ico"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("bindlet: error: cannot write '" + dir / "picture.ico" + "': it exists"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(dir / "picture.ico"), "\x89PNG\r\n\x1a\n not an icon at all");
}

// bindlet_add_executable takes the same: the version from the project's or
// VERSION_INFO, the fields, the icon and the subsystem; the manifest always.
TEST_F(WindowsResources, CMakeProjectTakesTheResources) {
  test_ca ca;
  temp_dir dir;
  const std::string prefix = dir / "usr", src = dir / "src", bld = dir / "build";
  // Installs the built tree into a prefix of the test's own, so that find_package meets the
  // package as a user's project would.
  process_result r =
      run_process({CMAKE_COMMAND, "--install", BINDLET_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(run_process({"mkdir", src}).status, 0);
  write_file(src + "/hello.rexx", "say 'hello'\n");
  write_file(src + "/hello.ico", icon_file());
  // Two targets from one source: the plain one shows what the project supplies by itself, the
  // other overrides the version, sets the fields and is signed from the PKCS#12 file with its
  // password file.
  write_file(src + "/CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.18)\n"
             "project(resources VERSION 3.4 LANGUAGES CXX)\n"
             "find_package(Bindlet REQUIRED)\n"
             "bindlet_add_executable(plain PROGRAM hello.rexx NO_KEY)\n"
             "bindlet_add_executable(dressed PROGRAM hello.rexx NO_KEY VERSION_INFO 1.2.3.4\n"
             "  DESCRIPTION \"Says hello\" COMPANY \"Müller Ltd\" COPYRIGHT \"(c) 2026\"\n"
             "  ICON hello.ico WINDOWS_SUBSYSTEM windows\n"
             "  SIGN_CERT " +
                 ca.pkcs12 + " SIGN_PASSWORD_FILE " + ca.password + ")\n");
  r = run_process({CMAKE_COMMAND, "-S", src, "-B", bld, "-DCMAKE_PREFIX_PATH=" + prefix,
                   "-DCMAKE_TOOLCHAIN_FILE=" + targets + "/" + arch + "/toolchain.cmake"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = run_process({CMAKE_COMMAND, "--build", bld});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(verify(ca, bld + "/dressed.exe").status, 0);
  // The plain target asks for no signature, so verifying it has to fail.
  EXPECT_NE(verify(ca, bld + "/plain.exe").status, 0);
  const std::string plain = bld + "/plain.exe", dressed = bld + "/dressed.exe";
  for (const std::string &exe : {plain, dressed}) {
    EXPECT_NE(resource(exe, 24).find("<activeCodePage"), std::string::npos) << exe;
    r = run_under_wine(exe, {});
    EXPECT_EQ(r.out, "hello\r\n") << exe;
  }
  // The project's version 3.4 has two numbers, and the missing ones are filled up with zeros.
  EXPECT_EQ(fixed_versions(resource(plain, 16)), std::vector<unsigned>({3, 4, 0, 0, 3, 4, 0, 0}));
  std::string version = resource(dressed, 16);
  EXPECT_EQ(fixed_versions(version), std::vector<unsigned>({1, 2, 3, 4, 1, 2, 3, 4}));
  std::string strings = utf8_of_utf16(version);
  EXPECT_EQ(version_value(strings, "FileDescription"), "Says hello");
  EXPECT_EQ(version_value(strings, "CompanyName"), "Müller Ltd");
  EXPECT_EQ(version_value(strings, "LegalCopyright"), "(c) 2026");
  std::string icon = icon_file();
  r = run_process({"wrestool", "-x", "--raw", "--type=3", "--name=1", dressed});
  // The first image of icon_file: it starts behind the directory of 6 + 2 * 16 = 38 bytes and is
  // 1128 long.
  EXPECT_TRUE(r.out == icon.substr(38, 1128));
  r = run_process({"x86_64-w64-mingw32-objdump", "-p", dressed});
  EXPECT_NE(r.out.find("(Windows GUI)"), std::string::npos);
  r = run_process({"x86_64-w64-mingw32-objdump", "-p", plain});
  EXPECT_NE(r.out.find("(Windows CUI)"), std::string::npos);
}

}  // namespace
