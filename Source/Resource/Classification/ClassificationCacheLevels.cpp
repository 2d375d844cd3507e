/*
 * Keeps one classification's documents, one per level, in step with a merged view that answers the
 * id lookups, while the filter and layout type come from the top document alone. Edits are handed
 * to the view as callbacks, so that it can take the affected source ids out before the document
 * changes and put them back afterwards. The view points into the documents, so one changed
 * directly, as through getOrCreate, needs vRebuild before the next lookup.
 */
#include "Source/Resource/Classification/ClassificationCacheLevels.h"

#include "diagnostics/ZetCheck.h"

namespace zet::classification {

CacheLevels<zet::cache::Level>::CacheLevels()
{
    // Bound to the documents from the start, so that edits can follow them before any load.
    m_merged.vBuildCache(m_levels);
}

void CacheLevels<zet::cache::Level>::vRebuild()
{
    m_merged.vBuildCache(m_levels);
}

bool CacheLevels<zet::cache::Level>::boMappingExists(std::string_view sSourceId, std::string_view sClassId) const
{
    return m_merged.boMappingExists(sSourceId, sClassId);
}

IdSet CacheLevels<zet::cache::Level>::allClassifiedIdsGet() const
{
    // Holds only ids from deciding entries: one listed solely in an overridden lower-level entry
    // is absent.
    return m_merged.allClassifiedIdsGet();
}

IdSet CacheLevels<zet::cache::Level>::allSourceIdsGet() const
{
    // Includes a source id whose deciding set is empty, since a hidden id still has an entry.
    return m_merged.allSourceIdsGet();
}

std::string CacheLevels<zet::cache::Level>::sSourceIdGet(std::string_view sClassifiedId) const
{
    return m_merged.sSourceIdGet(sClassifiedId);
}

const IdSet* CacheLevels<zet::cache::Level>::pSourceIdsGet(std::string_view sClassifiedId) const
{
    // The first request for an id may make its set, under the view's own mutex, although the
    // method is const.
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

const EntryIds* CacheLevels<zet::cache::Level>::pClassifiedIdsHeld(std::string_view sSourceId) const
{
    return m_merged.pClassifiedIdsHeld(sSourceId);
}

bool CacheLevels<zet::cache::Level>::boWinningLevelGet(std::string_view sSourceId, zet::cache::Level& level) const
{
    // From the highest level down, so the first hit decides: an id listed at iSys (0) and iProject
    // (2) gives iProject.
    for (auto held = m_levels.rbegin(); held != m_levels.rend(); ++held) {
        const FlatIdMap& sourceToClassified = held->second.m_sourceToClassified;
        if (sourceToClassified.find(sSourceId) != sourceToClassified.end()) {
            level = held->first;
            return true;
        }
    }
    return false;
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

Mapping& CacheLevels<zet::cache::Level>::levelForEdit(const zet::cache::Level& level)
{
    // Asked before getOrCreate, after which the level is held in either case.
    const bool boNew = !boHasLevel(level);
    Mapping& mapping = getOrCreate(level);
    if (boNew) {
        // A new document set from another can take over many source ids, while the edit that
        // follows updates only one. With A and B at iSys, adding to A at iProject also makes
        // iProject decide B, so the whole view is rebuilt first.
        vRebuild();
    }
    return mapping;
}

void CacheLevels<zet::cache::Level>::vMappingAdd(const zet::cache::Level& level, std::string_view sSourceId,
                                                 std::string_view sClassId)
{
    Mapping& mapping = levelForEdit(level);
    // The document changes inside the callback because the view must first let go of its pointers
    // into the old entry, which the change may free.
    m_merged.vSourceChange(level, sSourceId, [&] { mapping.vMappingAdd(sSourceId, sClassId); });
}

void CacheLevels<zet::cache::Level>::vMappingSet(const zet::cache::Level& level, std::string_view sSourceId,
                                                 std::string_view sClassId)
{
    Mapping& mapping = levelForEdit(level);
    m_merged.vSourceChange(level, sSourceId, [&] { mapping.vMappingSet(sSourceId, sClassId); });
}

void CacheLevels<zet::cache::Level>::vSourceHide(const zet::cache::Level& level, std::string_view sSourceId)
{
    Mapping& mapping = levelForEdit(level);
    // An empty set still counts as an entry: with S mapped at iSys, hidden at iUser and not listed
    // at iProject, a lookup of S finds an empty set, not null.
    m_merged.vSourceChange(level, sSourceId, [&] { mapping.vSourceHide(sSourceId); });
}

void CacheLevels<zet::cache::Level>::vMappingRemove(const zet::cache::Level& level, std::string_view sSourceId,
                                                    std::string_view sClassId)
{
    ZET_CHECK(m_levels.find(level) == m_levels.end(), "No cache to remove mapping from",
              "zet::classification::CacheLevels<enum zet::cache::Level>::vMappingRemove");
    if (const auto held = m_levels.find(level); held != m_levels.end()) {
        m_merged.vSourceChange(level, sSourceId, [&] { held->second.vRemoveMapping(sSourceId, sClassId); });
    }
}

void CacheLevels<zet::cache::Level>::vMappedToSourceRemove(const zet::cache::Level& level, std::string_view sSourceId)
{
    ZET_CHECK(m_levels.find(level) == m_levels.end(), "No cache to remove mapping from",
              "zet::classification::CacheLevels<enum zet::cache::Level>::vMappedToSourceRemove");
    if (const auto held = m_levels.find(level); held != m_levels.end()) {
        // If the edit drops the entry, the next lower level that lists the source id decides it
        // again; an entry left empty would still hide the lower ones.
        m_merged.vSourceChange(level, sSourceId, [&] { held->second.vRemoveFromSource(sSourceId); });
    }
}

void CacheLevels<zet::cache::Level>::vMappedToClassifiedRemove(const zet::cache::Level& level,
                                                               std::string_view sClassId)
{
    ZET_CHECK(m_levels.find(level) == m_levels.end(), "No cache to remove mapping from",
              "zet::classification::CacheLevels<enum zet::cache::Level>::vMappedToClassifiedRemove");
    if (const auto held = m_levels.find(level); held != m_levels.end()) {
        // One classified id can sit in the sets of many source ids, so the view collects those
        // this level decides before the edit, while the sets still show which they are.
        m_merged.vClassifiedRemove(level, sClassId, [&] { held->second.vRemoveFromClassified(sClassId); });
    }
}

} // namespace zet::classification
