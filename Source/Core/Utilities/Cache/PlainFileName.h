#pragma once
// Which classification ids have a file. An id becomes part of a path verbatim, so only an id that
// is a plain file name may: anything else could name a file outside the level folders, or none.
// The rule is the same on every platform, so that a project folder shared between Windows and
// Linux users means the same thing to both.

#include <cstddef>
#include <string_view>

namespace zet::utilities {

// The file of an id is the id followed by ".xml", and no file system takes a name of more than 255
// bytes: a longer id could never have a file.
inline constexpr std::size_t kPlainFileNameMaxBytes = 255 - 4;

// True for a name that is not empty, at most kPlainFileNameMaxBytes long, not "." or "..", valid
// UTF-8, holds none of / \ : * ? " < > | and no code point below U+0020, and whose part before the
// first dot is no Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any case).
bool boIsPlainFileName(std::string_view sName) noexcept;

// The rule `sName` breaks, in words for a person ("it contains '/'"); empty for a plain file name.
// boIsPlainFileName is exactly this being empty.
std::string_view plainFileNameFaultGet(std::string_view sName) noexcept;

} // namespace zet::utilities
