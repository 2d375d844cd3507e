#include "external/ZetDirectories/ZetDirectories.h"

#include "external/ZetString/ZetString.h"

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace zet {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif

// An unset variable and an empty one mean the same: nothing was configured.
std::string_view environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

fs::path libraryFolder()
{
#ifdef _WIN32
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&libraryFolder), &module)) {
        return {};
    }
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(name.size() * 2);
    }
    return fs::path(name).parent_path();
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&libraryFolder), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    const fs::path file = fs::absolute(str::pathFromUtf8(info.dli_fname), error);
    return error ? fs::path() : file.parent_path();
#endif
}

fs::path homeDirectory()
{
    if (const std::string_view home = environment("HOME"); !home.empty()) {
        return str::pathFromUtf8(home);
    }
#ifndef _WIN32
    // The account's home, for processes started without HOME (services, cron).
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384u, '\0');
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
        return str::pathFromUtf8(result->pw_dir);
    }
#endif
    return {};
}

std::vector<fs::path> userDirectoriesFromEnvironment()
{
    std::vector<fs::path> directories;
    std::string_view list = environment("ZET_USER_DIRS");
    while (!list.empty()) {
        const std::size_t end = list.find(kListSeparator);
        const std::string_view entry = list.substr(0, end);
        if (!entry.empty()) directories.push_back(str::pathFromUtf8(entry));
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
    // A list of nothing but separators configures nothing; an empty user directory would put the
    // user level into whatever the current directory happens to be.
    if (!directories.empty()) return directories;

    // As the XDG base directory rules say, a relative XDG_DATA_HOME is to be ignored.
    const fs::path dataHome = str::pathFromUtf8(environment("XDG_DATA_HOME"));
    if (dataHome.is_absolute()) {
        directories.push_back(dataHome / "zet");
    } else if (const fs::path home = homeDirectory(); !home.empty()) {
        directories.push_back(home / ".local" / "share" / "zet");
    }
    return directories;
}

FixedDirectories directoriesFromEnvironment()
{
    fs::path system = str::pathFromUtf8(environment("ZET_SYSTEM_DIR"));
    if (system.empty()) system = libraryFolder();
    fs::path project = str::pathFromUtf8(environment("ZET_PROJECT_DIR"));
    if (project.empty()) {
        std::error_code error;
        project = fs::current_path(error);
    }
    return FixedDirectories(std::move(system), userDirectoriesFromEnvironment(), std::move(project));
}

// Never destroyed: references handed out must outlive every static object that may still use
// them while the process ends, and each installed instance stays alive once installed.
struct InstanceState {
    std::mutex mutex;
    std::vector<std::unique_ptr<DirectoriesInterface>> installed;
    const DirectoriesInterface* current = nullptr;
};

InstanceState& instanceState()
{
    static InstanceState* const state = new InstanceState;
    return *state;
}

} // namespace

FixedDirectories::FixedDirectories(std::filesystem::path systemDirectory,
                                   std::vector<std::filesystem::path> userDirectories,
                                   std::filesystem::path projectDirectory)
    : m_systemDirectory(std::move(systemDirectory)), m_userDirectories(std::move(userDirectories)),
      m_projectDirectory(std::move(projectDirectory))
{
}

std::filesystem::path FixedDirectories::systemDirectory() const
{
    return m_systemDirectory;
}

const std::vector<std::filesystem::path>& FixedDirectories::userDirectories() const
{
    return m_userDirectories;
}

const std::filesystem::path& FixedDirectories::projectDirectory() const
{
    return m_projectDirectory;
}

const DirectoriesInterface& Directories::getInstance()
{
    InstanceState& state = instanceState();
    {
        std::lock_guard lock(state.mutex);
        if (state.current != nullptr) return *state.current;
    }
    static const FixedDirectories* const defaultInstance = new FixedDirectories(directoriesFromEnvironment());
    return *defaultInstance;
}

void Directories::setInstance(std::unique_ptr<DirectoriesInterface> instance)
{
    InstanceState& state = instanceState();
    std::lock_guard lock(state.mutex);
    state.current = instance.get();
    if (instance) state.installed.push_back(std::move(instance));
}

std::filesystem::path Directories::directoryWithSubfolder(const std::vector<std::filesystem::path>& directories,
                                                          const std::string& sSubfolder)
{
    const fs::path subfolder = str::pathFromUtf8(sSubfolder);
    for (const fs::path& directory : directories) {
        std::error_code error;
        if (fs::is_directory(directory / subfolder, error)) return directory;
    }
    return directories.empty() ? fs::path() : directories.front();
}

} // namespace zet
