#include "Libraries/Classification/ZetClassificationAdmin.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "Source/Core/Utilities/Cache/PlainFileName.h"
#include "diagnostics/ZetCheck.h"
#include "external/ZetClassification/Mapping.h"
#include "external/ZetClassificationXml/XmlDocument.h"
#include "external/ZetString/ZetString.h"

namespace zet::classification {

using zet::cache::Level;

// Creation and edit access.

bool Admin::boCreateClassification(const std::string& sClassificationMappingId, const std::string& sSourceDefinitionId,
                                   const std::string& sClassDefinitionId, const std::string& sSourceRoot,
                                   const std::string& sClassificationRoot, bool boMultipleSource,
                                   bool boMultipleClassification, const Level& level)
{
    std::lock_guard lock(m_mutex);
    if (!zet::utilities::boIsPlainFileName(sClassificationMappingId)) {
        return false;
    }
    vRefresh(sClassificationMappingId);
    if (level != zet::cache::iSys) {
        vCreateFolderIfNotAtLevel(level);
    }
    ZET_CHECK(level == zet::cache::iSys, "You are not supposed to do changes at sys level.",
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
    vCreateFolderIfNotAtLevel(zet::cache::iProject);
    vCreateFolderIfNotAtLevel(zet::cache::iUser);
    Stamps& stamps = fileStampsGet(sClassificationMappingId);
    ClassificationCache& cache = cacheAt(sClassificationMappingId);
    return WriteAccess(cache, stamps, *this, sClassificationMappingId);
}

} // namespace zet::classification
