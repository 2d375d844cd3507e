#pragma once
// Reads and writes one Mapping as a classification file of our own XML format.

#include <iosfwd>
#include <string_view>

#include "external/ZetClassification/Mapping.h"

namespace zet::classification {

class XmlDocument {
public:
    // Refers to `mapping`, which must outlive this object.
    explicit XmlDocument(Mapping& mapping) noexcept : m_mapping(mapping) {}

    // true: the mapping holds the stream's document. false: the stream holds no document of
    // ours (empty, truncated, malformed, another root or format version); the mapping is then
    // left in an unspecified but valid state and is to be discarded.
    bool boRead(std::istream& stream);
    // Replaces the file at `path` (UTF-8) crash-safely: either the old or the new complete
    // content survives any failure. An empty path writes nothing and gives false.
    bool boWrite(std::string_view path) const;
    // Writes the whole document to `stream`; false when the stream failed.
    bool boWrite(std::ostream& stream) const;

private:
    Mapping& m_mapping;
};

} // namespace zet::classification
