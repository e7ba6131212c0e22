// The standalone interpreter's release table and patches: which release is
// picked, which patches go to which system, and that each patch says why.
#include "targets/interpreter_build.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// The length comes from the size field, so a zero byte inside the text would not cut it short.
std::string text_of(const interpreter_patch &p) {
  return std::string(reinterpret_cast<const char *>(p.text), p.size);
}

TEST(InterpreterPatches, EachIsForASystemAndSaysWhyOnItsFirstLine) {
  // With an empty table the loop would pass without checking anything.
  ASSERT_GT(interpreter_patch_count, 0u);
  for (size_t i = 0; i < interpreter_patch_count; ++i) {
    const interpreter_patch &p = interpreter_patches[i];
    std::string name = p.name, text = text_of(p);
    EXPECT_TRUE(name.rfind("all-", 0) == 0 || name.rfind("linux-", 0) == 0 ||
                name.rfind("windows-", 0) == 0)
        << name;
    std::string first = text.substr(0, text.find('\n'));
    EXPECT_GT(first.size(), 20u) << name;
    // rfind with position 0 looks only at the start of the line and returns 0 on a match. A first
    // line that begins like a diff means that the patch lacks its reason.
    for (const char *diff_line : {"---", "+++", "@@", "diff ", "Index:"}) {
      EXPECT_NE(first.rfind(diff_line, 0), 0u) << name << ": " << first;
    }
    // A patch of files, each named as patch -p1 takes it.
    EXPECT_NE(text.find("\n+++ b/"), std::string::npos) << name;
    // The two lengths agree only when the text holds no zero byte and one follows directly after
    // its end.
    EXPECT_EQ(p.size, strlen(reinterpret_cast<const char *>(p.text))) << name;
  }
}

TEST(InterpreterPatches, ASystemGetsItsOwnAndTheCommonOnesInNameOrder) {
  // The empty version matches no row, so this is the table's last release.
  const interpreter_release &release = standalone_release("");
  for (const char *system : {"linux", "windows"}) {
    std::vector<const interpreter_patch *> chosen = patches_for(release, system);
    // The expected number is counted from the table itself, so a new patch needs no change here.
    // The count shows a patch left out, and the prefix check below one of another system.
    size_t expected = 0;
    for (size_t i = 0; i < interpreter_patch_count; ++i) {
      std::string name = interpreter_patches[i].name;
      bool mine = name.rfind("all-", 0) == 0 || name.rfind(std::string(system) + "-", 0) == 0;
      if (mine && strcmp(interpreter_patches[i].release, release.patches) == 0) ++expected;
    }
    EXPECT_EQ(chosen.size(), expected) << system;
    for (size_t i = 0; i < chosen.size(); ++i) {
      std::string name = chosen[i]->name;
      EXPECT_TRUE(name.rfind("all-", 0) == 0 || name.rfind(std::string(system) + "-", 0) == 0)
          << system << ": " << name;
      if (i > 0) {
        // Strictly less also rules out the same name appearing twice.
        EXPECT_LT(strcmp(chosen[i - 1]->name, chosen[i]->name), 0);
      }
    }
  }
  // What a build is made from changes with its patches: the two systems differ.
  EXPECT_NE(interpreter_inputs(release, "linux"), interpreter_inputs(release, "windows"));
}

TEST(InterpreterRelease, TheHostsOwnWhenKnownElseTheNewest) {
  const interpreter_release &newest = standalone_release("");
  EXPECT_STREQ(newest.version, "3.9.5");
  // This release is found by its version, unlike the empty string above and "3.6" below, which
  // fall through to the last row.
  EXPECT_STREQ(standalone_release("3.9.5").version, "3.9.5");
  // Debian 12's 3.6 cannot be fetched: its machines get the newest release.
  EXPECT_EQ(&standalone_release("3.6"), &newest);
  // A SHA-256 hash is 256 bits, written as 64 hexadecimal digits.
  EXPECT_EQ(strlen(newest.source.sha256), 64u);
  EXPECT_EQ(strlen(newest.changes.sha256), 64u);
}

// The first flag holds a "$" and double quotes: only the "$" is doubled. The flag with the single
// quote belongs to sub/b.c, so it must be absent from the rule of a.c and stand after the common
// flags in the other.
TEST(LibraryRules, CompileEachSourceWithRelativePathsAndQuotedWords) {
  std::string rules = library_rules("x", "src dir", {"a.c", "sub/b.c"}, {"-DV=\"$1\"", "-w"},
                                    {{"sub/b.c", "-Dit's"}});
  EXPECT_EQ(rules,
            "lib/libx.a: objects/x/0.o objects/x/1.o\n"
            "\t$(AR) rcs $@ objects/x/0.o objects/x/1.o\n"
            "objects/x/0.o:\n"
            "\tcd 'src dir' && $(CC) '-DV=\"$$1\"' '-w' -c 'a.c' -o ../objects/x/0.o\n"
            "objects/x/1.o:\n"
            "\tcd 'src dir' && $(CC) '-DV=\"$$1\"' '-w' '-Dit'\\''s' -c 'sub/b.c' -o "
            "../objects/x/1.o\n");
}

// Linked whole: the objects but those apart get the whole library's flags and
// go into one object, which the archive holds with those apart, compiled with
// the flags alone.
TEST(LibraryRules, LinkTheLibraryWholeButTheSourcesApart) {
  whole_library whole = {{"-flto"}, {"-flinker-output=nolto-rel"}, {"b.c"}};
  std::string rules = library_rules("x", "src", {"a.c", "b.c", "c.c"}, {"-O2"}, {}, &whole);
  EXPECT_EQ(rules,
            "lib/libx.a: objects/x/0.o objects/x/1.o objects/x/2.o\n"
            "\t$(CC) '-O2' '-flto' '-flinker-output=nolto-rel' -r -nostdlib -o objects/x.o "
            "objects/x/0.o objects/x/2.o\n"
            "\t$(AR) rcs $@ objects/x.o objects/x/1.o\n"
            "objects/x/0.o:\n"
            "\tcd 'src' && $(CC) '-O2' '-flto' -c 'a.c' -o ../objects/x/0.o\n"
            "objects/x/1.o:\n"
            "\tcd 'src' && $(CC) '-O2' -c 'b.c' -o ../objects/x/1.o\n"
            "objects/x/2.o:\n"
            "\tcd 'src' && $(CC) '-O2' '-flto' -c 'c.c' -o ../objects/x/2.o\n");
}

// Every training program is embedded, and each is a REXX program.
TEST(TrainingPrograms, AreEmbedded) {
  ASSERT_GE(training_program_count, 3u);
  for (size_t i = 0; i < training_program_count; ++i) {
    const training_program &p = training_programs[i];
    std::string name = p.name, text(reinterpret_cast<const char *>(p.text), p.size);
    EXPECT_EQ(name.substr(name.size() - 5), ".rexx") << name;
    EXPECT_EQ(text.compare(0, 2, "/*"), 0) << name;
  }
}

}  // namespace
