/*
 * Answers from the process environment, the account database and the dynamic loader, turning a
 * failed lookup into an empty string or path.
 */
#include "external/ZetPlatform/Environment.h"

#include "external/ZetString/ZetString.h"

#include <cstdlib>
#include <system_error>

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

namespace zet::platform {
namespace {

std::filesystem::path homeFolder()
{
    // A HOME that is set but empty counts as unset.
    if (const std::string home = environmentVariable("HOME"); !home.empty()) {
        return str::pathFromUtf8(home);
    }
    // The account's home, for processes started without HOME (services, cron).
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; 16384 bytes are used then.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384u, '\0');
    passwd entry{};
    passwd* result = nullptr;
    // An account without an entry also returns 0, with result left null, so both are tested.
    // pw_dir points into buffer and must be copied before that goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
        return str::pathFromUtf8(result->pw_dir);
    }
    return {};
}

} // namespace

std::string environmentVariable(std::string_view name)
{
    // The view need not end in a zero, which getenv needs, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::string() : std::string(value);
}

char folderListSeparator() noexcept
{
    return ':';
}

std::filesystem::path libraryFolder()
{
    Dl_info info{};
    // Unlike most POSIX calls, dladdr returns 0 on failure.
    if (dladdr(reinterpret_cast<const void*>(&libraryFolder), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path file = std::filesystem::absolute(str::pathFromUtf8(info.dli_fname), error);
    return error ? std::filesystem::path() : file.parent_path();
}

std::filesystem::path userDataFolder()
{
    // As the XDG base directory rules say, a relative XDG_DATA_HOME is to be ignored.
    const std::filesystem::path dataHome = str::pathFromUtf8(environmentVariable("XDG_DATA_HOME"));
    if (dataHome.is_absolute()) return dataHome;
    const std::filesystem::path home = homeFolder();
    // An empty home must not be joined: the result would be the relative path .local/share.
    return home.empty() ? std::filesystem::path() : home / ".local" / "share";
}

} // namespace zet::platform
