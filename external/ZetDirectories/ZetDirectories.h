#pragma once
// Where the level folders live. The default instance reads the environment once, when first
// asked; a host or a test can install its own instance.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zet {

class DirectoriesInterface {
public:
    virtual ~DirectoriesInterface() = default;
    virtual std::filesystem::path systemDirectory() const = 0;
    virtual const std::vector<std::filesystem::path>& userDirectories() const = 0;
    virtual const std::filesystem::path& projectDirectory() const = 0;
};

// Directories given explicitly, for hosts and tests.
class FixedDirectories : public DirectoriesInterface {
public:
    FixedDirectories(std::filesystem::path systemDirectory, std::vector<std::filesystem::path> userDirectories,
                     std::filesystem::path projectDirectory);
    std::filesystem::path systemDirectory() const override;
    const std::vector<std::filesystem::path>& userDirectories() const override;
    const std::filesystem::path& projectDirectory() const override;

private:
    std::filesystem::path m_systemDirectory;
    std::vector<std::filesystem::path> m_userDirectories;
    std::filesystem::path m_projectDirectory;
};

class Directories {
public:
    // The installed instance, else the default one built from the environment. The reference
    // stays valid for the life of the process, also after another instance is installed.
    static const DirectoriesInterface& getInstance();
    // Installs `instance` for every administrator built from now on; null restores the default.
    static void setInstance(std::unique_ptr<DirectoriesInterface> instance);
    // The first user directory that already holds `sSubfolder`, else the first of the list,
    // else an empty path.
    static std::filesystem::path directoryWithSubfolder(const std::vector<std::filesystem::path>& directories,
                                                        const std::string& sSubfolder);
};

} // namespace zet
