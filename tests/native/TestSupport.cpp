/*
 * Creates a folder of its own for each object and deletes it with its contents at the end, where
 * failures go into an error code because a destructor must not throw.
 */
#include "tests/native/TestSupport.h"

#include <atomic>
#include <random>

namespace zet::test {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path())
{
}

TempDir::TempDir(const std::filesystem::path& base)
{
    // Unique across the test processes that run at once, on any system.
    static const unsigned int process = std::random_device()();
    static std::atomic<int> counter{0};
    m_path = base / ("zet-test-" + std::to_string(process) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Owner rights come back first, since entries cannot be removed from a folder a test left
    // read-only.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace zet::test
