#include "Libraries/Classification/ZetClassificationAdmin.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "Source/Core/Utilities/Cache/PlainFileName.h"
#include "diagnostics/ZetCheck.h"
#include "external/ZetClassificationXml/XmlDocument.h"
#include "external/ZetDirectories/ZetDirectories.h"
#include "external/ZetString/ZetString.h"

namespace zet::classification {

using zet::cache::iProject;
using zet::cache::iSys;
using zet::cache::iUser;

Admin::Admin()
{
    vLevelFoldersInit();
}

Admin::~Admin() = default;

void Admin::vLevelFoldersInit()
{
    const zet::DirectoriesInterface& directories = zet::Directories::getInstance();

    std::filesystem::path system = directories.systemDirectory();
    system /= "Resources";
    system /= zet::str::pathFromUtf8(sSubfolder());
    vPathSet(system, iSys);

    std::filesystem::path user = zet::Directories::directoryWithSubfolder(directories.userDirectories(), sSubfolder());
    user /= zet::str::pathFromUtf8(sSubfolder());
    vPathSet(user, iUser);

    vProjectFolderSet(directories.projectDirectory());
}

std::filesystem::path Admin::fileExtension() const
{
    return "xml";
}

std::string Admin::sSubfolder() const
{
    return "Classification";
}

bool Admin::boReadLevel(std::istream& stream, const zet::cache::Level& level, ClassificationCache& cache)
{
    Mapping mapping;
    if (!XmlDocument(mapping).boRead(stream)) {
        return false;
    }
    // The refresh rebuilds once after all levels; the document read is moved, not copied.
    cache.vLevelSet(level, std::move(mapping), false);
    return true;
}

template <class Answer, class Query>
Answer Admin::answerGet(std::string_view sClassificationMappingId, Answer absent, const Query& query)
{
    std::lock_guard lock(m_mutex);
    const ClassificationCache* pCache = pCacheFind(sClassificationMappingId);
    if (pCache == nullptr) {
        vRefresh(sClassificationMappingId);
        pCache = pCacheFind(sClassificationMappingId);
    }
    if (pCache == nullptr) {
        return absent;
    }
    return query(*pCache);
}

bool Admin::boHasClassification(std::string_view sClassificationMappingId)
{
    {
        std::lock_guard lock(m_mutex);
        if (pCacheFind(sClassificationMappingId) == nullptr) {
            vRefresh(sClassificationMappingId);
        }
    }
    // Another thread may run in between; the answer is the registry's state at this second look.
    std::lock_guard lock(m_mutex);
    return pCacheFind(sClassificationMappingId) != nullptr;
}

const IdSet* Admin::pClassifiedIdsGet(std::string_view sClassificationMappingId, std::string_view sSourceId)
{
    return answerGet<const IdSet*>(sClassificationMappingId, nullptr, [sSourceId](const ClassificationCache& cache) {
        return cache.pClassifiedIdsGet(sSourceId);
    });
}

const IdSet* Admin::pSourceIdsGet(std::string_view sClassificationMappingId, std::string_view sClassifiedId)
{
    return answerGet<const IdSet*>(sClassificationMappingId, nullptr, [sClassifiedId](const ClassificationCache& cache) {
        return cache.pSourceIdsGet(sClassifiedId);
    });
}

std::string Admin::sClassifiedIdGet(std::string_view sClassificationMappingId, std::string_view sSourceId)
{
    return answerGet<std::string>(sClassificationMappingId, {}, [sSourceId](const ClassificationCache& cache) {
        return cache.sClassifiedIdGet(sSourceId);
    });
}

std::string Admin::sSourceIdGet(std::string_view sClassificationMappingId, std::string_view sClassifiedId)
{
    return answerGet<std::string>(sClassificationMappingId, {}, [sClassifiedId](const ClassificationCache& cache) {
        return cache.sSourceIdGet(sClassifiedId);
    });
}

IdPairs Admin::mappingPairsGet(std::string_view sClassificationMappingId)
{
    return answerGet<IdPairs>(sClassificationMappingId, {}, [](const ClassificationCache& cache) {
        return cache.merged().allMappingsGet();
    });
}

std::string Admin::sTopFieldGet(std::string_view sClassificationMappingId, std::string Mapping::* field)
{
    return answerGet<std::string>(sClassificationMappingId, {}, [field](const ClassificationCache& cache) {
        const Mapping* pTop = cache.getFirst();
        return pTop == nullptr ? std::string() : pTop->*field;
    });
}

std::string Admin::sSourceDefinitionGet(std::string_view sClassificationMappingId)
{
    return sTopFieldGet(sClassificationMappingId, &Mapping::m_sSourceDefinitionId);
}

std::string Admin::sClassifiedDefinitionGet(std::string_view sClassificationMappingId)
{
    return sTopFieldGet(sClassificationMappingId, &Mapping::m_sClassDefinitionId);
}

std::string Admin::sLayoutType(std::string_view sClassificationMappingId)
{
    return sTopFieldGet(sClassificationMappingId, &Mapping::m_sLayoutType);
}

std::string Admin::sSourceRoot(std::string_view sClassificationMappingId)
{
    return sTopFieldGet(sClassificationMappingId, &Mapping::m_sSourceRoot);
}

std::string Admin::sClassifiedRoot(std::string_view sClassificationMappingId)
{
    return sTopFieldGet(sClassificationMappingId, &Mapping::m_sClassificationRoot);
}

bool Admin::boMappingExists(std::string_view sClassificationMappingId, std::string_view sSourceId,
                            std::string_view sClassId)
{
    return answerGet<bool>(sClassificationMappingId, false, [sSourceId, sClassId](const ClassificationCache& cache) {
        return cache.boMappingExists(sSourceId, sClassId);
    });
}

const ClassificationCache& Admin::cacheGet(std::string_view sClassificationMappingId)
{
    if (const ClassificationCache* pCache = pCacheFind(sClassificationMappingId)) {
        return *pCache;
    }
    vRefresh(sClassificationMappingId);
    return cacheAt(sClassificationMappingId);
}

// Creation and edit access.

bool Admin::boCreateClassification(const std::string& sClassificationMappingId, const std::string& sSourceDefinitionId,
                                   const std::string& sClassDefinitionId, const std::string& sSourceRoot,
                                   const std::string& sClassificationRoot, bool boMultipleSource,
                                   bool boMultipleClassification, const zet::cache::Level& level)
{
    std::lock_guard lock(m_mutex);
    if (!zet::utilities::boIsPlainFileName(sClassificationMappingId)) {
        return false;
    }
    vRefresh(sClassificationMappingId);
    if (level != iSys) {
        vCreateFolderIfNotAtLevel(level);
    }
    ZET_CHECK(level == iSys, "You are not supposed to do changes at sys level.",
              "zet::classification::Admin::boCreateClassification");
    ZET_CHECK(pCacheFind(sClassificationMappingId) != nullptr &&
                  std::ifstream(fileStampsGet(sClassificationMappingId).filePath(level)).good(),
              "Classification already exists.", "zet::classification::Admin::boCreateClassification");

    Mapping mapping;
    mapping.m_sId = sClassificationMappingId;
    mapping.m_sSourceDefinitionId = sSourceDefinitionId;
    mapping.m_sClassDefinitionId = sClassDefinitionId;
    mapping.m_sSourceRoot = sSourceRoot;
    mapping.m_sClassificationRoot = sClassificationRoot;
    mapping.m_boMultipleSource = boMultipleSource;
    mapping.m_boMultipleClassification = boMultipleClassification;

    std::filesystem::path file = filePathJoinedAt(level, sClassificationMappingId);
    if (!XmlDocument(mapping).boWrite(zet::str::utf8FromPath(file))) {
        return false;
    }
    cacheAt(sClassificationMappingId).vLevelSet(level, std::move(mapping), true);
    Stamps& stamps = fileStampsGet(sClassificationMappingId);
    stamps[level].m_filePath = std::move(file);
    stamps.vStampUpdate(level);
    return true;
}

WriteAccess Admin::writeAccessGet(std::string_view sClassificationMappingId)
{
    std::lock_guard lock(m_mutex);
    vRefresh(sClassificationMappingId);
    ZET_CHECK(pCacheFind(sClassificationMappingId) == nullptr, "There is no classification with given id",
              "zet::classification::Admin::writeAccessGet");
    vCreateFolderIfNotAtLevel(iProject);
    vCreateFolderIfNotAtLevel(iUser);
    Stamps& stamps = fileStampsGet(sClassificationMappingId);
    ClassificationCache& cache = cacheAt(sClassificationMappingId);
    return WriteAccess(cache, stamps, *this, sClassificationMappingId);
}

} // namespace zet::classification
