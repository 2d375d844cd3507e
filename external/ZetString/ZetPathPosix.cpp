#include "external/ZetString/ZetString.h"

namespace zet::str {

// A POSIX path is a byte string; the bytes are kept as they are, valid UTF-8 or not.
std::filesystem::path pathFromUtf8(std::string_view sUtf8)
{
    return std::filesystem::path(std::string(sUtf8));
}

std::string utf8FromPath(const std::filesystem::path& path)
{
    return path.native();
}

} // namespace zet::str
