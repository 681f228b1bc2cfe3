// Seem maps without a phone: the field types' encodings (round trips, edge
// values, refused values, texts of every length), the problems of bad map
// files with their lines, and edits put together into one write per record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exit_status.h"
#include "seem_maps/field_codec.h"
#include "seem_maps/map_file.h"
#include "seem_maps/record_edits.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A field as a map would give it, from the keys of one [[field]] table after
// the common ones; read through the map reader, so that the defaults and
// ranges are the reader's.
SeemField Field(const std::string& keys, uint32_t recordLength = 16) {
    // The text is a whole map: a [map] head with its four keys, one [[record]] for seem 1 record 1
    // of the given length, and one [[field]] with its common keys, followed by the caller's keys.
    // The default length of 16 matches the 16-byte records the codec tests write into.
    const std::string text = "[map]\nname = \"t\"\nmodels = [\"m\"]\nsource = \"s\"\nlicence = \"l\"\n"
                             "[[record]]\nseem = 1\nrecord = 1\nlength = " +
                             std::to_string(recordLength) +
                             "\n[[field]]\nname = \"f\"\nseem = 1\nrecord = 1\ndescription = \"d\"\n" + keys;
    // Parsing the text, rather than filling in a SeemField by hand, applies the reader's defaults
    // and range checks to every case.
    const MapReading reading = SeemMap_Parse(text, "test.toml");
    // EXPECT rather than ASSERT, because gtest allows fatal assertions only in functions that
    // return void, and this one returns the field.
    EXPECT_TRUE(reading.problems.empty()) << SeemMap_ProblemText("test.toml", reading.problems);
    // When the map is refused, an empty SeemField is returned so that the caller's own
    // expectations fail as well, under its trace.
    return reading.problems.empty() && reading.map.fields.size() == 1 ? reading.map.fields[0] : SeemField{};
}

// Two lowercase digits per byte, high nibble first, so {0xA5, 0x0F} gives "a50f", the same form as
// the hex in the tables.
std::string Hex(const Bytes& bytes) {
    std::string text;
    // The comma operator appends both digits in a single loop statement.
    for (uint8_t b : bytes) text += "0123456789abcdef"[b >> 4], text += "0123456789abcdef"[b & 15];
    return text;
}

// Reads pairs of digits. An odd last digit is dropped because the loop needs i + 1 < size, so
// "abc" gives {0xab}, and "" gives an empty record.
Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// --- encodings: round trips and edge values ---------------------------------------

struct EncodingCase {
    // These keys follow the common keys that Field adds, so they decide the field's type and its
    // position in the record.
    const char* keys;   // the field's type keys (offset included)
    const char* start;  // the record before, in hex
    // Typed as a user would type it: "0x1234" and "4660" are both accepted for the same unsigned
    // field.
    const char* value;  // as typed
    const char* after;  // the record after, in hex
    // Texts are shown quoted and escaped, and other types are shown bare, with numbers in decimal.
    const char* shown;  // as decoded
};

