/*
 * Checks the conversions between UTF-8 and UTF-16 by comparing their results with expected text
 * from independent sources: the arithmetic in appendExpected, the literals of the language, and
 * bytes or units spelled out by number. Well-formed text must survive in both directions,
 * ill-formed text must give a fixed count of U+FFFD, and the versions that write into a buffer
 * must agree with those that return a string. The hex helpers turn text into plain ASCII, so that
 * a failed comparison prints values even where the text itself is malformed.
 */
#include "external/ZetString/ZetString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace {

using zet::str::WChar;
using zet::str::WString;

// Takes int because a list of char would reject values such as 0xC3 as narrowing where char is
// signed.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values) out.push_back(static_cast<char>(value));
    return out;
}

WString units(std::initializer_list<int> values)
{
    WString out;
    for (int value : values) out.push_back(static_cast<WChar>(value));
    return out;
}

std::string hex(std::string_view text)
{
    std::string out;
    for (char c : text) {
        constexpr const char* digits = "0123456789ABCDEF";
        // Without this cast a signed char above 0x7F would be negative, and the shift would then
        // index before the start of the digits. 0xC3 gives 12 and 3, thus "C3 ".
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
        out += ' ';
    }
    return out;
}

std::string hex(zet::str::WStringView text)
{
    std::string out;
    // Values are decimal here, unlike in the byte version: U+FFFD shows as "65533 ". The space
    // after each keeps neighbours apart, so two results are equal only if the units are.
    for (WChar unit : text) out += std::to_string(static_cast<unsigned>(unit)) + ' ';
    return out;
}

// The encodings written out from the definitions, as the oracle for the walk over every scalar
// value; the literal anchors below keep the oracle itself honest.
void appendExpected(std::string& utf8, WString& utf16, char32_t cp)
{
    // Expects a scalar value and does not check it: a surrogate would come out as three bytes and
    // one unit, so callers must leave those out.
    if (cp < 0x80) {
        utf8 += static_cast<char>(cp);
    } else if (cp < 0x800) {
        utf8 += static_cast<char>(0xC0 + (cp >> 6));
        utf8 += static_cast<char>(0x80 + cp % 64);
    } else if (cp < 0x10000) {
        // U+20AC gives 0xE0 + 2, 0x80 + 2 and 0x80 + 0x2C, which is E2 82 AC.
        utf8 += static_cast<char>(0xE0 + (cp >> 12));
        utf8 += static_cast<char>(0x80 + (cp >> 6) % 64);
        utf8 += static_cast<char>(0x80 + cp % 64);
    } else {
        utf8 += static_cast<char>(0xF0 + (cp >> 18));
        utf8 += static_cast<char>(0x80 + (cp >> 12) % 64);
        utf8 += static_cast<char>(0x80 + (cp >> 6) % 64);
        utf8 += static_cast<char>(0x80 + cp % 64);
    }
    if (cp < 0x10000) {
        utf16 += static_cast<WChar>(cp);
    } else {
        // U+1F600 less 0x10000 is 0xF600; its upper ten bits are 0x3D and its lower ten 0x200, so
        // the pair is D83D DE00.
        utf16 += static_cast<WChar>(0xD800 + ((cp - 0x10000) >> 10));
        utf16 += static_cast<WChar>(0xDC00 + (cp - 0x10000) % 1024);
    }
}

TEST(Utf, OracleAgreesWithTheCompilersLiterals)
{
    std::string utf8;
    WString utf16;
    // The view leaves out the literal's terminating zero, which a loop over the bare array would
    // append as one more code point. The values include the last of the two-byte and three-byte
    // forms and the first of the three-byte and four-byte forms.
    for (char32_t cp : std::u32string_view(U"A\u00E9\u07FF\u0800\uFFFF\U00010000\U0001F600\U0010FFFF")) {
        appendExpected(utf8, utf16, cp);
    }
    const std::u8string literal8 = u8"A\u00E9\u07FF\u0800\uFFFF\U00010000\U0001F600\U0010FFFF";
    EXPECT_EQ(utf8, std::string(literal8.begin(), literal8.end()));
    const std::u16string literal16 = u"A\u00E9\u07FF\u0800\uFFFF\U00010000\U0001F600\U0010FFFF";
    EXPECT_EQ(utf16, WString(literal16.begin(), literal16.end()));
}

