#pragma once
// Which classification ids have a file. An id becomes part of a path verbatim, so only an id that
// is a plain file name may: anything else could name a file outside the level folders, or none.
// The rule is the same on every platform, so that a project folder shared between Windows and
// Linux users means the same thing to both.

#include <string_view>

namespace zet::utilities {

// True for a name that is not empty, not "." or "..", valid UTF-8, holds none of
// / \ : * ? " < > | and no code point below U+0020, and whose part before the first dot is no
// Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any case).
bool boIsPlainFileName(std::string_view sName) noexcept;

} // namespace zet::utilities
