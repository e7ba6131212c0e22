// Unit tests of the record's structural checks: sound tables pass, and each
// kind of damage is named. The tables live in this executable's image, as a
// record's do; what the heap holds counts as outside it.
#include "record_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Pieces of 6-bit text: 8 characters, the text of a 6-byte stream.
progline_entry pieces[] = {{4, "ABCD"}, {4, "EFGH"}, {0, nullptr}};
// A piece whose string ends before its length, one that runs past the
// text's, and one whose text is filled in on the heap.
progline_entry cut[] = {{6, "ABCDE"}, {0, nullptr}};
// The first piece alone fills the 8 characters of a 6-byte stream, so the second takes the running
// total to 10 and is refused before its own text is looked at.
progline_entry long_piece[] = {{8, "ABCDEFGH"}, {2, "IJ"}, {0, nullptr}};
// The text is null only until the test of the pieces puts its heap copy here.
progline_entry heap_piece[] = {{8, nullptr}, {0, nullptr}};

// Shared by the tests below, which damage entries in place. Nothing restores them but
// set_sound_tables.
routine_record routines[3];
data_record data[3];

// Writes every entry of both tables, the end entries too, so whatever an earlier case damaged is
// gone. The routines share one set of pieces, which no test changes.
void set_sound_tables() {
  // After the pieces come the original, compressed, encrypted and encoded lengths. The last
  // follows from the third: 4 * ((6 + 2) / 3) = 8. The name must be the file name in upper case,
  // less its last extension.
  routines[0] = {"TWICE", "twice.rexx", pieces, 10, 6, 6, 8};
  // A file name without a dot gives its whole self as the name.
  routines[1] = {"HELPER", "helper", pieces, 10, 6, 6, 8};
  routines[2] = {nullptr, nullptr, nullptr, 0, 0, 0, 0};
  // 9 bytes in one chunk: its 4-byte length and a block of 10, 14 bytes in
  // 20 characters.
  data[0] = {"a.txt", "ABCDEFGHIJKLMNOPQRST", 9, 14, 20, 0, 0};
  // Must sort after "a.txt" by strcmp, since equal or descending names are refused.
  data[1] = {"b/c.txt", "ABCDEFGHIJKLMNOPQRST", 9, 14, 20, 0, 0};
  data[2] = {nullptr, nullptr, 0, 0, 0, 0, 0};
}

// Copies the phrase out of the buffer that the next check overwrites, and turns null into a text
// that can be compared and printed.
std::string text_of(const char *damage) { return damage == nullptr ? "<sound>" : damage; }

TEST(RecordCheck, SoundTablesPass) {
  set_sound_tables();
  EXPECT_EQ(text_of(text_record_damage("", pieces, 10, 6, 6, 8)), "<sound>");
  EXPECT_EQ(text_of(routine_table_damage(routines, 2)), "<sound>");
  EXPECT_EQ(text_of(data_table_damage(data, 2)), "<sound>");
  // Takes no table: it reads the fields of the record linked into this test executable.
  EXPECT_EQ(text_of(program_fields_damage()), "<sound>");
  // Tables without entries, as with no routines or data.
  EXPECT_EQ(text_of(routine_table_damage(routines + 2, 0)), "<sound>");
  // The end entry alone is a whole table: its null name is met at entry 0, which matches the
  // count.
  EXPECT_EQ(text_of(data_table_damage(data + 2, 0)), "<sound>");
}