TEST(Utf, EveryScalarValueRoundTripsBothWays)
{
    std::string utf8;
    WString utf16;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // The jump happens before the append, so U+E000 itself is still covered; 2048 values are
        // skipped and 1,112,064 remain.
        if (cp == 0xD800) cp = 0xE000; // surrogates are not scalar values
        appendExpected(utf8, utf16, cp);
    }
    // One conversion of the whole text, so also every boundary between neighbours is crossed;
    // on a mismatch the first differing position says which code point went wrong.
    const std::string to8 = zet::str::to_utf8(utf16);
    const WString to16 = zet::str::to_utfWide(utf8);
    // The sizes must be equal before std::mismatch runs: given only the start of the second range,
    // it reads as many elements there as the first range has.
    ASSERT_EQ(to8.size(), utf8.size());
    ASSERT_EQ(to16.size(), utf16.size());
    const auto diff8 = std::mismatch(to8.begin(), to8.end(), utf8.begin());
    EXPECT_TRUE(diff8.first == to8.end()) << "UTF-8 differs at byte " << (diff8.first - to8.begin());
    const auto diff16 = std::mismatch(to16.begin(), to16.end(), utf16.begin());
    EXPECT_TRUE(diff16.first == to16.end()) << "UTF-16 differs at unit " << (diff16.first - to16.begin());
    EXPECT_EQ(zet::str::unpairedSurrogateAt(utf16), WString::npos) << "every scalar value is well-formed UTF-16";
}