// Each case encodes value into start, expects the after bytes, and then expects decoding to show
// shown. For example, "0x1234" into a big-endian 2-byte field at offset 1 of aaaaaa gives aa1234
// and is shown as 4660. The little-endian 8-byte 0x0102030405060708 is stored as 0807060504030201.
// A 4-byte UTF-16 field holds one emoji as two units, d83d de00, with the remaining two bytes left
// as filler.
const EncodingCase ENCODINGS[] = {
    // flags: one bit set or cleared, the byte's other bits kept
    {"offset = 1\ntype = \"flag\"\nbit = 3", "00f0", "on", "00f8", "on"},
    {"offset = 1\ntype = \"flag\"\nbit = 7", "00ff", "off", "007f", "off"},
    {"offset = 0\ntype = \"flag\"\nbit = 0", "fe", "YES", "ff", "on"},
    {"offset = 0\ntype = \"flag\"\nbit = 0", "01", "0", "00", "off"},
    // unsigned, both orders and the edge values
    {"offset = 0\ntype = \"unsigned\"\nlength = 1", "00", "255", "ff", "255"},
    {"offset = 0\ntype = \"unsigned\"\nlength = 1", "ff", "0", "00", "0"},
    {"offset = 1\ntype = \"unsigned\"\nlength = 2\norder = \"big\"", "aaaaaa", "0x1234", "aa1234", "4660"},
    {"offset = 1\ntype = \"unsigned\"\nlength = 2\norder = \"little\"", "aaaaaa", "4660", "aa3412", "4660"},
    {"offset = 0\ntype = \"unsigned\"\nlength = 3\norder = \"little\"", "000000", "16777215", "ffffff", "16777215"},
    {"offset = 0\ntype = \"unsigned\"\nlength = 4\norder = \"big\"", "00000000", "4294967295", "ffffffff", "4294967295"},
    {"offset = 0\ntype = \"unsigned\"\nlength = 8\norder = \"big\"", "0000000000000000", "18446744073709551615",
     "ffffffffffffffff", "18446744073709551615"},
    {"offset = 0\ntype = \"unsigned\"\nlength = 8\norder = \"little\"", "0000000000000000", "0x0102030405060708",
     "0807060504030201", "72623859790382856"},
    // signed: two's complement at each length
    {"offset = 0\ntype = \"signed\"\nlength = 1", "00", "-128", "80", "-128"},
    {"offset = 0\ntype = \"signed\"\nlength = 1", "00", "127", "7f", "127"},
    {"offset = 0\ntype = \"signed\"\nlength = 2\norder = \"little\"", "0000", "-2", "feff", "-2"},
    {"offset = 0\ntype = \"signed\"\nlength = 2\norder = \"big\"", "0000", "-32768", "8000", "-32768"},
    {"offset = 0\ntype = \"signed\"\nlength = 3\norder = \"big\"", "000000", "-1", "ffffff", "-1"},
    {"offset = 0\ntype = \"signed\"\nlength = 8\norder = \"big\"", "0000000000000000", "-9223372036854775808",
     "8000000000000000", "-9223372036854775808"},
    {"offset = 0\ntype = \"signed\"\nlength = 8\norder = \"little\"", "0000000000000000", "9223372036854775807",
     "ffffffffffffff7f", "9223372036854775807"},
    // enums: by name (any case) or by a named number
    {"offset = 0\ntype = \"enum\"\nlength = 1\nvalues = { off = 0, on = 1, auto = 2 }", "00", "auto", "02", "auto"},
    {"offset = 0\ntype = \"enum\"\nlength = 1\nvalues = { off = 0, on = 1, auto = 2 }", "02", "ON", "01", "on"},
    {"offset = 0\ntype = \"enum\"\nlength = 2\norder = \"little\"\nvalues = { low = 1, high = 0x100 }", "0100", "256",
     "0001", "high"},
    // bytes
    {"offset = 1\ntype = \"bytes\"\nlength = 3", "00000000", "a1:b2 c3", "00a1b2c3", "a1b2c3"},
    // texts
    {"offset = 0\ntype = \"text\"\nlength = 8\nencoding = \"utf-16be\"\nterminated = true\nfiller = 0xff", "0000000000000000",
     "Hé", "004800e90000ffff", "\"Hé\""},
    {"offset = 0\ntype = \"text\"\nlength = 8\nencoding = \"utf-16le\"\nterminated = true", "ffffffffffffffff", "Hé",
     "4800e90000000000", "\"Hé\""},
    {"offset = 0\ntype = \"text\"\nlength = 6\nencoding = \"utf-16be\"", "000000000000", "😀", "d83dde000000", "\"😀\""},
    {"offset = 0\ntype = \"text\"\nlength = 5\nencoding = \"latin-1\"\nfiller = 0x20", "0000000000", "né", "6ee9202020",
     "\"né\""},
    {"offset = 0\ntype = \"text\"\nlength = 4\nencoding = \"latin-1\"\nterminated = true", "41424344", "", "00000000", "\"\""},
    {"offset = 0\ntype = \"text\"\nlength = 4\nencoding = \"latin-1\"", "00000000", "a\"\\", "61225c00", "\"a\\\"\\\\\""},
};

// This checks both directions: typing a value gives the expected bytes, and the value shown for
// those bytes types back to the same bytes.
TEST(SeemFieldCodec, EachTypeEncodesAndDecodesItsValues) {
    for (const EncodingCase& c : ENCODINGS) {
        SCOPED_TRACE(std::string(c.keys) + " <- " + c.value);
        const SeemField field = Field(c.keys);
        Bytes record = FromHex(c.start);
        // An empty string from the encoder means the value was accepted; anything else is the
        // reason it was refused.
        EXPECT_EQ(SeemField_Encode(field, c.value, record), "");
        EXPECT_EQ(Hex(record), c.after);
        const FieldValue value = SeemField_Decode(field, record);
        // present means the field's bytes are inside the record, and valid means they form a value
        // the map allows.
        EXPECT_TRUE(value.present && value.valid) << value.problem;
        EXPECT_EQ(value.text, c.shown);
        // What is shown types back to the same bytes (texts without their quotes).
        std::string typed = value.text;
        // For texts, value.text carries quotes and escapes, so the plain string in value.json is
        // what gets typed back.
        if (field.type == FieldType::Text) typed = value.json.get<std::string>();
        // The record is reset to the start bytes so the second encoding starts from the same bytes
        // as the first.
        Bytes again = FromHex(c.start);
        EXPECT_EQ(SeemField_Encode(field, typed, again), "");
        EXPECT_EQ(Hex(again), c.after);
    }
}

