#pragma once
// What the library asks of the operating system about where it runs. One implementation per
// platform (EnvironmentPosix.cpp, EnvironmentWindows.cpp); CMake builds the one of the target.

#include <filesystem>
#include <string>
#include <string_view>

namespace zet::platform {

// The variable's value as UTF-8 (on POSIX: its bytes as they are); empty when it is unset.
std::string environmentVariable(std::string_view name);

// What separates the folders of one list in a variable: ':' on POSIX, ';' on Windows, where ':'
// belongs to drive letters.
char folderListSeparator() noexcept;

// The folder of the file that holds this library's code: the shared library, or the program it
// is linked into. Empty when the system cannot tell.
std::filesystem::path libraryFolder();

// Where the user's own application data goes, before the library's subfolder: on POSIX
// $XDG_DATA_HOME (when absolute), else ~/.local/share; on Windows %APPDATA%. Empty when unknown.
std::filesystem::path userDataFolder();

} // namespace zet::platform
