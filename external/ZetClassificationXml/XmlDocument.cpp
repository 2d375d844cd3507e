#include "external/ZetClassificationXml/XmlDocument.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <pugixml.hpp>

#include "external/ZetString/ZetString.h"
#include "external/ZetUtilities/AtomicFile.h"
#include "external/ZetUtilities/FileSystem.h"

// The classification file, format version 1:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <classification formatVersion="1"
//       id="…" sourceDefinitionId="…" classifiedDefinitionId="…"
//       sourceRoot="…" classifiedRoot="…" layoutType="…" classificationFilter="…"
//       multipleSource="false" multipleClassification="true">
//     <sourceToClassified>
//       <source id="S1">
//         <classified id="C1"/>
//       </source>
//       <source id="S2"/>            a source id whose set is empty
//     </sourceToClassified>
//     <secondMap>
//       <key id="K1">
//         <value id="V1"/>
//       </key>
//     </secondMap>
//   </classification>
//
// Every attribute of the root is required and appears once; the flags are "true" or "false".
// Both map elements are required, in this order, and hold nothing but their entry elements,
// each with exactly the attribute id. Entries are written sorted byte by byte; a reader takes
// them in any order, but a source id (key) twice in one map, or a classified id (value) twice in
// one set, makes the file not ours: merging would have to guess what its writer meant.
//
// Ids and texts are arbitrary byte strings. XML 1.0 cannot carry every byte, and an attribute
// value loses its tabs and line ends to whitespace normalisation, so each value is escaped
// before the XML escaping of & < > ":
//   \\    one backslash
//   \xHH  the byte 0xHH (two hex digits, written in upper case, read in either case)
// The writer escapes the backslash, every byte below 0x20, and every byte that is not part of a
// valid UTF-8 sequence of a character XML 1.0 allows (so invalid UTF-8, and U+FFFE and U+FFFF);
// everything else, characters outside the BMP included, stands as it is. A reader rejects any
// other backslash sequence, raw (unescaped) bytes that do not form such a character, and
// character references to what XML 1.0 does not allow (&#0; or &#1;, say): no writer of XML
// makes them.
//
// Reading tolerates a UTF-8 byte order mark, CRLF line ends, an XML declaration, comments and
// whitespace between elements. Anything else that is not such a document gives false, except
// for two leniencies of the parser that cannot change a document we wrote: text after the root
// element is ignored, and an unknown entity reference stands for itself.

