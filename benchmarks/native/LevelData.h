#pragma once
// The benchmarks' classifications: `pairs` pairs over the three levels, each level a third of
// them, each overriding part of the level below (at 1,000,000 pairs: 777,779 source ids after
// the merge, one classified id for each, 250,000 classified ids, 80 MB of files).

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "external/ZetClassificationXml/XmlDocument.h"
#include "external/ZetDirectories/ZetDirectories.h"
#include "external/ZetString/ZetString.h"

namespace zet::benchmarks {

inline std::string sourceId(long index)
{
    char text[32];
    std::snprintf(text, sizeof text, "src-%07ld", index);
    return text;
}

inline std::string classifiedId(long index, long pairs)
{
    char text[32];
    std::snprintf(text, sizeof text, "cls-%06ld", index % std::max(pairs / 4, 1L));
    return text;
}

// The level folders below a fresh temporary root, installed as the directory service while the
// object lives (an administrator takes its folders when it is built).
class LevelRoot {
public:
    LevelRoot()
        : m_root(std::filesystem::temp_directory_path() / ("zet-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(m_root);
        vInstall(m_root);
        const zet::classification::Admin admin;
        for (const zet::cache::Level level : {zet::cache::iSys, zet::cache::iUser, zet::cache::iProject}) {
            std::filesystem::create_directories(admin.path(level));
        }
    }
    LevelRoot(const LevelRoot&) = delete;
    LevelRoot& operator=(const LevelRoot&) = delete;
    ~LevelRoot()
    {
        zet::Directories::setInstance(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    // The directory service over `root`'s level folders, for a process of its own.
    static void vInstall(const std::filesystem::path& root)
    {
        zet::Directories::setInstance(std::make_unique<zet::FixedDirectories>(
            root / "sys", std::vector<std::filesystem::path>{root / "user"}, root / "project"));
    }

    const std::filesystem::path& root() const noexcept { return m_root; }

    // Writes classification `sId` of `pairs` pairs; its three files, system level first.
    std::vector<std::filesystem::path> vWrite(const std::string& sId, long pairs) const;

private:
    std::filesystem::path m_root;
};

// Writes classification `sId` of `pairs` pairs into the level folders of the directory service;
// its three files, system level first.
inline std::vector<std::filesystem::path> classificationWrite(const std::string& sId, long pairs)
{
    const zet::classification::Admin admin;
    const long perLevel = pairs / 3 + 1;
    const long firstSource[] = {0, perLevel * 2 / 3, perLevel * 4 / 3};
    std::vector<std::filesystem::path> files;
    long written = 0;
    for (const zet::cache::Level level : {zet::cache::iSys, zet::cache::iUser, zet::cache::iProject}) {
        zet::classification::Mapping mapping;
        mapping.m_sId = sId;
        mapping.m_sSourceDefinitionId = "def" + std::to_string(level);
        const long count = std::min(perLevel, pairs - written);
        for (long index = 0; index < count; ++index) {
            const long source = firstSource[level] + index;
            mapping.m_sourceToClassified[sourceId(source)].insert(classifiedId(source * 7 + level, pairs));
        }
        written += count;
        files.push_back(admin.filePathAt(level, sId));
        if (!zet::classification::XmlDocument(mapping).boWrite(zet::str::utf8FromPath(files.back()))) {
            std::fprintf(stderr, "could not write %s\n", files.back().c_str());
            std::exit(1);
        }
    }
    return files;
}

inline std::vector<std::filesystem::path> LevelRoot::vWrite(const std::string& sId, long pairs) const
{
    return classificationWrite(sId, pairs);
}

// Source ids spread over the whole range of a classification of `pairs` pairs, most of them held.
inline std::vector<std::string> probesOf(long pairs)
{
    const long range = (pairs / 3 + 1) * 7 / 3;
    std::vector<std::string> probes;
    for (long index = 0; index < 4096; ++index) {
        probes.push_back(sourceId((index * 7919) % std::max(range, 1L)));
    }
    return probes;
}

} // namespace zet::benchmarks
