#pragma once
// Reads and writes one Mapping as a classification file of our own XML format.

#include <cstddef>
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

    // While one lives on a thread, the memory that the parser gives back after each document read
    // on that thread is kept for the next one, and freed when the last of them ends. A load that
    // reads several large documents one after the other then reuses the same pages: given back,
    // the C library would return them to the system at once, and the next document would fault
    // every page in again.
    class ReadingSeveral {
    public:
        ReadingSeveral() noexcept;
        ~ReadingSeveral();
        ReadingSeveral(const ReadingSeveral&) = delete;
        ReadingSeveral& operator=(const ReadingSeveral&) = delete;

        // The bytes kept on this thread now; for tests.
        static std::size_t keptBytes() noexcept;
    };

private:
    Mapping& m_mapping;
};

} // namespace zet::classification