namespace zet::classification {

namespace {

// The parser's memory, each block with its size in front, and room for a link while it is kept:
// a kept block is linked through itself, so keeping one allocates nothing and the thread's list
// needs no destructor (one would run at thread exit, where not every platform runs them safely).
// The header keeps the parser's alignment.
struct BlockHeader {
    std::size_t size;
    void* pNext;
};
constexpr std::size_t kBlockHeader =
    (sizeof(BlockHeader) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

struct KeptBlocks {
    int readers = 0;
    void* pLast = nullptr;
    std::size_t bytes = 0;
};
thread_local KeptBlocks tl_kept;
static_assert(std::is_trivially_destructible_v<KeptBlocks>);

BlockHeader& headerOf(void* pBlock) noexcept
{
    return *static_cast<BlockHeader*>(pBlock);
}

void* pParserAllocate(std::size_t size)
{
    // The parser asks for pages of one size: the block kept last serves, or none does.
    if (void* const pBlock = tl_kept.pLast; pBlock != nullptr && headerOf(pBlock).size >= size) {
        tl_kept.pLast = headerOf(pBlock).pNext;
        tl_kept.bytes -= headerOf(pBlock).size;
        return static_cast<char*>(pBlock) + kBlockHeader;
    }
    if (size > SIZE_MAX - kBlockHeader) {
        return nullptr;
    }
    void* const pBlock = std::malloc(size + kBlockHeader);
    if (pBlock == nullptr) {
        return nullptr;
    }
    headerOf(pBlock) = {size, nullptr};
    return static_cast<char*>(pBlock) + kBlockHeader;
}

void vParserDeallocate(void* pMemory)
{
    void* const pBlock = static_cast<char*>(pMemory) - kBlockHeader;
    if (tl_kept.readers > 0) {
        headerOf(pBlock).pNext = tl_kept.pLast;
        tl_kept.pLast = pBlock;
        tl_kept.bytes += headerOf(pBlock).size;
        return;
    }
    std::free(pBlock);
}

// Before any document exists: a block must come back to the functions that gave it out.
[[maybe_unused]] const bool g_boParserMemorySet = [] {
    pugi::set_memory_management_functions(pParserAllocate, vParserDeallocate);
    return true;
}();

constexpr const char* kRoot = "classification";
constexpr const char* kFormatVersionName = "formatVersion";
constexpr const char* kFormatVersion = "1";
constexpr const char* kSourceToClassified = "sourceToClassified";
constexpr const char* kSecondMap = "secondMap";
constexpr const char* kIdName = "id";

struct MapNames {
    const char* map;
    const char* entry;
    const char* value;
};
constexpr MapNames kSourceToClassifiedNames{kSourceToClassified, "source", "classified"};
constexpr MapNames kSecondMapNames{kSecondMap, "key", "value"};

constexpr const char* kTrue = "true";
constexpr const char* kFalse = "false";

// The root's attributes after formatVersion, in the order they are written.
constexpr const char* kTextNames[] = {"id", "sourceDefinitionId", "classifiedDefinitionId", "sourceRoot",
                                      "classifiedRoot", "layoutType", "classificationFilter"};
constexpr const char* kFlagNames[] = {"multipleSource", "multipleClassification"};
constexpr std::size_t kTextCount = std::size(kTextNames);
constexpr std::size_t kFlagCount = std::size(kFlagNames);

std::string Mapping::* const kTextFields[kTextCount] = {
    &Mapping::m_sId,         &Mapping::m_sSourceDefinitionId, &Mapping::m_sClassDefinitionId,
    &Mapping::m_sSourceRoot, &Mapping::m_sClassificationRoot, &Mapping::m_sLayoutType,
    &Mapping::m_sClassificationFilter};
bool Mapping::* const kFlagFields[kFlagCount] = {&Mapping::m_boMultipleSource, &Mapping::m_boMultipleClassification};

// Length of the UTF-8 sequence at `p` when it is valid and encodes a character XML 1.0 allows
// at or above U+0080; 0 otherwise. `end` bounds the input.
std::size_t xmlCharacterLength(const unsigned char* p, const unsigned char* end) noexcept
{
    const unsigned char lead = *p;
    const auto available = static_cast<std::size_t>(end - p);
    const auto continuation = [&](std::size_t i) { return i < available && (p[i] & 0xC0) == 0x80; };
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continuation(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) {
            return 0;
        }
        if ((lead == 0xE0 && p[1] < 0xA0) || (lead == 0xED && p[1] >= 0xA0)) {
            return 0; // overlong, or a surrogate
        }
        if (lead == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) {
            return 0; // U+FFFE, U+FFFF
        }
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) {
            return 0;
        }
        if ((lead == 0xF0 && p[1] < 0x90) || (lead == 0xF4 && p[1] >= 0x90)) {
            return 0; // overlong, or above U+10FFFF
        }
        return 4;
    }
    return 0;
}

// ---- Writing -------------------------------------------------------------------------------

// The document's text. Each line first makes room for the most it can add, so that the copying
// itself runs without checks: a million-pair document is mostly such lines. Without a sink the
// text grows to hold the whole document; with one, every piece of `chunk` bytes goes to the sink
// as soon as it is complete, and the buffer is reused, so that writing to a stream holds no copy
// of the document.
class Text {
public:
    Text() noexcept = default;
    Text(std::ostream& sink, std::size_t chunk) : m_pSink(&sink), m_chunk(chunk) { vGrow(chunk + kSlack); }

    void vReserve(std::size_t extra)
    {
        if (m_capacity - m_size < extra) {
            vMakeRoom(extra);
        }
    }
    void vPut(std::string_view piece) noexcept
    {
        std::memcpy(m_data.get() + m_size, piece.data(), piece.size());
        m_size += piece.size();
    }
    // Where the next byte goes, for writers that put bytes one by one into the room they made,
    // and the end of what they put.
    char* cursor() noexcept { return m_data.get() + m_size; }
    void vAdvanceTo(const char* pEnd) noexcept { m_size = static_cast<std::size_t>(pEnd - m_data.get()); }
    // Hands all that the buffer holds to the sink, if there is one.
    void vFlush()
    {
        if (m_pSink != nullptr && m_size != 0) {
            m_pSink->write(m_data.get(), static_cast<std::streamsize>(m_size));
            m_size = 0;
        }
    }
    std::string_view view() const noexcept { return {m_data.get(), m_size}; }

private:
    // Room for most lines beyond a whole chunk, so that one is complete before a line overflows.
    static constexpr std::size_t kSlack = 64 * 1024;

