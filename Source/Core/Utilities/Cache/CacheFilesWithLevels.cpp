#include "Source/Core/Utilities/Cache/CacheFilesWithLevels.h"

namespace zet::utilities {

std::filesystem::file_time_type lastWriteTimeGet(const std::filesystem::path& path) noexcept
{
    // The one way file times are read, so that it agrees with the stamps (std::filesystem keeps
    // whole seconds on some systems).
    FileIdentity identity;
    const FileError error = identityAt(path, identity);
    return error == FileError::eNone || error == FileError::eNotRegular ? identity.m_lastWriteTime : FileStamp::kNever;
}

bool boExists(const std::filesystem::path& path) noexcept
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status);
}

bool boIsRegularFile(const std::filesystem::path& path) noexcept
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    return !error && std::filesystem::is_regular_file(status);
}

} // namespace zet::utilities
