// libFuzzer target for reading a classification file. Whatever the bytes, reading must neither
// crash nor hang; and what reads as a document of ours must survive a round trip: written, it
// reads back equal, and written again it gives the same text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "external/ZetClassification/Mapping.h"
#include "external/ZetClassificationXml/XmlDocument.h"

namespace {

using zet::classification::Mapping;
using zet::classification::XmlDocument;

[[noreturn]] void vFail(const char* what)
{
    std::fprintf(stderr, "round trip broken: %s\n", what);
    std::abort();
}

std::string written(Mapping& mapping)
{
    std::ostringstream stream(std::ios::binary);
    if (!XmlDocument(mapping).boWrite(stream)) {
        vFail("writing a document that was read failed");
    }
    return stream.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Mapping read;
    {
        std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
        if (!XmlDocument(read).boRead(stream)) {
            return 0;
        }
    }
    const std::string text = written(read);
    Mapping again;
    std::istringstream stream(text, std::ios::binary);
    if (!XmlDocument(again).boRead(stream)) {
        vFail("what was written does not read");
    }
    if (!(again == read)) {
        vFail("what was written reads as another document");
    }
    if (written(again) != text) {
        vFail("writing the document read back gives other text");
    }
    return 0;
}
