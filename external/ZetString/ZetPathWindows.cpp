#include "external/ZetString/ZetString.h"

namespace zet::str {

// Windows names files in UTF-16: the id's UTF-8 converted, so that an id names the file of the
// same name on every system (std::filesystem's own narrow conversion would use the ANSI code
// page).
std::filesystem::path pathFromUtf8(std::string_view sUtf8)
{
    return std::filesystem::path(to_utfWide(sUtf8));
}

std::string utf8FromPath(const std::filesystem::path& path)
{
    return to_utf8(path.native());
}

} // namespace zet::str