// Each maximal ill-formed subpart gives one U+FFFD, as .NET's UTF8Encoding decodes.
TEST(Utf, IllFormedUtf8GivesOneReplacementPerMaximalSubpart)
{
    struct Case {
        const char* name;
        std::string input;
        std::u16string expected;
    };
    // E0 allows only A0 to BF as its second byte. In E0 80 80 the lead therefore fails alone and
    // both 80 bytes are strays, three replacements in all. F0 9F 98 is the correct start of a
    // longer sequence, so its three bytes share a single one.
    const Case cases[] = {
        {"lone continuation bytes", bytes({0x80, 0xBF, 0x41}), u"\uFFFD\uFFFDA"},
        {"overlong two-byte lead C0", bytes({0xC0, 0xAF}), u"\uFFFD\uFFFD"},
        {"overlong two-byte lead C1", bytes({0xC1, 0xBF}), u"\uFFFD\uFFFD"},
        {"overlong three-byte E0 80", bytes({0xE0, 0x80}), u"\uFFFD\uFFFD"},
        {"overlong three-byte E0 80 80", bytes({0xE0, 0x80, 0x80}), u"\uFFFD\uFFFD\uFFFD"},
        {"overlong three-byte E0 9F BF", bytes({0xE0, 0x9F, 0xBF}), u"\uFFFD\uFFFD\uFFFD"},
        {"encoded high surrogate", bytes({0xED, 0xA0, 0x80}), u"\uFFFD\uFFFD\uFFFD"},
        {"encoded low surrogate", bytes({0xED, 0xBF, 0xBF}), u"\uFFFD\uFFFD\uFFFD"},
        {"overlong four-byte", bytes({0xF0, 0x8F, 0xBF, 0xBF}), u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"leads F5 to FF", bytes({0xF5, 0xF8, 0xFC, 0xFE, 0xFF}), u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"F5 with continuations", bytes({0xF5, 0x80, 0x80, 0x80}), u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated four-byte at end", bytes({0xF0, 0x9F, 0x98}), u"\uFFFD"},
        {"truncated four-byte then ASCII", bytes({0xF0, 0x9F, 0x98, 0x41}), u"\uFFFDA"},
        {"truncated three-byte at end", bytes({0x41, 0xE2, 0x82}), u"A\uFFFD"},
        {"lone lead at end", bytes({0xC3}), u"\uFFFD"},
        {"two-byte lead then ASCII", bytes({0xC2, 0x41}), u"\uFFFDA"},
        {"three-byte lead then new lead", bytes({0xE1, 0x80, 0xC3, 0xA9}), u"\uFFFD\u00E9"},
        {"truncated before a valid sequence", bytes({0xF0, 0x9F, 0xF0, 0x9F, 0x98, 0x80}), u"\uFFFD\U0001F600"},
        // The worked example of the Unicode standard's U+FFFD substitution practice.
        {"standard example",
         bytes({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}),
         u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
    };
    for (const Case& c : cases) {
        const WString expected(c.expected.begin(), c.expected.end());
        EXPECT_EQ(hex(zet::str::to_utfWide(c.input)), hex(expected)) << c.name << ": " << hex(c.input);
    }
}

// Each is also found where it is, for callers that refuse such text instead.
TEST(Utf, UnpairedSurrogatesGiveOneReplacementEach)
{
    // U+FFFD in UTF-8, the replacement expected for each unpaired unit.
    const std::string r = bytes({0xEF, 0xBF, 0xBD});
    struct Case {
        const char* name;
        WString input;
        std::string expected;
        std::size_t unpairedAt;
    };
    // The positions count UTF-16 units and name the first unpaired one only: "low before high" has
    // two but reports 0. In "pair, then low" the pair takes units 0 and 1, so the second DE00 is
    // found at 2.
    const Case cases[] = {
        {"lone high", units({0xD800}), r, 0},
        {"lone low", units({0xDFFF}), r, 0},
        {"high then ASCII", units({0xDBFF, 'a'}), r + "a", 0},
        {"low before high", units({0xDC00, 0xD800}), r + r, 0},
        {"high, then a pair", units({0xD800, 0xD83D, 0xDE00}), r + bytes({0xF0, 0x9F, 0x98, 0x80}), 0},
        {"pair, then low", units({0xD83D, 0xDE00, 0xDE00}), bytes({0xF0, 0x9F, 0x98, 0x80}) + r, 2},
        {"high before zero", units({0xD800, 0}), r + std::string(1, '\0'), 0},
        {"ASCII, then a high at the end", units({'a', 'b', 0xDBFF}), "ab" + r, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(zet::str::to_utf8(c.input)), hex(c.expected)) << c.name;
        EXPECT_EQ(zet::str::unpairedSurrogateAt(c.input), c.unpairedAt) << c.name;
    }
}

TEST(Utf, EmbeddedZerosConvertLikeAnyUnit)
{
    // The explicit length of 5 is needed, since a string made from the bare literal would end at
    // its first zero and hold just "a".
    const std::string utf8("a\0\xC3\xA9\0", 5);
    const WString utf16 = units({'a', 0, 0xE9, 0});
    EXPECT_EQ(zet::str::to_utfWide(utf8), utf16);
    EXPECT_EQ(zet::str::to_utf8(utf16), utf8);
    EXPECT_EQ(zet::str::to_utf8(units({0, 0})), std::string(2, '\0'));
    EXPECT_TRUE(zet::str::to_utf8({}).empty());
    EXPECT_TRUE(zet::str::to_utfWide({}).empty());
}

TEST(Utf, PathsKeepTheirBytes)
{
    const std::string id = "Klassifikation \xC3\xA9\xF0\x9F\x98\x80";
    const std::filesystem::path path = zet::str::pathFromUtf8(id);
    EXPECT_EQ(zet::str::utf8FromPath(path), id);
#ifndef _WIN32
    // These checks need native paths that are byte strings joined by '/'; on Windows they are wide
    // strings joined by '\'.
    EXPECT_EQ(zet::str::utf8FromPath(zet::str::pathFromUtf8("dir") / zet::str::pathFromUtf8(id)), "dir/" + id);
    // A Linux file name is any byte string; an id that is not UTF-8 still names its own file.
    const std::string raw = bytes({'x', 0xFF, 0xC0});
    EXPECT_EQ(zet::str::pathFromUtf8(raw).native(), raw);
    EXPECT_EQ(zet::str::utf8FromPath(zet::str::pathFromUtf8(raw)), raw);
#endif
}

// The conversions into a caller's buffer give the same units as the string ones, write nothing
// past the room they are given, and always tell the size of the whole conversion.
TEST(Utf, BoundedConversionsWriteWhatFitsAndTellTheWhole)
{
    // The last input mixes faults with valid text: one replacement for F0 9F 98, then "A", three
    // for the encoded surrogate and one for FF, so 8 bytes become 6 units.
    const std::string utf8s[] = {"", "a", std::string("a\0b", 3), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                                 bytes({0xF0, 0x9F, 0x98, 0x41, 0xED, 0xA0, 0x80, 0xFF})};
    for (const std::string& utf8 : utf8s) {
        const WString whole = zet::str::to_utfWide(utf8);
        EXPECT_EQ(zet::str::to_utfWide(utf8, nullptr, 0), whole.size()) << hex(utf8);
        // Runs from no room through every possible cut and the exact fit to one unit to spare.
        for (std::size_t room = 0; room <= whole.size() + 1; ++room) {
            // One unit more than the stated room, filled with a marker, so that a write just past
            // the room changes a marker inside the buffer instead of foreign memory.
            WString buffer(room + 1, static_cast<WChar>(0x2A));
            EXPECT_EQ(zet::str::to_utfWide(utf8, buffer.data(), room), whole.size());
            // A cut may split a character: the fourth input gives 4 units, and with room for 3 the
            // high surrogate D83D is expected without its partner.
            const std::size_t written = std::min(room, whole.size());
            EXPECT_EQ(buffer.substr(0, written), whole.substr(0, written)) << hex(utf8) << " in " << room;
            EXPECT_EQ(buffer.substr(written), WString(room + 1 - written, static_cast<WChar>(0x2A)))
                << hex(utf8) << " in " << room << ": written past the room";
        }
    }
    const WString utf16s[] = {{}, units({'a', 0, 0xE9}), units({0xD83D, 0xDE00, 0xD800, 'z', 0x20AC})};
    for (const WString& utf16 : utf16s) {
        const std::string whole = zet::str::to_utf8(utf16);
        EXPECT_EQ(zet::str::to_utf8(utf16, nullptr, 0), whole.size());
        for (std::size_t room = 0; room <= whole.size() + 1; ++room) {
            std::string buffer(room + 1, '*');
            EXPECT_EQ(zet::str::to_utf8(utf16, buffer.data(), room), whole.size());
            const std::size_t written = std::min(room, whole.size());
            // Compared in hex because the cut can fall inside a sequence: 'a', 0, U+00E9 take 4
            // bytes, and room for 3 ends on a lone C3.
            EXPECT_EQ(hex(buffer.substr(0, written)), hex(whole.substr(0, written)));
            EXPECT_EQ(buffer.substr(written), std::string(room + 1 - written, '*'));
        }
    }
}

} // namespace