// --- refused values ---------------------------------------------------------------

struct RefusalCase {
    const char* keys;
    const char* value;
    // Only a part of the refusal message is required, so the wording around it can change without
    // breaking the test.
    const char* why;
};

// A 4-byte UTF-16 field holds 2 units, so "😀!" needs 3: two for the surrogate pair and one for
// "!". With terminated set, one unit goes to the terminator, leaving room for 1 character, which
// is why "ab" is refused.
const RefusalCase REFUSALS[] = {
    {"offset = 0\ntype = \"flag\"\nbit = 0", "maybe", "not on or off"},
    {"offset = 0\ntype = \"unsigned\"\nlength = 1", "256", "not a whole number from 0 to 255"},
    {"offset = 0\ntype = \"unsigned\"\nlength = 1", "-1", "not a whole number from 0 to 255"},
    {"offset = 0\ntype = \"unsigned\"\nlength = 1", "12x", "not a whole number from 0 to 255"},
    {"offset = 0\ntype = \"unsigned\"\nlength = 1", "", "not a whole number from 0 to 255"},
    {"offset = 0\ntype = \"unsigned\"\nlength = 8\norder = \"big\"", "18446744073709551616",
     "not a whole number from 0 to 18446744073709551615"},
    {"offset = 0\ntype = \"unsigned\"\nlength = 2\norder = \"big\"\nmin = 5\nmax = 120", "4", "from 5 to 120"},
    {"offset = 0\ntype = \"unsigned\"\nlength = 2\norder = \"big\"\nmin = 5\nmax = 120", "121", "from 5 to 120"},
    {"offset = 0\ntype = \"signed\"\nlength = 1", "-129", "from -128 to 127"},
    {"offset = 0\ntype = \"signed\"\nlength = 1", "128", "from -128 to 127"},
    {"offset = 0\ntype = \"signed\"\nlength = 8\norder = \"big\"", "-9223372036854775809", "from -9223372036854775808"},
    {"offset = 0\ntype = \"signed\"\nlength = 2\norder = \"big\"\nmin = -720\nmax = 840", "841", "from -720 to 840"},
    {"offset = 0\ntype = \"enum\"\nlength = 1\nvalues = { off = 0, on = 1 }", "2", "not one of off, on"},
    {"offset = 0\ntype = \"enum\"\nlength = 1\nvalues = { off = 0, on = 1 }", "auto", "not one of off, on"},
    {"offset = 0\ntype = \"bytes\"\nlength = 2", "abc", "3 hex digits; the field is 2 bytes"},
    {"offset = 0\ntype = \"bytes\"\nlength = 2", "zz00", "not hex bytes"},
    {"offset = 0\ntype = \"text\"\nlength = 4\nencoding = \"latin-1\"", "😀", "not a Latin-1 character"},
    {"offset = 0\ntype = \"text\"\nlength = 4\nencoding = \"latin-1\"", "\xff\xfe", "not UTF-8 text"},
    {"offset = 0\ntype = \"text\"\nlength = 4\nencoding = \"utf-16be\"", "😀!", "3 characters (as UTF-16 units) do not fit"},
    {"offset = 0\ntype = \"text\"\nlength = 4\nencoding = \"utf-16be\"\nterminated = true", "ab", "do not fit: the field holds 1"},
};

TEST(SeemFieldCodec, RefusedValuesLeaveTheRecordAsItWas) {
    for (const RefusalCase& c : REFUSALS) {
        SCOPED_TRACE(std::string(c.keys) + " <- " + c.value);
        const SeemField field = Field(c.keys);
        // Filling the record with 0x5A makes any byte the encoder writes before refusing show up
        // as a difference.
        Bytes record(16, 0x5A);
        const std::string why = SeemField_Encode(field, c.value, record);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        // A refusal must leave every byte of the record as it was, not just the bytes of the
        // field.
        EXPECT_EQ(record, Bytes(16, 0x5A));
    }
    // (U+0000 apart: a C string of the table cannot carry it.)
    const SeemField text = Field("offset = 0\ntype = \"text\"\nlength = 4\nencoding = \"latin-1\"");
    Bytes record(16, 0x5A);
    EXPECT_EQ(SeemField_Encode(text, std::string("a\0b", 3), record), "a text cannot hold the character U+0000");
    EXPECT_EQ(record, Bytes(16, 0x5A));
}

