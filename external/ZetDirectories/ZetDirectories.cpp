/*
 * Works out the system, user and project folders and hands them out through one process-wide
 * instance. An installed instance takes precedence; without one, the first request builds a
 * default from environment variables, with platform folders and the current directory as
 * fallbacks. The installed instances and the pointer to the current one share a mutex, which both
 * installing and looking up take. A separate helper picks which user directory to use for a given
 * subfolder.
 */
#include "external/ZetDirectories/ZetDirectories.h"

#include "external/ZetString/ZetString.h"

#include "external/ZetPlatform/Environment.h"

#include <mutex>
#include <string_view>
#include <system_error>

namespace zet {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> userDirectoriesFromEnvironment()
{
    std::vector<fs::path> directories;
    const std::string value = platform::environmentVariable("ZET_USER_DIRS");
    // The view points into `value`, so that string has to stay alive for the whole loop.
    std::string_view list = value;
    while (!list.empty()) {
        const std::size_t end = list.find(platform::folderListSeparator());
        const std::string_view entry = list.substr(0, end);
        if (!entry.empty()) directories.push_back(str::pathFromUtf8(entry));
        // Without a further separator the rest was the last entry, and an empty view ends the
        // loop. With ';' as separator, "a;;b" yields "a", an empty entry that is skipped, then
        // "b".
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
    // A list of nothing but separators configures nothing; an empty user directory would put the
    // user level into whatever the current directory happens to be.
    if (!directories.empty()) return directories;

    // Without this check an empty data folder would give the relative path "zet". The list can
    // therefore come back empty.
    if (const fs::path data = platform::userDataFolder(); !data.empty()) {
        directories.push_back(data / "zet");
    }
    return directories;
}

FixedDirectories directoriesFromEnvironment()
{
    fs::path system = str::pathFromUtf8(platform::environmentVariable("ZET_SYSTEM_DIR"));
    if (system.empty()) system = platform::libraryFolder();
    fs::path project = str::pathFromUtf8(platform::environmentVariable("ZET_PROJECT_DIR"));
    if (project.empty()) {
        std::error_code error;
        // The overload with an error code doesn't throw; on failure the project directory is an
        // empty path.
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
    // Initialised once, even with several threads arriving together, so later changes to the
    // environment have no effect on it.
    static const FixedDirectories* const defaultInstance = new FixedDirectories(directoriesFromEnvironment());
    return *defaultInstance;
}

void Directories::setInstance(std::unique_ptr<DirectoriesInterface> instance)
{
    InstanceState& state = instanceState();
    std::lock_guard lock(state.mutex);
    // Taken before the move below empties `instance`. Null clears only `current`; earlier
    // instances stay in `installed`, which keeps old references valid.
    state.current = instance.get();
    if (instance) state.installed.push_back(std::move(instance));
}

std::filesystem::path Directories::directoryWithSubfolder(const std::vector<std::filesystem::path>& directories,
                                                          const std::string& sSubfolder)
{
    const fs::path subfolder = str::pathFromUtf8(sSubfolder);
    for (const fs::path& directory : directories) {
        std::error_code error;
        // An entry that can't be examined counts as not holding the subfolder, and the search goes
        // on. The result is the directory itself, without the subfolder appended.
        if (fs::is_directory(directory / subfolder, error)) return directory;
    }
    return directories.empty() ? fs::path() : directories.front();
}

} // namespace zet
