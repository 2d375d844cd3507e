/*
 * Checks the XML form of a Mapping in both directions: what boWrite puts out must come back equal
 * through boRead, and text that departs from the format must be refused. Generated and hand-filled
 * mappings are written, read into a fresh Mapping and compared field by field. Most refused texts
 * are built from one set of root attributes and two empty maps, which small helpers alter in one
 * place, so that a refusal points at that alteration. Writes to a path go to temporary folders,
 * and the write failure that one test switches on has to be switched off again before the next
 * write.
 */
#include "external/ZetClassificationXml/XmlDocument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "external/ZetUtilities/AtomicFile.h"
#include "tests/native/RandomMapping.h"
#include "tests/native/TestSupport.h"

namespace zet::classification {
namespace {

using namespace std::string_literals;

std::string writtenText(Mapping& mapping)
{
    std::ostringstream stream(std::ios::binary);
    // EXPECT and not ASSERT, which can only be used in a function returning void. After a failed
    // write the caller still gets whatever text came out.
    EXPECT_TRUE(XmlDocument(mapping).boWrite(stream));
    return stream.str();
}

bool boReadText(const std::string& text, Mapping& mapping)
{
    std::istringstream stream(text, std::ios::binary);
    return XmlDocument(mapping).boRead(stream);
}

std::string fileContent(const std::filesystem::path& path)
{
    // Binary, so that the bytes compared are those on disk. A file that cannot be opened gives an
    // empty string.
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Compares each field on its own, so that a failure names the field that differs, and goes on
// after a difference to report the others too.
void vExpectSame(const Mapping& expected, const Mapping& actual)
{
    EXPECT_EQ(expected.m_sId, actual.m_sId);
    EXPECT_EQ(expected.m_sSourceDefinitionId, actual.m_sSourceDefinitionId);
    EXPECT_EQ(expected.m_sClassDefinitionId, actual.m_sClassDefinitionId);
    EXPECT_EQ(expected.m_sSourceRoot, actual.m_sSourceRoot);
    EXPECT_EQ(expected.m_sClassificationRoot, actual.m_sClassificationRoot);
    EXPECT_EQ(expected.m_sLayoutType, actual.m_sLayoutType);
    EXPECT_EQ(expected.m_sClassificationFilter, actual.m_sClassificationFilter);
    EXPECT_EQ(expected.m_boMultipleSource, actual.m_boMultipleSource);
    EXPECT_EQ(expected.m_boMultipleClassification, actual.m_boMultipleClassification);
    EXPECT_EQ(expected.m_sourceToClassified, actual.m_sourceToClassified);
    EXPECT_EQ(expected.m_secondMap, actual.m_secondMap);
}

// A document of ours, but for the given root attributes and root content.
const std::string kAttributes = R"(formatVersion="1" id="c" sourceDefinitionId="sd" classifiedDefinitionId="cd" )"
                                R"(sourceRoot="sr" classifiedRoot="cr" layoutType="lt" classificationFilter="cf" )"
                                R"(multipleSource="false" multipleClassification="true")";
// Both maps have to be there, in this order, even when empty: leaving one out or swapping them is
// among the refused cases below.
const std::string kMaps = "<sourceToClassified/><secondMap/>";

std::string document(const std::string& attributes = kAttributes, const std::string& content = kMaps)
{
    // Nothing follows the closing tag, so cutting off the last character leaves the root unclosed.
    return "<classification " + attributes + ">" + content + "</classification>";
}

std::string withAttribute(const std::string& name, const std::string& value)
{
    std::string attributes = kAttributes;
    // The name must be one of those in kAttributes. For formatVersion, which has no space before
    // it, find gives npos, and adding 1 wraps to 0, just where that attribute starts. For the
    // others the 1 steps over the space.
    const std::size_t start = attributes.find(" " + name + "=\"") + 1;
    // Skips the name, the equals sign and the opening quote: for formatVersion the search starts
    // at 0 + 13 + 2 = 15, the value itself, and finds the closing quote at 16.
    const std::size_t end = attributes.find('"', start + name.size() + 2);
    // The value goes in as it stands, with no escaping, so callers can place references, raw bytes
    // and broken escapes.
    return document(attributes.replace(start, end + 1 - start, name + "=\"" + value + "\""));
}

std::string withoutAttribute(const std::string& name)
{
    // The added space lets the first attribute be found like the others.
    std::string attributes = " " + kAttributes;
    const std::size_t start = attributes.find(" " + name + "=\"");
    const std::size_t end = attributes.find('"', start + name.size() + 3);
    // The space before the attribute goes with it, so one space is left in front whichever
    // attribute is removed, and substr drops that one.
    return document(attributes.erase(start, end + 1 - start).substr(1));
}

std::string withSource(const std::string& sources)
{
    // The second map stays, empty, so that only the given sources can be the reason for a refusal.
    return document(kAttributes, "<sourceToClassified>" + sources + "</sourceToClassified><secondMap/>");
}

TEST(XmlDocument, RandomDocumentsRoundTripThroughBothWrites)
{
    zet::test::TempDir folder;
    const std::string path = (folder.path() / "c.xml").string();
    RandomIds ids(20240611);
    // Counts the sources mapped to no classified id; the check at the end makes sure that the
    // rounds really covered this case.
    int emptySets = 0;
    for (int round = 0; round < 3000; ++round) {
        Mapping original = randomMapping(ids);
        for (const auto& [source, classified] : original.m_sourceToClassified) {
            emptySets += classified.empty() ? 1 : 0;
        }
        SCOPED_TRACE("round " + std::to_string(round));

        Mapping fromStream;
        ASSERT_TRUE(boReadText(writtenText(original), fromStream));
        vExpectSame(original, fromStream);

        // The path write shares the serialiser: a sample checks what the file gets.
        if (round % 10 == 0) {
            // Rounds 0, 10, 20 and so on, 300 in all. They share one path, so all but the first of
            // these writes replace an existing file.
            ASSERT_TRUE(XmlDocument(original).boWrite(path));
            std::ifstream stream(path, std::ios::binary);
            Mapping fromFile;
            ASSERT_TRUE(XmlDocument(fromFile).boRead(stream));
            vExpectSame(original, fromFile);
        }
        // The comparisons do not stop the test by themselves; leaving at the first bad round keeps
        // its trace from being buried under later ones.
        if (testing::Test::HasFailure()) {
            break;
        }
    }
    EXPECT_GT(emptySets, 100);
}

// A stream gets the document in pieces: one larger than a piece, with lines (and an id longer
// than a piece) across the borders, comes out as the same bytes as the file.
TEST(XmlDocument, AStreamGetsTheSameBytesAsTheFileAcrossPieces)
{
    zet::test::TempDir folder;
    const std::string path = (folder.path() / "c.xml").string();
    Mapping original;
    original.m_sId = "large";
    for (int index = 0; index < 40000; ++index) {
        // The ampersand and the angle bracket need escaping in each entry, so escaped text is
        // spread over the whole length of the document.
        original.m_sourceToClassified["source-" + std::to_string(index)].insert("classified & <" + std::to_string(index % 97));
    }
    // A single id of 3 MiB, with a last byte that XML does not allow raw, so it has to come out as
    // an escape.
    original.m_sourceToClassified["long"].insert(std::string(3 << 20, 'x') + "\x01");
    ASSERT_TRUE(XmlDocument(original).boWrite(path));
    const std::string text = writtenText(original);
    EXPECT_GT(text.size(), 4U << 20);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts, each above 4 MiB, on
    // a difference.
    EXPECT_TRUE(text == fileContent(path)) << "the stream and the file differ";
    Mapping read;
    ASSERT_TRUE(boReadText(text, read));
    vExpectSame(original, read);
}

// Reading takes what remains of the stream, from where it stands, whether the bytes are in a
// string stream (handed over whole) or a file (copied); the stream is at its end afterwards.
// Within a reading of several documents the parser's pages go from one document to the next, and
// all of them are freed when the reading ends; outside one nothing is kept.
TEST(XmlDocument, ReadingSeveralKeepsTheParsersPagesForTheNextDocumentOnly)
{
    Mapping original;
    original.m_sId = "Several";
    // 2000 entries make the document large enough for the parser to need more than the 64 KiB
    // checked below.
    for (int index = 0; index < 2000; ++index) {
        original.m_sourceToClassified["S" + std::to_string(index)].insert("C" + std::to_string(index % 7));
    }
    std::ostringstream text;
    ASSERT_TRUE(XmlDocument(original).boWrite(text));
    // Each call has its own stream and mapping, so nothing but the parser's pages can pass from
    // one reading to the next.
    const auto read = [&] {
        Mapping mapping;
        std::istringstream stream(text.str());
        EXPECT_TRUE(XmlDocument(mapping).boRead(stream));
        EXPECT_EQ(mapping, original);
    };
    read();
    EXPECT_EQ(XmlDocument::ReadingSeveral::keptBytes(), 0U);
    {
        // Pages are kept for as long as this object lives, so the first reading fills the store
        // and the second must leave it at the same size.
        const XmlDocument::ReadingSeveral reading;
        read();
        const std::size_t kept = XmlDocument::ReadingSeveral::keptBytes();
        EXPECT_GT(kept, 64U * 1024) << "several pages of the parser";
        read();
        EXPECT_EQ(XmlDocument::ReadingSeveral::keptBytes(), kept) << "the next document took them and gave them back";
        {
            // Nested on purpose: the end of this inner object must not free pages that the outer
            // one still keeps.
            const XmlDocument::ReadingSeveral inner;
            read();
        }
        EXPECT_EQ(XmlDocument::ReadingSeveral::keptBytes(), kept) << "an inner reading ends with the outer one";
    }
    EXPECT_EQ(XmlDocument::ReadingSeveral::keptBytes(), 0U);
}

TEST(XmlDocument, ReadsWhatRemainsOfTheStream)
{
    Mapping original;
    original.m_sId = "rest";
    original.m_sourceToClassified["S1"].insert("C1");
    const std::string prefix = "not ours";
    const std::string text = prefix + writtenText(original);
    zet::test::TempDir folder;
    const auto path = folder.path() / "c.xml";
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before it is opened for reading below.
    std::ofstream(path, std::ios::binary) << text;

    std::istringstream strings(text, std::ios::binary);
    std::ifstream file(path, std::ios::binary);
    for (std::istream* pStream : {static_cast<std::istream*>(&strings), static_cast<std::istream*>(&file)}) {
        // Moves 8 characters on, past the prefix. A reader that went back to the start would meet
        // text before the root and refuse the document.
        pStream->ignore(static_cast<std::streamsize>(prefix.size()));
        Mapping read;
        ASSERT_TRUE(XmlDocument(read).boRead(*pStream));
        vExpectSame(original, read);
        // Peeking, unlike a check of the stream's flags, shows that no byte is left, whatever
        // state the reading left behind.
        EXPECT_EQ(pStream->peek(), std::char_traits<char>::eof());
    }
}

TEST(XmlDocument, ReadsTheDocumentedFormat)
{
    // Written by hand as the format describes it, with what a reader must take besides the
    // writer's own output: declaration, comment, unsorted entries, lower-case hex, character
    // references, and a raw tab that XML turns into a space.
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a comment -->\n"
                             "<classification formatVersion=\"1\" id=\"Tab&#9;and\tspace\" "
                             "sourceDefinitionId=\"nul\\x00byte\" classifiedDefinitionId=\"back\\\\slash\" "
                             "sourceRoot=\"\\xff\\xFE\" classifiedRoot=\"&lt;&amp;&gt;&quot;\" layoutType=\"\" "
                             "classificationFilter=\"\xF0\x9F\x98\x80\" multipleSource=\"true\" "
                             "multipleClassification=\"false\">\n"
                             "  <sourceToClassified>\n"
                             "    <source id=\"S2\"><classified id=\"C2\"/><classified id=\"C1\"/></source>\n"
                             "    <source id=\"S1\"/>\n"
                             "  </sourceToClassified>\n"
                             "  <secondMap>\n"
                             "    <key id=\"K\"><value id=\"V\"/></key>\n"
                             "  </secondMap>\n"
                             "</classification>\n";
    Mapping expected;
    // The tab given as a reference stays a tab, while the raw one becomes a space.
    expected.m_sId = "Tab\tand space";
    // The s suffix keeps the length; as a plain literal the string would end at the NUL, after
    // "nul".
    expected.m_sSourceDefinitionId = "nul\0byte"s;
    expected.m_sClassDefinitionId = "back\\slash";
    // These two bytes are not valid UTF-8, so the document can only carry them as escapes, here
    // with hex digits in both cases.
    expected.m_sSourceRoot = "\xFF\xFE";
    expected.m_sClassificationRoot = "<&>\"";
    expected.m_sClassificationFilter = "\xF0\x9F\x98\x80";
    expected.m_boMultipleSource = true;
    // S1 has no classified ids but must still be there as a key with an empty set.
    expected.m_sourceToClassified = {{"S1", {}}, {"S2", {"C1", "C2"}}};
    expected.m_secondMap = {{"K", {"V"}}};

    Mapping read;
    ASSERT_TRUE(boReadText(text, read));
    vExpectSame(expected, read);

    // What was read, the second map and the empty set included, survives a write and a read.
    Mapping again;
    ASSERT_TRUE(boReadText(writtenText(read), again));
    vExpectSame(expected, again);
}

// Every reference XML 1.0 allows reads as its character, so a file that another XML tool wrote
// again stays readable; what does not form a reference stands for itself, as before.
TEST(XmlDocument, ReadsEveryReferenceXmlAllows)
{
    // Each row pairs attribute text with the bytes it must give: &#233; becomes two bytes,
    // &#x20AC; three and &#x1F600; four. &#xD7FF; and &#xE000; are the neighbours of the surrogate
    // range. The last row comes back unchanged, since its pieces lack digits, use an upper-case X,
    // hold a letter among decimal digits, have an unknown name or miss the semicolon.
    const struct {
        const char* attribute;
        std::string id;
    } cases[] = {
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"&#65;&#x42;&#x00043;", "ABC"},
        {"&#9;&#10;&#13;", "\t\n\r"},
        {"&#233;&#x20AC;&#x1F600;&#x10FFFF;", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {"&#xD7FF;&#xE000;&#xFFFD;", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD"},
        {"a&#;b&#x;c&#X41;d&#12a;e&unknown;f&amp", "a&#;b&#x;c&#X41;d&#12a;e&unknown;f&amp"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.attribute);
        // The same text stands in a root attribute and in a source id, so that both places are
        // checked.
        const std::string text = "<classification formatVersion=\"1\" id=\"" + std::string(row.attribute) +
                                 "\" sourceDefinitionId=\"\" classifiedDefinitionId=\"\" sourceRoot=\"\" "
                                 "classifiedRoot=\"\" layoutType=\"\" classificationFilter=\"\" "
                                 "multipleSource=\"true\" multipleClassification=\"false\">"
                                 "<sourceToClassified><source id=\"" + std::string(row.attribute) +
                                 "\"/></sourceToClassified><secondMap/></classification>";
        Mapping read;
        ASSERT_TRUE(boReadText(text, read));
        EXPECT_EQ(read.m_sId, row.id);
        // Must hold before the next line, since begin() of an empty map may not be dereferenced.
        ASSERT_EQ(read.m_sourceToClassified.size(), 1U);
        EXPECT_EQ(read.m_sourceToClassified.begin()->first, row.id);
    }
}

TEST(XmlDocument, ToleratesByteOrderMarkAndCrLf)
{
    RandomIds ids(7);
    Mapping original = randomMapping(ids);
    // The first id has a line end of its own. The loop below changes each raw newline in the text,
    // so this id only survives if the writer put its line end down in another form.
    original.m_sourceToClassified = {{"S\r\n", {"C1", "C2"}}, {"T", {}}};
    std::string text = writtenText(original);
    std::string crlf = "\xEF\xBB\xBF";
    for (const char c : text) {
        // Turns the writer's line ends into CR LF and copies other bytes as they are, after the
        // UTF-8 byte order mark.
        crlf += c == '\n' ? "\r\n"s : std::string(1, c);
    }
    Mapping read;
    ASSERT_TRUE(boReadText(crlf, read));
    vExpectSame(original, read);
}

TEST(XmlDocument, RejectsWhatIsNotADocumentOfOurs)
{
    std::string nested;
    // 100000 levels: a parser that calls itself for each level could run out of stack here, where
    // a plain refusal is expected.
    for (int i = 0; i < 100000; ++i) {
        nested += "<a>";
    }
    for (int i = 0; i < 100000; ++i) {
        nested += "</a>";
    }
    // Passed on as raw bytes, two for each character and with no byte order mark, so nearly every
    // other byte is NUL.
    std::u16string utf16 = u"<classification/>";
    // Most rows differ from a document of ours in one respect, named in the first column for the
    // trace. The reference after wrapping is 2^32, which becomes 0 if its value is gathered in 32
    // bits and would then pass for a NUL. U+110000 is the first value beyond the Unicode range.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"whitespace", " \r\n\t "},
        {"byte order mark only", "\xEF\xBB\xBF"},
        {"text", "hello"},
        {"binary", "\x00\x01\x02\xFF\xFE"s},
        {"declaration only", "<?xml version=\"1.0\"?>"},
        {"unclosed", document().substr(0, document().size() - 1)},
        {"deeply nested", nested},
        {"deeply nested inside ours", withSource("<source id=\"s\"><classified id=\"c\">" + nested + "</classified></source>")},
        {"another root", "<mapping " + kAttributes + ">" + kMaps + "</mapping>"},
        {"two roots", document() + document()},
        {"utf-16", std::string(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2)},
        {"no format version", withoutAttribute("formatVersion")},
        {"format version 2", withAttribute("formatVersion", "2")},
        {"format version 01", withAttribute("formatVersion", "01")},
        {"empty format version", withAttribute("formatVersion", "")},
        {"missing text field", withoutAttribute("layoutType")},
        {"missing flag", withoutAttribute("multipleClassification")},
        {"unknown attribute", document(kAttributes + " extra=\"x\"")},
        {"repeated attribute", document(kAttributes + " id=\"d\"")},
        {"flag yes", withAttribute("multipleSource", "yes")},
        {"flag TRUE", withAttribute("multipleSource", "TRUE")},
        {"flag 1", withAttribute("multipleSource", "1")},
        {"flag empty", withAttribute("multipleSource", "")},
        {"flag with space", withAttribute("multipleSource", " true")},
        {"unknown escape", withAttribute("id", "a\\n")},
        {"lone backslash", withAttribute("id", "a\\")},
        {"short hex escape", withAttribute("id", "a\\x4")},
        {"bad hex escape", withAttribute("id", "a\\xG0")},
        {"escape with upper X", withAttribute("id", "a\\X41")},
        {"raw invalid utf-8", withAttribute("id", "a\xFF")},
        {"raw truncated utf-8", withAttribute("id", "\xE2\x82")},
        {"raw surrogate", withAttribute("id", "\xED\xA0\x80")},
        {"raw overlong", withAttribute("id", "\xC0\xAF")},
        // XML 1.0 allows neither NUL nor these control characters, raw or as a reference; our
        // writer puts \xHH for them.
        {"reference to NUL", withAttribute("id", "a&#0;b")},
        {"hex reference to NUL", withAttribute("id", "a&#x0;b")},
        {"padded reference to NUL", withAttribute("id", "a&#0000;b")},
        {"reference to NUL after wrapping", withAttribute("id", "a&#4294967296;b")},
        {"reference to NUL in a source id", withSource("<source id=\"a&#0;b\"/>")},
        {"reference to NUL in a classified id", withSource("<source id=\"s\"><classified id=\"&#0;\"/></source>")},
        {"reference to U+0001", withAttribute("id", "a&#1;b")},
        {"reference to U+001F", withAttribute("id", "&#x1F;")},
        {"reference to a surrogate", withAttribute("id", "&#xD800;")},
        {"reference to U+FFFE", withAttribute("id", "&#xFFFE;")},
        {"reference beyond U+10FFFF", withAttribute("id", "&#x110000;")},
        {"raw control character", withAttribute("id", "a\x01b")},
        {"raw escape character", withAttribute("layoutType", "\x1B[0m")},
        {"bad escape in source id", withSource("<source id=\"\\q\"/>")},
        {"bad escape in classified id", withSource("<source id=\"s\"><classified id=\"\\x\"/></source>")},
        {"duplicate source id", withSource("<source id=\"s\"/><source id=\"s\"/>")},
        {"duplicate source id apart", withSource("<source id=\"s\"/><source id=\"t\"/><source id=\"s\"/>")},
        {"duplicate classified id",
         withSource("<source id=\"s\"><classified id=\"c\"/><classified id=\"c\"/></source>")},
        {"duplicate key in second map",
         document(kAttributes, "<sourceToClassified/><secondMap><key id=\"k\"/><key id=\"k\"/></secondMap>")},
        {"source without id", withSource("<source/>")},
        {"source with another attribute", withSource("<source id=\"s\" x=\"y\"/>")},
        {"source with two ids", withSource("<source id=\"s\" id=\"t\"/>")},
        {"classified without id", withSource("<source id=\"s\"><classified/></source>")},
        {"classified with content", withSource("<source id=\"s\"><classified id=\"c\"><x/></classified></source>")},
        {"text in a source", withSource("<source id=\"s\">text</source>")},
        {"foreign element in map", withSource("<other id=\"s\"/>")},
        {"second map's names in first", withSource("<key id=\"s\"/>")},
        {"attribute on map", document(kAttributes, "<sourceToClassified x=\"\"/><secondMap/>")},
        {"no maps", document(kAttributes, "")},
        {"no second map", document(kAttributes, "<sourceToClassified/>")},
        {"maps swapped", document(kAttributes, "<secondMap/><sourceToClassified/>")},
        {"map repeated", document(kAttributes, kMaps + "<secondMap/>")},
        {"text in root", document(kAttributes, "text" + kMaps)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Fresh for each row, so no row sees what an earlier one left. Only the refusal is
        // checked, not what the mapping holds after it.
        Mapping mapping;
        EXPECT_FALSE(boReadText(row.text, mapping));
    }

    std::istringstream failed(document());
    // The stream has failed before the reading starts, and this must give false as well, not count
    // as an empty or finished input.
    failed.setstate(std::ios::failbit);
    Mapping mapping;
    EXPECT_FALSE(XmlDocument(mapping).boRead(failed));
}

TEST(XmlDocument, RejectsEveryTruncation)
{
    Mapping original;
    original.m_sId = "c";
    // The backslash, the ampersand and the control character make the writer use escapes and
    // references, so some of the cuts fall in the middle of one.
    original.m_sourceToClassified = {{"S\\1", {"C&1", "C\x01"}}, {"S2", {}}};
    original.m_secondMap = {{"K", {"V"}}};
    const std::string text = writtenText(original);
    // Whatever follows the last bracket is not part of the root element, and a cut there would
    // leave a whole document. The longest text tried therefore lacks just that bracket.
    const std::size_t complete = text.rfind('>') + 1;
    for (std::size_t length = 0; length < complete; ++length) {
        Mapping mapping;
        EXPECT_FALSE(boReadText(text.substr(0, length), mapping)) << "cut at " << length;
    }
}

TEST(XmlDocument, WriteToPathReplacesTheFileOrLeavesItAlone)
{
    zet::test::TempDir folder;
    const auto path = folder.path() / "c.xml";
    Mapping first;
    first.m_sId = "first";
    ASSERT_TRUE(XmlDocument(first).boWrite(path.string()));
    const std::string old = fileContent(path);

    Mapping second;
    second.m_sId = "second";
    second.m_sourceToClassified = {{"S", {"C"}}};
    // Lets the write fail partway, after half as many bytes as the old file has. The setting lasts
    // until it is changed, so the result is stored and -1 switches it off before anything is
    // checked.
    utilities::testing::vFailWritesAfter(static_cast<long>(old.size() / 2));
    const bool boWritten = XmlDocument(second).boWrite(path.string());
    utilities::testing::vFailWritesAfter(-1);
    EXPECT_FALSE(boWritten);
    // The old file must be the same to the byte, not merely readable.
    EXPECT_EQ(old, fileContent(path));
    // One entry in the folder means that the failed write left no partial file beside the old one.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(folder.path()), {}));

    // The same write with the failure switched off: it must now replace the file, so the failed
    // attempt may not stand in the way of a later one.
    ASSERT_TRUE(XmlDocument(second).boWrite(path.string()));
    std::ifstream stream(path, std::ios::binary);
    Mapping read;
    ASSERT_TRUE(XmlDocument(read).boRead(stream));
    vExpectSame(second, read);

    // Neither an empty path nor one in a folder that does not exist can be written; both must be
    // reported by the result.
    EXPECT_FALSE(XmlDocument(second).boWrite(""));
    EXPECT_FALSE(XmlDocument(second).boWrite((folder.path() / "missing" / "c.xml").string()));
}

TEST(XmlDocument, WriteToAFailedStreamIsFalse)
{
    Mapping mapping;
    std::ostringstream stream;
    // Set before the write, so the stream takes no output at all and even this empty mapping has
    // to be reported as not written.
    stream.setstate(std::ios::badbit);
    EXPECT_FALSE(XmlDocument(mapping).boWrite(stream));
}

} // namespace
} // namespace zet::classification