TEST(SeemFieldCodec, AFieldPastTheRecordsEndIsNeitherReadNorWritten) {
    // The field needs bytes 2 and 3, but the record has only bytes 0 to 2, so the field runs one
    // byte past the record's end.
    const SeemField field = Field("offset = 2\ntype = \"unsigned\"\nlength = 2\norder = \"big\"");
    Bytes record = {1, 2, 3};
    const FieldValue value = SeemField_Decode(field, record);
    EXPECT_FALSE(value.present);
    EXPECT_FALSE(value.valid);
    // The encoder refuses instead of writing the part that fits, and the next line checks that the
    // record is unchanged.
    EXPECT_NE(SeemField_Encode(field, "1", record), "");
    EXPECT_EQ(record, (Bytes{1, 2, 3}));
}

// --- texts of every length ---------------------------------------------------------

struct TextShape {
    const char* keys;
    // The letters in the table are all in the Basic Multilingual Plane, so each one takes one
    // 2-byte unit in UTF-16 and one byte in Latin-1.
    unsigned unit;      // bytes per character
    bool terminated;
    // This is the padding the test expects after the text. The rows that give no filler key expect
    // 0x00.
    uint8_t filler;
    // Mixed with ASCII letters, this shows that a non-ASCII character takes exactly one unit.
    const char* letter; // a character of the encoding that is not ASCII
};

// The rows cover terminated and unterminated texts, both UTF-16 byte orders, and Latin-1, with and
// without a filler.
const TextShape TEXT_SHAPES[] = {
    {"encoding = \"utf-16be\"\nterminated = true\nfiller = 0xff", 2, true, 0xFF, "é"},
    {"encoding = \"utf-16le\"\nterminated = true", 2, true, 0x00, "Ω"},
    {"encoding = \"utf-16be\"\nfiller = 0x20", 2, false, 0x20, "ß"},
    {"encoding = \"latin-1\"\nterminated = true\nfiller = 0xff", 1, true, 0xFF, "ü"},
    {"encoding = \"latin-1\"", 1, false, 0x00, "ÿ"},
};

TEST(SeemFieldCodec, TextsOfEveryLengthUpToTheFieldsRoundTrip) {
    // The field takes bytes 2 to 13 of the 16-byte record, so bytes 0–1 and 14–15 lie outside it
    // and must keep their 0x5A.
    constexpr uint32_t LENGTH = 12, OFFSET = 2;
    for (const TextShape& shape : TEXT_SHAPES) {
        const SeemField field = Field("offset = 2\ntype = \"text\"\nlength = 12\n" + std::string(shape.keys));
        // This is the number of characters that fit. Terminated UTF-16 gives 12 / 2 − 1 = 5, and
        // unterminated Latin-1 gives 12.
        const unsigned room = LENGTH / shape.unit - (shape.terminated ? 1 : 0);
        std::string text;
        // The loop goes one character past the room, so the first length that does not fit is also
        // tried before the loop breaks.
        for (unsigned n = 0; n <= room + 1; ++n) {
            SCOPED_TRACE(std::string(shape.keys) + ", " + std::to_string(n) + " characters");
            // A fresh record for each length keeps bytes from a longer text from hiding padding
            // missing in a shorter one.
            Bytes record(16, 0x5A);
            const std::string why = SeemField_Encode(field, text, record);
            if (n > room) {
                EXPECT_NE(why, "");
                EXPECT_EQ(record, Bytes(16, 0x5A));
                break;
            }
            // ASSERT stops this shape before the byte checks read a record that was never written.
            ASSERT_EQ(why, "");
            // The bytes around the field are kept; after the text: its zero
            // character, then filler to the field's end.
            EXPECT_EQ(record[0], 0x5A);
            EXPECT_EQ(record[OFFSET + LENGTH], 0x5A);
            // This is the first byte after the text. For UTF-16 with n = 3, it is 2 + 3 × 2 = 8.
            size_t at = OFFSET + n * shape.unit;
            if (shape.terminated) {
                for (unsigned k = 0; k < shape.unit; ++k) EXPECT_EQ(record[at + k], 0);
                at += shape.unit;
            }
            // Filler is expected to run from there up to, but not including, byte 14, the first
            // byte past the field.
            for (; at < OFFSET + LENGTH; ++at) EXPECT_EQ(record[at], shape.filler);
            const FieldValue value = SeemField_Decode(field, record);
            EXPECT_TRUE(value.valid) << value.problem;
            EXPECT_EQ(value.json, text);
            // Even steps add the shape's letter and odd steps add 'a' + n (for example 'b' at n =
            // 1), so the text always has n characters, mixing one-unit ASCII and non-ASCII.
            text += n % 2 == 0 ? std::string(shape.letter) : std::string(1, static_cast<char>('a' + n));
        }
    }
}

