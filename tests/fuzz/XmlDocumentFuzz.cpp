// libFuzzer target for reading a classification file. Whatever the bytes, reading must neither
// crash nor hang; and what reads as a document of ours must survive a round trip: written, it
// reads back equal, and written again it gives the same text. The bytes are read three ways, as
// a string stream (whose string the reader takes over), as a file stream can be (told its size by
// seeking) and as a pipe is (no seeking): each must give the same answer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>

#include "external/ZetClassification/Mapping.h"
#include "external/ZetClassificationXml/XmlDocument.h"

namespace {

using zet::classification::Mapping;
using zet::classification::XmlDocument;

// The bytes as a stream that is no string stream, seekable like a file's or not like a pipe's.
class Bytes : public std::streambuf {
public:
    Bytes(std::string& bytes, bool boSeekable) : m_boSeekable(boSeekable)
    {
        setg(bytes.data(), bytes.data(), bytes.data() + bytes.size());
    }

protected:
    pos_type seekoff(off_type offset, std::ios::seekdir direction, std::ios::openmode which) override
    {
        if (!m_boSeekable || (which & std::ios::in) == 0) {
            return pos_type(off_type(-1));
        }
        char* const base = direction == std::ios::beg ? eback() : direction == std::ios::cur ? gptr() : egptr();
        const off_type target = (base - eback()) + offset;
        if (target < 0 || target > egptr() - eback()) {
            return pos_type(off_type(-1));
        }
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
    pos_type seekpos(pos_type position, std::ios::openmode which) override
    {
        return seekoff(off_type(position), std::ios::beg, which);
    }

private:
    bool m_boSeekable;
};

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
    const std::string input(reinterpret_cast<const char*>(data), size);
    Mapping read;
    bool boRead = false;
    {
        std::istringstream stream(input, std::ios::binary);
        boRead = XmlDocument(read).boRead(stream);
    }
    for (const bool boSeekable : {true, false}) {
        std::string bytes = input;
        Bytes buffer(bytes, boSeekable);
        std::istream stream(&buffer);
        Mapping other;
        if (XmlDocument(other).boRead(stream) != boRead) {
            vFail(boSeekable ? "a seekable stream reads otherwise than a string stream"
                             : "a stream that cannot seek reads otherwise than a string stream");
        }
        if (boRead && !(other == read)) {
            vFail(boSeekable ? "a seekable stream reads another document than a string stream"
                             : "a stream that cannot seek reads another document than a string stream");
        }
    }
    if (!boRead) {
        return 0;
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