    void vMakeRoom(std::size_t extra)
    {
        if (m_pSink != nullptr && m_size >= m_chunk) {
            const std::size_t whole = m_size / m_chunk * m_chunk;
            m_pSink->write(m_data.get(), static_cast<std::streamsize>(whole));
            std::memmove(m_data.get(), m_data.get() + whole, m_size - whole);
            m_size -= whole;
        }
        if (m_capacity - m_size < extra) {
            vGrow(std::max(m_capacity * 2, m_size + extra));
        }
    }
    void vGrow(std::size_t capacity)
    {
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (m_size != 0) {
            std::memcpy(data.get(), m_data.get(), m_size);
        }
        m_data = std::move(data);
        m_capacity = capacity;
    }

    std::ostream* m_pSink = nullptr;
    std::size_t m_chunk = 0;
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// Bytes that cannot be copied to an attribute value as they are.
struct SpecialBytes {
    bool table[256] = {};
    constexpr SpecialBytes()
    {
        for (int c = 0; c < 0x20; ++c) {
            table[c] = true;
        }
        for (int c = 0x80; c < 0x100; ++c) {
            table[c] = true;
        }
        for (const char c : {'\\', '&', '<', '>', '"'}) {
            table[static_cast<unsigned char>(c)] = true;
        }
    }
};
constexpr SpecialBytes kSpecial;
// The most one byte of a value becomes: "&quot;".
constexpr std::size_t kMaxExpansion = 6;

// Puts `value` escaped as above, then as XML attribute text, at `out`, where room was made for
// it; gives the end of what it put. Plain bytes, nearly all of a document, are copied as they are
// looked at.
char* valuePut(char* out, std::string_view value) noexcept
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto put = [&out](std::string_view piece) {
        std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
    };
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    const auto* const end = p + value.size();
    while (p != end) {
        const unsigned char c = *p;
        if (!kSpecial.table[c]) {
            *out++ = static_cast<char>(c);
            ++p;
            continue;
        }
        switch (c) {
        case '\\': put("\\\\"); ++p; continue;
        case '&': put("&amp;"); ++p; continue;
        case '<': put("&lt;"); ++p; continue;
        case '>': put("&gt;"); ++p; continue;
        case '"': put("&quot;"); ++p; continue;
        default: break;
        }
        if (c >= 0x80) {
            if (const std::size_t length = xmlCharacterLength(p, end); length != 0) {
                put(std::string_view(reinterpret_cast<const char*>(p), length));
                p += length;
                continue;
            }
        }
        const char escape[] = {'\\', 'x', digits[c >> 4], digits[c & 0xF]};
        put(std::string_view(escape, sizeof escape));
        ++p;
    }
    return out;
}

// Every line of the document is fixed text, one value, fixed text.
void vPutLine(Text& text, std::string_view open, std::string_view value, std::string_view close)
{
    text.vReserve(open.size() + kMaxExpansion * value.size() + close.size());
    text.vPut(open);
    text.vAdvanceTo(valuePut(text.cursor(), value));
    text.vPut(close);
}

// The fixed text of a map's lines, held in room of a fixed size, so that it is copied as one
// block of that size whatever its length: a map's lines are nearly all of a document.
class Piece {
public:
    static constexpr std::size_t kRoom = 32;