TEST(SeemFieldCodec, TextsThatBreakTheirFormatAreShownWithTheProblem) {
    const SeemField terminated = Field("offset = 0\ntype = \"text\"\nlength = 4\nencoding = \"utf-16be\"\nterminated = true");
    // "A" and "B" take all 4 bytes, leaving no zero unit to end a text that is marked terminated.
    const FieldValue noEnd = SeemField_Decode(terminated, FromHex("00410042"));
    EXPECT_FALSE(noEnd.valid);
    EXPECT_EQ(noEnd.problem, "no terminator");
    const SeemField plain = Field("offset = 0\ntype = \"text\"\nlength = 4\nencoding = \"utf-16le\"");
    // The bytes are read as units D83D (a high surrogate) and 0041, so the surrogate has no low
    // half. It is decoded as U+FFFD, followed by "A", and the value is marked not valid.
    const FieldValue lone = SeemField_Decode(plain, FromHex("3dd84100"));
    EXPECT_FALSE(lone.valid);
    EXPECT_EQ(lone.json, "\xEF\xBF\xBD" "A");
    // Unterminated, a text still ends at a zero character (found by the fuzzer:
    // shown as zero characters, it could not be typed back).
    const SeemField padded = Field("offset = 0\ntype = \"text\"\nlength = 6\nencoding = \"latin-1\"\nfiller = 0x20");
    // The text stops at the first zero byte, so the "B" after it is not part of the value.
    EXPECT_EQ(SeemField_Decode(padded, FromHex("410042202020")).json, "A");
    EXPECT_EQ(SeemField_Decode(padded, FromHex("000000000000")).json, "");
    // The trailing filler spaces are dropped, but the space between "A" and "B" is kept.
    EXPECT_EQ(SeemField_Decode(padded, FromHex("412042202020")).json, "A B");
    // Control characters from the phone are escaped where a terminal shows them.
    const SeemField latin = Field("offset = 0\ntype = \"text\"\nlength = 4\nencoding = \"latin-1\"");
    // The escape byte 0x1b is shown as \x1b inside the quoted text, while the printable "[2C" is
    // shown as it is.
    EXPECT_EQ(SeemField_Decode(latin, FromHex("1b5b3243")).text, "\"\\x1b[2C\"");
}

TEST(SeemFieldCodec, ValuesOutsideTheMapsRangeOrWithoutANameAreMarked) {
    // max = 31 still lets a byte hold 32. Decoding shows that number but marks it not valid
    // instead of refusing to show it.
    const SeemField ranged = Field("offset = 0\ntype = \"unsigned\"\nlength = 1\nmax = 31");
    const FieldValue high = SeemField_Decode(ranged, {32});
    EXPECT_FALSE(high.valid);
    EXPECT_EQ(high.text, "32");
    EXPECT_TRUE(SeemField_Decode(ranged, {31}).valid);
    const SeemField named = Field("offset = 0\ntype = \"enum\"\nlength = 1\nvalues = { a = 1 }");
    // With no name for 7, the value is kept as the number 7 in json, together with the problem.
    const FieldValue unnamed = SeemField_Decode(named, {7});
    EXPECT_FALSE(unnamed.valid);
    EXPECT_EQ(unnamed.json, 7);
    EXPECT_EQ(unnamed.problem, "7 has no name");
}

// --- bad maps, with their lines ------------------------------------------------------

const char* HEAD = "[map]\nname = \"t\"\nmodels = [\"m\"]\nsource = \"s\"\nlicence = \"l\"\n"  // lines 1-5
                   "[[record]]\nseem = 1\nrecord = 1\nlength = 8\n";                            // lines 6-9

// A field from line `line` on: name, seem 1, record 1, description, then `keys`.
std::string FieldAt(const std::string& name, const std::string& keys) {
    return "[[field]]\nname = \"" + name + "\"\nseem = 1\nrecord = 1\ndescription = \"d\"\n" + keys + "\n";
}

struct BadMapCase {
    const char* what;
    // Every line ends with a newline, so the line numbers in the problems can be counted from the
    // text.
    std::string text;
    // An empty message means only the line is checked, as for the syntax error, whose wording
    // comes from the TOML reader.
    std::vector<MapProblem> problems;
};

