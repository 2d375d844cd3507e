#pragma once
// Shared fixtures of the native tests.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "external/ZetAssert/ZetAssert.h"

namespace zet::test {

// Collects every assertion record while it lives.
class AssertCollector {
public:
    AssertCollector()
        : m_handler([this](const zet::assert::AssertInfo& info) {
              std::lock_guard lock(m_mutex);
              m_records.emplace_back(info);
          })
    {
    }
    std::vector<zet::assert::AssertInfoWrapper> records() const
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<zet::assert::AssertInfoWrapper> m_records;
    zet::assert::AssertFunctionOne m_handler;
};

// The source file's name without folder and extension, as the records are compared.
inline std::string stem(std::string_view fileName)
{
    return std::filesystem::path(std::string(fileName)).stem().string();
}

// A fresh folder below the system's temporary folder (or below `base`), removed with the object.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::filesystem::path& base);
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace zet::test