TEST(RecordCheck, ATextsLengthsAndPiecesAreCheckedAgainstEachOther) {
  // The copy has the right length and terminator, so its place outside the image is all that can
  // refuse it.
  char *heap = strdup("ABCDEFGH");
  heap_piece[0].text = heap;
  // Sound pieces in a table on the stack: the check of the entry itself fails before its length or
  // text is read.
  progline_entry on_stack[] = {{8, "ABCDEFGH"}, {0, nullptr}};
  // Each row breaks one rule and keeps those checked before it. The original length has its limit
  // at 1032 * 6 = 6192, so 6193 is the first one refused.
  struct {
    const progline_entry *pieces;
    int32_t original, compressed, encrypted, encoded;
    const char *damage;
  } cases[] = {
      {pieces, 10, 6, 5, 8, "encrypted_length is 5, shorter than any zlib stream"},
      {pieces, 10, 7, 6, 8, "compressed_length is 7, not encrypted_length 6"},
      {pieces, 10, 6, 6, 12, "encoded_length is 12, not the 8 characters of encrypted_length 6"},
      {pieces, -1, 6, 6, 8, "original_length is -1, more than a zlib stream of 6 bytes holds"},
      {pieces, 6193, 6, 6, 8, "original_length is 6193, more than a zlib stream of 6 bytes holds"},
      {pieces, 10, 9, 9, 12, "progline holds 8 characters, not encoded_length 12"},
      {pieces + 1, 10, 6, 6, 8, "progline holds 4 characters, not encoded_length 8"},
      {cut, 10, 6, 6, 8, "progline[0] is not a piece of 6 characters"},
      {heap_piece, 10, 6, 6, 8, "progline[0] is not a piece of 8 characters"},
      {on_stack, 10, 6, 6, 8, "progline[0] lies outside the executable"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(
        text_of(text_record_damage("", c.pieces, c.original, c.compressed, c.encrypted, c.encoded)),
        c.damage);
  }
  free(heap);
}

TEST(RecordCheck, TheRoutineTableIsCheckedAgainstItsCountAndEachRoutine) {
  // The damage functions capture nothing, so they convert to plain function pointers and work on
  // the shared tables directly.
  struct {
    int32_t count;
    void (*damage)();
    const char *found;
  } cases[] = {
      {3, [] {}, "routine_count is 3, but routine_table ends at entry 2"},
      {1, [] {}, "routine_count is 1, but routine_table holds more routines"},
      {0, [] {}, "routine_count is 0, but routine_table holds more routines"},
      {-1, [] {}, "routine_count is -1"},
      {2, [] { routines[1].name = "HELPEr"; },
       "routine_table[1].name is not the name of routine_table[1].file_name"},
      {2, [] { routines[0].file_name = "wice.rexx"; },
       "routine_table[0].name is not the name of routine_table[0].file_name"},
      {2, [] { routines[0].name = ""; }, "routine_table[0].name is no name within the executable"},
      {2, [] { routines[1].file_name = nullptr; },
       "routine_table[1].file_name is no name within the executable"},
      {2, [] { routines[1].encoded_length = 12; },
       "routine_table[1].encoded_length is 12, not the 8 characters of encrypted_length 6"},
  };
  for (const auto &c : cases) {
    // Comes before the damage, so that each row starts from sound tables and only its own change
    // is found.
    set_sound_tables();
    c.damage();
    EXPECT_EQ(text_of(routine_table_damage(routines, c.count)), c.found);
  }
  set_sound_tables();
  // The names still pass, so the check reaches the pieces, and the phrase carries the routine's
  // prefix through from text_record_damage.
  routines[0].progline = long_piece;
  EXPECT_EQ(text_of(routine_table_damage(routines, 2)),
            "routine_table[0].progline[1] runs past encoded_length 8");
  // A name on the heap lies outside the executable.
  std::string heap_name = "TWICE";
  // Rewriting the whole entry also puts the sound pieces back. The name's characters match the
  // file, so only where they lie is wrong.
  routines[0] = {heap_name.c_str(), "twice.rexx", pieces, 10, 6, 6, 8};
  EXPECT_EQ(text_of(routine_table_damage(routines, 2)),
            "routine_table[0].name is no name within the executable");
}

TEST(RecordCheck, TheDataTableIsCheckedAgainstItsCountItsOrderAndEachFilesLengths) {
  // The lengths are traced from 14 compressed bytes, which expand to at most 14 * 255 = 3570. One
  // byte more is refused, and so is data_chunk_size + 1: its two chunks need only 10 bytes, but
  // the ratio fails. The text of 21 characters fails because a 'U' stands at index 20, where the
  // terminator belongs.
  struct {
    int32_t count;
    void (*damage)();
    const char *found;
  } cases[] = {
      {3, [] {}, "data_count is 3, but data_table ends at entry 2"},
      {1, [] {}, "data_count is 1, but data_table holds more files"},
      {2, [] { data[1].name = "a.txt"; },
       "data_table[1].name is not after data_table[0].name in name order"},
      {2, [] { data[0].name = "c"; },
       "data_table[1].name is not after data_table[0].name in name order"},
      {2, [] { data[0].name = nullptr; }, "data_count is 2, but data_table ends at entry 0"},
      {2, [] { data[1].encoded_length = 24; },
       "data_table[1].encoded_length is 24, not the 20 characters of compressed_length 14"},
      {2, [] { data[0].original_length = 14 * 255 + 1; },
       "data_table[0].compressed_length 14 cannot hold original_length 3571"},
      {2, [] { data[0].original_length = data_chunk_size + 1; },
       "data_table[0].compressed_length 14 cannot hold original_length 1048577"},
      {2, [] { data[0].original_length = -9; },
       "data_table[0].original_length or compressed_length is below 0"},
      {2, [] { data[0].text = "ABCDEFGHIJKLMNOPQRSTU"; },
       "data_table[0].text is no text of encoded_length 20 within the executable"},
  };
  for (const auto &c : cases) {
    set_sound_tables();
    c.damage();
    EXPECT_EQ(text_of(data_table_damage(data, c.count)), c.found);
  }
}

TEST(RecordCheck, TheMessageNamesTheDamage) {
  // Capturing starts before both calls, so the comparison also shows that the sound one printed
  // nothing.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(record_is_sound(nullptr));
  EXPECT_FALSE(record_is_sound("routine_count is 0, but routine_table holds more routines"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Embedded program record is damaged: routine_count is 0, but routine_table holds more "
            "routines.\n");
}

}  // namespace