std::vector<BadMapCase> BadMaps() {
    // A one-byte unsigned field takes no order key, which makes this the shortest integer field:
    // with offset, a FieldAt of it spans 8 lines.
    const std::string u8 = "type = \"unsigned\"\nlength = 1";
    const std::string head = HEAD;
    return {
        {"a syntax error", head + "[[field]\n", {{10, ""}}},
        {"no [map]", "[[record]]\nseem = 1\nrecord = 1\nlength = 8\n",
         {{1, "the [map] table (name, models, source, licence) is missing"}}},
        {"a missing licence", "[map]\nname = \"t\"\nmodels = [\"m\"]\nsource = \"s\"\n", {{1, "[map]: 'licence' is missing"}}},
        {"overlapping integers",
         head + FieldAt("a", "offset = 0\ntype = \"unsigned\"\nlength = 2\norder = \"big\"") + FieldAt("b", "offset = 1\n" + u8),
         {{19, "field 'b' overlaps field 'a' (line 10)"}}},
        {"a flag inside an integer", head + FieldAt("a", "offset = 2\ntype = \"flag\"\nbit = 1") +
                                         FieldAt("b", "offset = 0\ntype = \"unsigned\"\nlength = 4\norder = \"big\""),
         {{10, "field 'a' overlaps field 'b' (line 18)"}}},
        {"two flags on one bit", head + FieldAt("a", "offset = 3\ntype = \"flag\"\nbit = 5") +
                                     FieldAt("b", "offset = 3\ntype = \"flag\"\nbit = 4") +
                                     FieldAt("c", "offset = 3\ntype = \"flag\"\nbit = 5"),
         {{26, "field 'c' overlaps field 'a' (line 10)"}}},
        {"past the record's length", head + FieldAt("a", "offset = 7\ntype = \"unsigned\"\nlength = 2\norder = \"big\""),
         {{10, "field 'a': offset 7 and length 2 reach past the end of record 0001_0001 (8 bytes, line 6)"}}},
        {"an undescribed record", head + "[[field]]\nname = \"a\"\nseem = 2\nrecord = 1\ndescription = \"d\"\noffset = 0\n" + u8,
         {{10, "field 'a': record 0002_0001 is not described (add a [[record]] with its length)"}}},
        {"an unknown type", head + FieldAt("a", "offset = 0\ntype = \"float\"\nlength = 4"),
         {{10, "field 'a': unknown type 'float' (flag, unsigned, signed, enum, text or bytes)"}}},
        {"a duplicate name", head + FieldAt("a", "offset = 0\n" + u8) + FieldAt("a", "offset = 1\n" + u8),
         {{18, "field 'a' is named twice (first on line 10)"}}},
        {"an unknown key", head + FieldAt("a", "offset = 0\n" + u8 + "\ncolour = \"red\""),
         {{18, "unknown key 'colour' in field 'a'"}}},
        {"a key of another type", head + FieldAt("a", "offset = 0\n" + u8 + "\nencoding = \"latin-1\""),
         {{18, "encoding of field 'a': a field of type unsigned does not take it"}}},
        {"no byte order", head + FieldAt("a", "offset = 0\ntype = \"signed\"\nlength = 2"), {{10, "field 'a': 'order' is missing"}}},
        {"an integer too long", head + FieldAt("a", "offset = 0\ntype = \"unsigned\"\nlength = 9\norder = \"big\""),
         {{17, "length of field 'a': 9 is outside 1 to 8"}}},
        {"an enum value too large", head + FieldAt("a", "offset = 0\ntype = \"enum\"\nlength = 1\nvalues = { a = 256 }"),
         {{18, "field 'a': the value of 'a' must be an integer from 0 to 255"}}},
        {"two enum names for one value",
         head + FieldAt("a", "offset = 0\ntype = \"enum\"\nlength = 1\nvalues = { a = 1, b = 1 }"),
         {{18, "field 'a': 'a' and 'b' have the same value 1"}}},
        {"an odd UTF-16 length", head + FieldAt("a", "offset = 0\ntype = \"text\"\nlength = 3\nencoding = \"utf-16le\""),
         {{10, "field 'a': a UTF-16 text's length must be even"}}},
        {"a name that reads as a record", head + FieldAt("abc_1", "offset = 0\n" + u8),
         {{10, "field 'abc_1': the name reads as a seem record (SSSS_RRRR)"}}},
        {"a control character", head + FieldAt("a", "offset = 0\n" + u8 + "\nwarning = \"\\u001b[31m\""),
         {{18, "warning of field 'a': holds a control character"}}},
        {"a record described twice", head + "[[record]]\nseem = 1\nrecord = 1\nlength = 4\n",
         {{10, "record 0001_0001 is described twice (first on line 6)"}}},
        {"an unknown table", head + "[fields]\nx = 1\n",
         {{10, "unknown table or key 'fields' (a map has [map], [[record]] and [[field]])"}}},
    };
}