    explicit Piece(std::string_view text) : m_size(text.size())
    {
        if (text.size() > kRoom) {
            throw std::length_error("a line's fixed text is longer than its room");
        }
        std::memcpy(m_bytes, text.data(), text.size());
    }
    // Room for kRoom bytes was made at `out`.
    char* put(char* out) const noexcept
    {
        std::memcpy(out, m_bytes, kRoom);
        return out + m_size;
    }

private:
    char m_bytes[kRoom] = {};
    std::size_t m_size;
};

// A line of a map: fixed text, one value, fixed text.
void vPutLine(Text& text, const Piece& open, std::string_view value, const Piece& close)
{
    text.vReserve(2 * Piece::kRoom + kMaxExpansion * value.size());
    text.vAdvanceTo(close.put(valuePut(open.put(text.cursor()), value)));
}

// The fixed text of one map's lines, made once per map rather than measured on every line.
struct MapLines {
    explicit MapLines(const MapNames& names)
        : mapOpen(std::string("  <") + names.map), mapClose(std::string("  </") + names.map + ">\n"),
          entryOpen(std::string("    <") + names.entry + " id=\""),
          entryClose(std::string("    </") + names.entry + ">\n"), valueOpen(std::string("      <") + names.value + " id=\"")
    {
    }
    Piece mapOpen;
    Piece mapClose;
    Piece entryOpen;
    Piece entryClose;
    Piece valueOpen;
    Piece none{""};
    Piece emptyElementEnd{"\"/>\n"};
    Piece elementEnd{"\">\n"};
    Piece mapEnd{">\n"};
    Piece emptyMapEnd{"/>\n"};
};

// `Map` is IdMap or FlatIdMap: both walk their entries in key order.
template <class Map>
void vPutMap(Text& text, const Map& map, const MapNames& names)
{
    const MapLines lines(names);
    if (map.empty()) {
        vPutLine(text, lines.mapOpen, "", lines.emptyMapEnd);
        return;
    }
    vPutLine(text, lines.mapOpen, "", lines.mapEnd);
    for (const auto& [key, values] : map) {
        vPutLine(text, lines.entryOpen, key, values.empty() ? lines.emptyElementEnd : lines.elementEnd);
        if (!values.empty()) {
            for (const auto& value : values) {
                vPutLine(text, lines.valueOpen, value, lines.emptyElementEnd);
            }
            vPutLine(text, lines.entryClose, "", lines.none);
        }
    }
    vPutLine(text, lines.mapClose, "", lines.none);
}

// A first size for the text that fits a source id with one short classified id; finding the
// real size would cost another walk through every node of both maps.
std::size_t firstSize(const Mapping& mapping)
{
    return 4096 + (mapping.m_sourceToClassified.size() + mapping.m_secondMap.size()) * 64;
}

// Puts the whole document into `text`, whose first room was made.
void vSerialise(const Mapping& mapping, Text& text)
{
    vPutLine(text, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<") + kRoot + " " + kFormatVersionName + "=\"",
             kFormatVersion, "\"");
    for (std::size_t i = 0; i < kTextCount; ++i) {
        vPutLine(text, std::string("\n    ") + kTextNames[i] + "=\"", mapping.*kTextFields[i], "\"");
    }
    for (std::size_t i = 0; i < kFlagCount; ++i) {
        vPutLine(text, std::string("\n    ") + kFlagNames[i] + "=\"", mapping.*kFlagFields[i] ? kTrue : kFalse, "\"");
    }
    vPutLine(text, ">\n", "", "");
    vPutMap(text, mapping.m_sourceToClassified, kSourceToClassifiedNames);
    vPutMap(text, mapping.m_secondMap, kSecondMapNames);
    vPutLine(text, std::string("</") + kRoot + ">\n", "", "");
}

// ---- Reading -------------------------------------------------------------------------------

int hexDigit(unsigned char c) noexcept
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Appends code point `c` as UTF-8; it is one XML 1.0 allows.
void vPutUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool boIsXmlCharacter(std::uint32_t c) noexcept
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

enum class Reference { kNone, kDecoded, kRefused };

// Decodes the XML reference at `p` (at its '&') into `out` and moves `p` past it. kNone: no
// well-formed reference starts here (the '&' then stands for itself, as the parser would leave
// it); kRefused: a character reference to what XML 1.0 does not allow (NUL, control characters,
// surrogates, U+FFFE, U+FFFF, beyond U+10FFFF), which no writer of XML makes.
Reference referenceDecode(const unsigned char*& p, const unsigned char* end, std::string& out)
{
    static constexpr std::pair<std::string_view, char> named[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    const std::string_view rest(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
    for (const auto& [reference, character] : named) {
        if (rest.starts_with(reference)) {
            out.push_back(character);
            p += reference.size();
            return Reference::kDecoded;
        }
    }
    if (!rest.starts_with("&#")) {
        return Reference::kNone;
    }
    const bool boHex = rest.size() > 2 && rest[2] == 'x';
    std::size_t index = boHex ? 3 : 2;
    const std::size_t first = index;
    std::uint32_t code = 0;
    bool boTooLarge = false;
    for (; index < rest.size(); ++index) {
        const int digit = boHex ? hexDigit(static_cast<unsigned char>(rest[index]))
                                : (rest[index] >= '0' && rest[index] <= '9' ? rest[index] - '0' : -1);
        if (digit < 0) {
            break;
        }
        code = code * (boHex ? 16U : 10U) + static_cast<std::uint32_t>(digit);
        boTooLarge = boTooLarge || code > 0x10FFFF;
    }
    if (index == first || index == rest.size() || rest[index] != ';') {
        return Reference::kNone;
    }
    if (boTooLarge || !boIsXmlCharacter(code)) {
        return Reference::kRefused;
    }
    vPutUtf8(out, code);
    p += index + 1;
    return Reference::kDecoded;
}

// The byte string that the attribute text `text` stands for, or false when it is no escaped value
// of ours. The parser only normalised its whitespace; XML references are decoded here, so that a
// reference to NUL cannot cut the text short. The result is a view into `text` when nothing needed
// decoding, which is the common case, else into `scratch`.
bool boDecode(const char* text, std::string& scratch, std::string_view& result)
{
    const auto* const begin = reinterpret_cast<const unsigned char*>(text);
    const auto* p = begin;
    while (*p >= 0x20 && *p < 0x80 && *p != '\\' && *p != '&') {
        ++p;
    }
    if (*p == 0) {
        result = std::string_view(text, static_cast<std::size_t>(p - begin));
        return true;
    }
    const auto* const end = p + std::strlen(reinterpret_cast<const char*>(p));
    scratch.assign(text, static_cast<std::size_t>(p - begin));
    while (p != end) {
        const unsigned char c = *p;
        if (c == '\\') {
            if (end - p >= 2 && p[1] == '\\') {
                scratch.push_back('\\');
                p += 2;
                continue;
            }
            if (end - p < 4 || p[1] != 'x') {
                return false;
            }
            const int high = hexDigit(p[2]);
            const int low = hexDigit(p[3]);
            if (high < 0 || low < 0) {
                return false;
            }
            scratch.push_back(static_cast<char>(high * 16 + low));
            p += 4;
        } else if (c == '&') {
            const Reference reference = referenceDecode(p, end, scratch);
            if (reference == Reference::kRefused) {
                return false;
            }
            if (reference == Reference::kNone) {
                scratch.push_back('&');
                ++p;
            }
        } else if (c < 0x20) {
            // A raw control character: XML does not allow it, and our writer escapes it.
            return false;
        } else if (c < 0x80) {
            scratch.push_back(static_cast<char>(c));
            ++p;
        } else {
            const std::size_t length = xmlCharacterLength(p, end);
            if (length == 0) {
                return false;
            }
            scratch.append(reinterpret_cast<const char*>(p), length);
            p += length;
        }
    }
    result = scratch;
    return true;
}

bool boIsNamed(const pugi::xml_node& node, const char* name) noexcept
{
    return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

// The escaped value of the only attribute of `node`, which must be named id.
bool boOnlyId(const pugi::xml_node& node, std::string& scratch, std::string_view& id)
{
    const pugi::xml_attribute attribute = node.first_attribute();
    return attribute && !attribute.next_attribute() && std::strcmp(attribute.name(), kIdName) == 0 &&
           boDecode(attribute.value(), scratch, id);
}

// The set of the new key `id`, or null when it was there already (a duplicate). Input in the
// order we write it goes in at the end in constant time; any other order is still taken, at the
// usual logarithmic cost.
IdSet* pEntryAdd(IdMap& map, std::string_view id)
{
    const std::size_t entries = map.size();
    const auto inserted =
        map.emplace_hint(map.end(), std::piecewise_construct, std::forward_as_tuple(id), std::forward_as_tuple());
    return map.size() == entries ? nullptr : &inserted->second;
}

// Input in the order we write it fills the array; a key out of order goes into its tree.
EntryIds* pEntryAdd(FlatIdMap& map, std::string_view id)
{
    if (EntryIds* pValues = map.pAppend(id)) {
        return pValues;
    }
    const auto [entry, boAdded] = map.emplace(id, EntryIds{});
    return boAdded ? &entry->second : nullptr;
}

// Whether `id` was new to `values`; ids in the order we write them go in at the end.
bool boValueAdd(IdSet& values, std::string_view id)
{
    const std::size_t count = values.size();
    values.emplace_hint(values.end(), id);
    return values.size() != count;
}

bool boValueAdd(EntryIds& values, std::string_view id)
{
    return values.emplace(id);
}

void vEntriesExpect(IdMap&, const pugi::xml_node&) noexcept {}

// The array is made once at its full size: growing it would move every entry read so far.
void vEntriesExpect(FlatIdMap& map, const pugi::xml_node& mapNode)
{
    std::size_t count = 0;
    for (pugi::xml_node entry = mapNode.first_child(); entry; entry = entry.next_sibling()) {
        ++count;
    }
    map.vReserve(count);
}

// A key that was already there is a duplicate.
template <class Map>
bool boReadMap(const pugi::xml_node& mapNode, const MapNames& names, Map& map)
{
    if (mapNode.first_attribute()) {
        return false;
    }
    vEntriesExpect(map, mapNode);
    std::string scratch;
    std::string_view id;
    for (pugi::xml_node entry = mapNode.first_child(); entry; entry = entry.next_sibling()) {
        if (!boIsNamed(entry, names.entry) || !boOnlyId(entry, scratch, id)) {
            return false;
        }
        auto* const pValues = pEntryAdd(map, id);
        if (pValues == nullptr) {
            return false;
        }
        auto& values = *pValues;
        for (pugi::xml_node value = entry.first_child(); value; value = value.next_sibling()) {
            if (!boIsNamed(value, names.value) || value.first_child() || !boOnlyId(value, scratch, id)) {
                return false;
            }
            if (!boValueAdd(values, id)) {
                return false;
            }
        }
    }
    return true;
}

bool boReadFlag(const char* text, bool& flag) noexcept
{
    if (std::strcmp(text, kTrue) == 0) {
        flag = true;
        return true;
    }
    if (std::strcmp(text, kFalse) == 0) {
        flag = false;
        return true;
    }
    return false;
}

// Which of the root's attributes `name` is: 0 the format version, then the texts, then the
// flags; the count of them when it is none.
std::size_t rootAttributeIndex(const char* name) noexcept
{
    if (std::strcmp(name, kFormatVersionName) == 0) {
        return 0;
    }
    for (std::size_t i = 0; i < kTextCount; ++i) {
        if (std::strcmp(name, kTextNames[i]) == 0) {
            return 1 + i;
        }
    }
    for (std::size_t i = 0; i < kFlagCount; ++i) {
        if (std::strcmp(name, kFlagNames[i]) == 0) {
            return 1 + kTextCount + i;
        }
    }
    return 1 + kTextCount + kFlagCount;
}

// Each attribute once (the parser does not check that), every one present, nothing else.
bool boReadRootAttributes(const pugi::xml_node& root, Mapping& mapping)
{
    constexpr std::size_t count = 1 + kTextCount + kFlagCount;
    bool seen[count] = {};
    std::string scratch;
    std::string_view text;
    for (pugi::xml_attribute attribute = root.first_attribute(); attribute; attribute = attribute.next_attribute()) {
        const std::size_t index = rootAttributeIndex(attribute.name());
        if (index == count || seen[index]) {
            return false;
        }
        seen[index] = true;
        if (index == 0) {
            if (std::strcmp(attribute.value(), kFormatVersion) != 0) {
                return false;
            }
        } else if (index <= kTextCount) {
            if (!boDecode(attribute.value(), scratch, text)) {
                return false;
            }
            mapping.*kTextFields[index - 1] = text;
        } else if (!boReadFlag(attribute.value(), mapping.*kFlagFields[index - 1 - kTextCount])) {
            return false;
        }
    }
    return std::all_of(std::begin(seen), std::end(seen), [](bool boSeen) { return boSeen; });
}

// What remains of a stream, in memory the parser may change.
struct Input {
    std::unique_ptr<char[]> owned;
    std::string taken;
    char* pData = nullptr;
    std::size_t size = 0;
};

// Reads what remains of the stream; false when it fails otherwise than by ending. A string stream
// hands over its string instead, whose remaining part is the input: the bytes are in memory
// already, and a copy of a large document would be paid for nothing. The stream is at its end
// afterwards either way.
bool boReadAll(std::istream& stream, Input& input)
{
    if (!stream.good()) {
        return false;
    }
    std::streambuf* const source = stream.rdbuf();
    const auto here = source->pubseekoff(0, std::ios::cur, std::ios::in);
    if (auto* pStrings = dynamic_cast<std::stringbuf*>(source); pStrings != nullptr && here != std::streampos(-1)) {
        input.taken = std::move(*pStrings).str();
        const auto begin = std::min(static_cast<std::size_t>(here), input.taken.size());
        input.pData = input.taken.data() + begin;
        input.size = input.taken.size() - begin;
        stream.setstate(std::ios::eofbit);
        return true;
    }
    std::size_t capacity = 64 * 1024;
    const auto last = source->pubseekoff(0, std::ios::end, std::ios::in);
    if (here != std::streampos(-1) && last != std::streampos(-1) && last >= here) {
        source->pubseekpos(here, std::ios::in);
        capacity = static_cast<std::size_t>(last - here) + 1; // one more shows the end at once
    }
    std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(capacity);
    std::size_t size = 0;
    for (;;) {
        stream.read(buffer.get() + size, static_cast<std::streamsize>(capacity - size));
        size += static_cast<std::size_t>(stream.gcount());
        if (stream.bad()) {
            return false;
        }
        if (stream.eof()) {
            input.owned = std::move(buffer);
            input.pData = input.owned.get();
            input.size = size;
            return true;
        }
        if (size == capacity) {
            capacity *= 2;
            auto larger = std::make_unique_for_overwrite<char[]>(capacity);
            std::memcpy(larger.get(), buffer.get(), size);
            buffer = std::move(larger);
        }
    }
}

} // namespace

bool XmlDocument::boRead(std::istream& stream)
{
    Input input;
    if (!boReadAll(stream, input)) {
        return false;
    }
    // Attribute normalisation as XML requires it; our values never carry raw tabs or line ends.
    // No end-of-line pass: the document has no text content, and its attributes are normalised.
    // References are decoded by boDecode, which can tell a reference to NUL from the value's end.
    pugi::xml_document document;
    if (!document.load_buffer_inplace(input.pData, input.size, pugi::parse_wconv_attribute, pugi::encoding_utf8)) {
        return false;
    }
    pugi::xml_node root;
    for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element || root) {
            return false;
        }
        root = node;
    }
    if (!root || std::strcmp(root.name(), kRoot) != 0 || !boReadRootAttributes(root, m_mapping)) {
        return false;
    }
    const pugi::xml_node first = root.first_child();
    const pugi::xml_node second = first.next_sibling();
    return boIsNamed(first, kSourceToClassified) && boIsNamed(second, kSecondMap) && !second.next_sibling() &&
           boReadMap(first, kSourceToClassifiedNames, m_mapping.m_sourceToClassified) &&
           boReadMap(second, kSecondMapNames, m_mapping.m_secondMap);
}

bool XmlDocument::boWrite(std::string_view path) const
{
    if (path.empty()) {
        return false;
    }
    Text text;
    text.vReserve(firstSize(m_mapping));
    vSerialise(m_mapping, text);
    return utilities::boReplaceFile(zet::str::pathFromUtf8(path), text.view());
}

bool XmlDocument::boWrite(std::ostream& stream) const
{
    // Pieces of the size of a file lock's hash blocks go to the stream: a commit hashes and writes
    // each of them from here, without copying it into a buffer of its own, and a write costs
    // little each.
    Text text(stream, utilities::ContentHash::kBlock);
    vSerialise(m_mapping, text);
    text.vFlush();
    stream.flush();
    return !stream.fail();
}

XmlDocument::ReadingSeveral::ReadingSeveral() noexcept
{
    ++tl_kept.readers;
}

XmlDocument::ReadingSeveral::~ReadingSeveral()
{
    if (--tl_kept.readers > 0) {
        return;
    }
    while (void* const pBlock = tl_kept.pLast) {
        tl_kept.pLast = headerOf(pBlock).pNext;
        std::free(pBlock);
    }
    tl_kept.bytes = 0;
}

std::size_t XmlDocument::ReadingSeveral::keptBytes() noexcept
{
    return tl_kept.bytes;
}

} // namespace zet::classification
