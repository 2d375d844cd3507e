#include "Source/Core/Utilities/Cache/CacheFilesWithLevels.h"

namespace zet::utilities {

std::filesystem::file_time_type lastWriteTimeGet(const std::filesystem::path& path) noexcept
{
    std::error_code error;
    const std::filesystem::file_time_type time = std::filesystem::last_write_time(path, error);
    return error ? FileStamp::kNever : time;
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