TEST(SeemMapFile, BadMapsAreRefusedWithEachProblemOnItsLine) {
    for (const BadMapCase& c : BadMaps()) {
        SCOPED_TRACE(c.what);
        const MapReading reading = SeemMap_Parse(c.text, "bad.toml");
        // Checking the count first keeps the indexed loop below inside reading.problems.
        ASSERT_EQ(reading.problems.size(), c.problems.size()) << SeemMap_ProblemText("bad.toml", reading.problems);
        for (size_t i = 0; i < c.problems.size(); ++i) {
            EXPECT_EQ(reading.problems[i].line, c.problems[i].line) << reading.problems[i].message;
            if (!c.problems[i].message.empty()) {
                EXPECT_EQ(reading.problems[i].message, c.problems[i].message);
            }
        }
    }
}

// Non-ASCII characters where the TOML reader asks whether a character is
// whitespace (after a key, after a value, after a line-ending backslash)
// drove toml++ 3.3 into undefined behaviour (found by the fuzzer; the
// sanitizer build of these tests stops on it). They are errors or text.
TEST(SeemMapFile, NonAsciiCharactersWhereWhitespaceMayBeAreReadSafely) {
    // None of these texts has a [map] table, so each one gives at least the missing-head problem.
    struct Case {
        const char* text;
        uint32_t line;  // of the problem; 0: none but the map's missing head
    } cases[] = {
        {"name = 1 \xC3\xA9\n", 1},                     // é after a value
        {"n\xCD\x8A = 1\n", 1},                         // U+034A in a bare key
        {"s = \"\"\"\\\n\xC2\xA7\"\"\"\n", 0},        // § after a line-ending backslash
        {"x = 1\n\xEF\xAC\xB6 = 2\n", 2},              // U+FB36
        {"x = 1\n\xE2\x80\x80y = 2\n", 2},             // U+2000: whitespace, but not TOML's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const MapReading reading = SeemMap_Parse(c.text, "t.toml");
        // This is ASSERT, because problems[0] is read just below.
        ASSERT_FALSE(reading.problems.empty());
        if (c.line != 0) {
            EXPECT_EQ(reading.problems[0].line, c.line) << reading.problems[0].message;
        } else {
            // The § text parses as a valid multi-line string, so the only problem left is the
            // missing head.
            EXPECT_EQ(reading.problems[0].message, "the [map] table (name, models, source, licence) is missing");
        }
    }
}

TEST(SeemMapFile, ProblemsAreNamedWithTheFileAndLine) {
    const MapReading reading = SeemMap_Parse(std::string(HEAD) + FieldAt("a", "offset = 0\ntype = \"x\""), "maps/a.toml");
    // This shows the expected format: the file name, a colon, the line number, a colon, then the
    // message.
    EXPECT_EQ(SeemMap_ProblemText("maps/a.toml", reading.problems),
              "maps/a.toml:10: field 'a': unknown type 'x' (flag, unsigned, signed, enum, text or bytes)");
}

TEST(SeemMapFile, ProblemsBeyondTheLimitAreCountedNotListed) {
    std::string text = HEAD;
    // Each extra key line gives one problem. These give SEEM_MAP_MAX_PROBLEMS + 5 problems, all
    // beyond the head's valid lines.
    for (size_t i = 0; i < SEEM_MAP_MAX_PROBLEMS + 5; ++i) text += "x" + std::to_string(i) + " = 1\n";
    const MapReading reading = SeemMap_Parse(text, "many.toml");
    // The listed problems stop at the limit, and one more entry counts the rest: here 5.
    ASSERT_EQ(reading.problems.size(), SEEM_MAP_MAX_PROBLEMS + 1);
    EXPECT_EQ(reading.problems.back().message, "5 more problems not shown");
}

