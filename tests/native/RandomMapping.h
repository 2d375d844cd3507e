#pragma once
// Random documents whose ids hold whatever is hardest to carry through our file format: the
// round-trip tests and the fuzzer's seeds use them.

#include <random>
#include <string>
#include <vector>

#include "external/ZetClassification/Mapping.h"

namespace zet::classification {

// Byte strings built from the pieces most likely to break an escape: every control byte, the
// XML and escape metacharacters, valid characters of each UTF-8 length, and ill-formed UTF-8.
class RandomIds {
public:
    explicit RandomIds(unsigned seed) : m_random(seed)
    {
        for (int c = 0; c < 0x20; ++c) {
            m_pieces.emplace_back(1, static_cast<char>(c));
        }
        for (const char* piece : {"\\", "\\\\", "\\x41", "\\x", "&", "&amp;", "&#9;", "<", ">", "\"", "'", "]]>",
                                  " ", "  ", "a", "Z", "0", "-", ".", "\x7F"}) {
            m_pieces.emplace_back(piece);
        }
        for (const char* piece : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD",
                                  "\xEF\xBB\xBF", "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xED\xA0\x80", "\xC0\xAF",
                                  "\xE2\x82", "\xF4\x90\x80\x80", "\x80", "\xFF", "\xC2"}) {
            m_pieces.emplace_back(piece);
        }
    }

    std::string id()
    {
        std::string result;
        for (int n = number(0, 6); n > 0; --n) {
            if (number(0, 9) == 0) {
                result.push_back(static_cast<char>(number(0, 255)));
            } else {
                result += m_pieces[static_cast<std::size_t>(number(0, static_cast<int>(m_pieces.size()) - 1))];
            }
        }
        return result;
    }

    IdMap map()
    {
        IdMap result;
        for (int n = number(0, 5); n > 0; --n) {
            IdSet& values = result[id()];
            for (int m = number(0, 3); m > 0; --m) {
                values.insert(id());
            }
        }
        return result;
    }

    bool flag() { return number(0, 1) == 1; }
    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

private:
    std::mt19937 m_random;
    std::vector<std::string> m_pieces;
};

inline Mapping randomMapping(RandomIds& ids)
{
    Mapping mapping;
    mapping.m_sId = ids.id();
    mapping.m_sSourceDefinitionId = ids.id();
    mapping.m_sClassDefinitionId = ids.id();
    mapping.m_sSourceRoot = ids.id();
    mapping.m_sClassificationRoot = ids.id();
    mapping.m_sLayoutType = ids.id();
    mapping.m_sClassificationFilter = ids.id();
    mapping.m_boMultipleSource = ids.flag();
    mapping.m_boMultipleClassification = ids.flag();
    mapping.m_sourceToClassified = ids.map();
    mapping.m_secondMap = ids.map();
    return mapping;
}

} // namespace zet::classification
