#include "Source/Resource/Classification/ClassificationCacheLevels.h"

#include "diagnostics/ZetCheck.h"

namespace zet::classification {

namespace {

// Applies `edit` to the document of `level`; false when the cache holds no such level.
template <class Edit>
bool boEditLevel(std::map<zet::cache::Level, Mapping>& levels, zet::cache::Level level, const Edit& edit)
{
    const auto mapping = levels.find(level);
    if (mapping == levels.end()) {
        return false;
    }
    edit(mapping->second);
    return true;
}

} // namespace

void CacheLevels<zet::cache::Level>::vRebuild()
{
    m_merged.vBuildCache(m_levels);
}

bool CacheLevels<zet::cache::Level>::boMappingExists(std::string_view sSourceId, std::string_view sClassId) const
{
    const IdSet* pClassified = m_merged.pClassifiedIdsGet(sSourceId);
    return pClassified != nullptr && pClassified->find(sClassId) != pClassified->end();
}

IdSet CacheLevels<zet::cache::Level>::allClassifiedIdsGet() const
{
    return m_merged.allClassifiedIdsGet();
}

IdSet CacheLevels<zet::cache::Level>::allSourceIdsGet() const
{
    return m_merged.allSourceIdsGet();
}

std::string CacheLevels<zet::cache::Level>::sSourceIdGet(std::string_view sClassifiedId) const
{
    return m_merged.sSourceIdGet(sClassifiedId);
}

const IdSet* CacheLevels<zet::cache::Level>::pSourceIdsGet(std::string_view sClassifiedId) const
{
    return m_merged.pSourceIdsGet(sClassifiedId);
}

std::string CacheLevels<zet::cache::Level>::sClassifiedIdGet(std::string_view sSourceId) const
{
    return m_merged.sClassifiedIdGet(sSourceId);
}

const IdSet* CacheLevels<zet::cache::Level>::pClassifiedIdsGet(std::string_view sSourceId) const
{
    return m_merged.pClassifiedIdsGet(sSourceId);
}

std::string CacheLevels<zet::cache::Level>::sClassificationFilter() const
{
    const Mapping* pTop = getFirst();
    return pTop == nullptr ? std::string() : pTop->sClassificationFilter();
}

std::string CacheLevels<zet::cache::Level>::sLayoutType() const
{
    const Mapping* pTop = getFirst();
    return pTop == nullptr ? std::string() : pTop->sLayoutType();
}

Mapping& CacheLevels<zet::cache::Level>::getOrCreate(const zet::cache::Level& level)
{
    if (const auto existing = m_levels.find(level); existing != m_levels.end()) {
        return existing->second;
    }
    ZET_CHECK(m_levels.empty(), "No existing classification to create from",
              "zet::classification::CacheLevels<enum zet::cache::Level>::getOrCreate");
    const bool boFromNothing = m_levels.empty();
    Mapping& created = m_levels[level];
    if (!boFromNothing) {
        // The lowest level held, the system level when there is one; `created` itself when it is
        // the lowest now, and vSet of a document with itself leaves it empty.
        created.vSet(m_levels.begin()->second);
    }
    return created;
}

void CacheLevels<zet::cache::Level>::vMappingRemove(const zet::cache::Level& level, std::string_view sSourceId,
                                                    std::string_view sClassId)
{
    ZET_CHECK(m_levels.find(level) == m_levels.end(), "No cache to remove mapping from",
              "zet::classification::CacheLevels<enum zet::cache::Level>::vMappingRemove");
    if (boEditLevel(m_levels, level, [&](Mapping& mapping) { mapping.vRemoveMapping(sSourceId, sClassId); })) {
        vRebuild();
    }
}

void CacheLevels<zet::cache::Level>::vMappedToSourceRemove(const zet::cache::Level& level, std::string_view sSourceId)
{
    ZET_CHECK(m_levels.find(level) == m_levels.end(), "No cache to remove mapping from",
              "zet::classification::CacheLevels<enum zet::cache::Level>::vMappedToSourceRemove");
    if (boEditLevel(m_levels, level, [&](Mapping& mapping) { mapping.vRemoveFromSource(sSourceId); })) {
        vRebuild();
    }
}

void CacheLevels<zet::cache::Level>::vMappedToClassifiedRemove(const zet::cache::Level& level,
                                                               std::string_view sClassId)
{
    ZET_CHECK(m_levels.find(level) == m_levels.end(), "No cache to remove mapping from",
              "zet::classification::CacheLevels<enum zet::cache::Level>::vMappedToClassifiedRemove");
    if (boEditLevel(m_levels, level, [&](Mapping& mapping) { mapping.vRemoveFromClassified(sClassId); })) {
        vRebuild();
    }
}

} // namespace zet::classification