TEST(SeemMapFile, TheVirtualPhonesMapIsWhole) {
    // The path is the source-directory macro joined to a string literal at compile time, so this
    // reads the map file from the source tree, not from a copy.
    const MapReading reading = SeemMap_Read(CORVANE_SOURCE_DIR "/cli/seem_maps/maps/corvane-virtual-phone.toml");
    // The file must load with no problems at all, and ProblemText is empty only then.
    EXPECT_EQ(SeemMap_ProblemText("map", reading.problems), "");
    EXPECT_EQ(reading.map.name, "Corvane virtual phone");
    EXPECT_EQ(reading.map.records.size(), 5u);
    EXPECT_EQ(reading.map.fields.size(), 16u);
}

// --- edits made into records ---------------------------------------------------------

TEST(RecordEdits, FieldsOfOneRecordBecomeOneWriteFromTheFirstChangedByteToTheLast) {
    // The fields are at offsets 1, 5 and 7 of the 8-byte record, and only boot has a warning.
    const MapReading reading = SeemMap_Parse(std::string(HEAD) +
                                                 FieldAt("low", "offset = 1\ntype = \"unsigned\"\nlength = 1") +
                                                 FieldAt("high", "offset = 5\ntype = \"unsigned\"\nlength = 1") +
                                                 FieldAt("boot", "offset = 7\ntype = \"flag\"\nbit = 0\nwarning = \"w\""),
                                             "t.toml");
    ASSERT_TRUE(reading.problems.empty()) << SeemMap_ProblemText("t.toml", reading.problems);
    // f is indexed by position, so each case's edits refer to fields by the order they have in the
    // map text.
    const auto& f = reading.map.fields;  // by offset: low, high, boot
    // Byte 1 is 1, byte 5 is 5, and byte 7 is 1, so boot's bit 0 is currently on.
    const Bytes current = {0, 1, 2, 3, 4, 5, 6, 1};

    // In "two fields", bytes 1 and 5 change, so a single write starts at 1 and also carries the
    // unchanged bytes 2, 3 and 4. An edit to the value a field already holds writes nothing.
    // Setting boot off changes byte 7 and asks for confirmation. Setting boot on changes nothing
    // there, so it needs no confirmation, even with the warning.
    struct Case {
        const char* what;
        std::vector<FieldEdit> edits;
        uint32_t offset;
        Bytes write;
        bool confirm;
    } cases[] = {
        {"two fields", {{&f[1], "9"}, {&f[0], "8"}}, 1, {8, 2, 3, 4, 9}, false},
        {"one field", {{&f[1], "9"}}, 5, {9}, false},
        {"a value it holds already", {{&f[0], "1"}}, 0, {}, false},
        {"a field with a warning", {{&f[2], "off"}}, 7, {0}, true},
        {"a field with a warning, unchanged", {{&f[2], "on"}, {&f[0], "7"}}, 1, {7}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RecordEdit edit = RecordEdit_Make(1, 1, c.edits, current);
        EXPECT_EQ(edit.writeBytes, c.write);
        // The offset is only checked when there is a write, since an empty write says nothing
        // about where it would go.
        if (!c.write.empty()) {
            EXPECT_EQ(edit.writeOffset, c.offset);
        }
        EXPECT_EQ(edit.needsConfirmation, c.confirm);
        // before keeps the record as it was given, even when edits change bytes.
        EXPECT_EQ(edit.before, current);
        ASSERT_EQ(edit.changes.size(), c.edits.size());
        // The changes are in the order the edits were given, not in the order of their offsets.
        EXPECT_EQ(edit.changes[0].field, c.edits[0].field);
    }
}

TEST(RecordEdits, ARefusedValueOrAFieldGivenTwiceStopsEveryEdit) {
    const MapReading reading = SeemMap_Parse(std::string(HEAD) + FieldAt("a", "offset = 0\ntype = \"unsigned\"\nlength = 1"),
                                             "t.toml");
    ASSERT_TRUE(reading.problems.empty());
    const SeemField* a = &reading.map.fields[0];
    // 300 does not fit in one byte, so the call throws instead of returning an edit with this
    // field left out.
    EXPECT_THROW(RecordEdit_Make(1, 1, {{a, "300"}}, Bytes(8, 0)), InputError);
    // Two edits of the same field are refused, even though each value fits on its own.
    EXPECT_THROW(RecordEdit_Make(1, 1, {{a, "1"}, {a, "2"}}, Bytes(8, 0)), InputError);
    // FieldEdit_Split needs an '=' with a non-empty name before it.
    EXPECT_THROW(FieldEdit_Split("a"), InputError);
    EXPECT_THROW(FieldEdit_Split("=1"), InputError);
    // The split is at the first '=', so everything after it, including further '=' signs, belongs
    // to the value.
    EXPECT_EQ(FieldEdit_Split("a=b=c"), std::make_pair(std::string("a"), std::string("b=c")));
}

}  // namespace
