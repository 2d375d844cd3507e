#pragma once
// Fixtures for tests that put classification files into level folders below a TempDir.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "Source/Core/Utilities/Cache/CacheLevel.h"
#include "external/ZetClassification/Mapping.h"
#include "external/ZetClassificationXml/XmlDocument.h"
#include "external/ZetDirectories/ZetDirectories.h"
#include "external/ZetString/ZetString.h"
#include "tests/native/TestSupport.h"

namespace zet::test {

// A document with the given pairs; source ids listed with no classified id get an empty set.
inline zet::classification::Mapping mappingMake(
    std::string sId, std::initializer_list<std::pair<std::string, std::initializer_list<std::string>>> pairs,
    std::string sSourceDefinition = {})
{
    zet::classification::Mapping mapping;
    mapping.m_sId = std::move(sId);
    mapping.m_sSourceDefinitionId = std::move(sSourceDefinition);
    for (const auto& [sSource, classified] : pairs) {
        auto& set = mapping.m_sourceToClassified[sSource];
        for (const std::string& sClassified : classified) {
            set.insert(sClassified);
        }
    }
    return mapping;
}

// Three level folders below a fresh TempDir, installed as the directory service for every
// administrator built while the object lives.
class LevelFolders {
public:
    LevelFolders() : LevelFolders(std::filesystem::temp_directory_path()) {}
    // Below `base` instead, on the file system it is on.
    explicit LevelFolders(const std::filesystem::path& base) : m_root(base)
    {
        zet::Directories::setInstance(std::make_unique<zet::FixedDirectories>(
            m_root.path() / "sys", std::vector<std::filesystem::path>{m_root.path() / "user"},
            m_root.path() / "project"));
        for (const auto level : {zet::cache::iSys, zet::cache::iUser, zet::cache::iProject}) {
            std::filesystem::create_directories(folder(level));
        }
    }
    LevelFolders(const LevelFolders&) = delete;
    LevelFolders& operator=(const LevelFolders&) = delete;
    ~LevelFolders() { zet::Directories::setInstance(nullptr); }

    const std::filesystem::path& root() const noexcept { return m_root.path(); }

    std::filesystem::path folder(zet::cache::Level level) const
    {
        switch (level) {
        case zet::cache::iSys:
            return m_root.path() / "sys" / "Resources" / "Classification";
        case zet::cache::iUser:
            return m_root.path() / "user" / "Classification";
        case zet::cache::iProject:
            break;
        }
        return m_root.path() / "project" / "Classification";
    }

    std::filesystem::path file(zet::cache::Level level, const std::string& sId) const
    {
        return folder(level) / zet::str::pathFromUtf8(sId + ".xml");
    }

    // Writes the document as the classification's file at `level`, with a last-write time that
    // is distinct per call, so that rewriting a file always makes it newer.
    std::filesystem::path write(zet::cache::Level level, zet::classification::Mapping mapping)
    {
        const std::filesystem::path path = file(level, mapping.m_sId);
        vWrite(path, mapping);
        return path;
    }

    void vWrite(const std::filesystem::path& path, zet::classification::Mapping mapping)
    {
        EXPECT_TRUE(zet::classification::XmlDocument(mapping).boWrite(zet::str::utf8FromPath(path))) << path;
        m_time += std::chrono::seconds(1);
        std::filesystem::last_write_time(path, m_time);
    }

private:
    TempDir m_root;
    std::filesystem::file_time_type m_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
};

} // namespace zet::test
