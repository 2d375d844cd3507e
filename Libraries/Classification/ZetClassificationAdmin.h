#pragma once
// The administrator: the one native object through which classifications are reached. It loads
// a classification from its level files the first time it is asked for and answers every query
// of it from its cache afterwards, without touching a file.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Libraries/CacheAdmin/CacheAdminBase.h"
#include "Libraries/CacheAdmin/ReadersWriterLock.h"
#include "Source/Core/Utilities/Cache/CacheLevel.h"
#include "Source/Resource/Classification/ClassificationCacheLevels.h"
#include "Source/Resource/Classification/ClassificationCacheMerged.h"
#include "external/ZetClassification/Mapping.h"
#include "external/ZetClassificationXml/XmlDocument.h"

namespace zet::classification {

class WriteAccess;

using ClassificationCache = CacheLevels<zet::cache::Level>;
// Reads an id set while the administrator's lock is held (shared: other readers may run beside it);
// it must not call the administrator.
using IdSetVisitor = std::function<void(const IdsView&)>;

// The id queries, as the quick-query entry points use them. An administrator is always destroyed
// through this interface.
class AdminInterface {
public:
    AdminInterface(const AdminInterface&) = delete;
    AdminInterface& operator=(const AdminInterface&) = delete;
    virtual ~AdminInterface() = default;

    virtual bool boHasClassification(std::string_view sClassificationMappingId) = 0;
    // Pointers into the classification's merged view, valid until it is next rebuilt.
    virtual const IdSet* pClassifiedIdsGet(std::string_view sClassificationMappingId, std::string_view sSourceId) = 0;
    virtual const IdSet* pSourceIdsGet(std::string_view sClassificationMappingId, std::string_view sClassifiedId) = 0;
    virtual std::string sClassifiedIdGet(std::string_view sClassificationMappingId, std::string_view sSourceId) = 0;
    virtual std::string sSourceIdGet(std::string_view sClassificationMappingId, std::string_view sClassifiedId) = 0;
    virtual IdPairs mappingPairsGet(std::string_view sClassificationMappingId) = 0;

protected:
    AdminInterface() = default;
};

using LockedLevel = zet::cache::CacheAdminBase<ClassificationCache>::LockedLevel;

// The one way into the administrator's shared state from outside its own operations, and nothing
// more: the lock that guards the registry, the caches and the stamps, and the re-read of a level
// file that an edit access has just locked. The administrator hands itself out as this to its edit
// accesses, and through sharedState() to whoever else must hold the lock (the wrapper's cacheGet,
// tests).
class EditorSharedState {
public:
    EditorSharedState(const EditorSharedState&) = delete;
    EditorSharedState& operator=(const EditorSharedState&) = delete;

    // The administrator's lock, held exclusively: no other operation of the administrator runs
    // meanwhile.
    virtual zet::cache::ExclusiveLock sharedLockGet() = 0;
    // After `lock` was taken on the level's file, with the shared lock held: the level's document
    // made the locked file's (see CacheAdminBase::lockedLevelRefresh).
    virtual LockedLevel lockedLevelReread(std::string_view sClassificationMappingId, zet::cache::Level level,
                                          const zet::utilities::FileLock& lock) = 0;

protected:
    EditorSharedState() = default;
    ~EditorSharedState() = default;
};

// Every operation holds m_mutex for its whole run (boHasClassification in two sections): a query of
// a registered classification shared, beside other queries; loading, refreshes, creations and
// edits exclusively. A query that finds its classification not registered lets go and loads it
// exclusively. A registered classification is not looked at again by a query.
class Admin : public zet::cache::CacheAdminBase<ClassificationCache>,
              public AdminInterface,
              private EditorSharedState {
public:
    // Takes the three level folders from zet::Directories::getInstance(); creates nothing on disk.
    Admin();
    ~Admin() override;

    std::filesystem::path fileExtension() const override;
    bool boReadLevel(std::istream& stream, const zet::cache::Level& level, ClassificationCache& cache) override;
    void vLevelReadsBegin() override;
    void vLevelReadsEnd() noexcept override;
    std::string sSubfolder() const override;

    bool boHasClassification(std::string_view sClassificationMappingId) override;
    const IdSet* pClassifiedIdsGet(std::string_view sClassificationMappingId, std::string_view sSourceId) override;
    const IdSet* pSourceIdsGet(std::string_view sClassificationMappingId, std::string_view sClassifiedId) override;
    std::string sClassifiedIdGet(std::string_view sClassificationMappingId, std::string_view sSourceId) override;
    std::string sSourceIdGet(std::string_view sClassificationMappingId, std::string_view sClassifiedId) override;
    IdPairs mappingPairsGet(std::string_view sClassificationMappingId) override;

    // As pClassifiedIdsGet and pSourceIdsGet, for callers that read the set on one thread while
    // another may refresh or edit the classification: the set is handed to `visitor` before
    // m_mutex is released (it is held shared), so it cannot be freed while it is read. false, and no call, when
    // there is no set.
    bool boClassifiedIdsVisit(std::string_view sClassificationMappingId, std::string_view sSourceId,
                              const IdSetVisitor& visitor);
    bool boSourceIdsVisit(std::string_view sClassificationMappingId, std::string_view sClassifiedId,
                          const IdSetVisitor& visitor);

    // Fields of the top mapping; empty when the classification is unknown or holds no level.
    std::string sSourceDefinitionGet(std::string_view sClassificationMappingId);
    std::string sClassifiedDefinitionGet(std::string_view sClassificationMappingId);
    std::string sLayoutType(std::string_view sClassificationMappingId);
    std::string sSourceRoot(std::string_view sClassificationMappingId);
    std::string sClassifiedRoot(std::string_view sClassificationMappingId);
    bool boMappingExists(std::string_view sClassificationMappingId, std::string_view sSourceId,
                         std::string_view sClassId);

    // The level whose document decides the source id in the merged view (see
    // CacheLevels::boWinningLevelGet), loading the classification on first use. False when no
    // level lists the source id or the classification is unknown.
    bool boWinningLevelGet(std::string_view sClassificationMappingId, std::string_view sSourceId,
                           zet::cache::Level& level);
    // The path (UTF-8) of the classification's file at `level`, whether or not a file is there: the
    // one recorded for it, else the one loading would record. Empty when the id names no file.
    // Registers and reads nothing.
    std::string sLevelFilePathGet(std::string_view sClassificationMappingId, const zet::cache::Level& level);

    // Flags of the top mapping; false when the classification is unknown or holds no level.
    bool boMultipleSourceGet(std::string_view sClassificationMappingId);
    bool boMultipleClassificationGet(std::string_view sClassificationMappingId);

    // Queries never look at a registered classification's files again; a host that stays up asks
    // for it. Reads every level file of the classification that changed since it was read and
    // rebuilds its merged view once: true when a level was read (sets and caches handed out for it
    // before are then stale). An unregistered id is loaded as a first query would load it.
    bool boRefresh(std::string_view sClassificationMappingId);
    // The same for every registered classification: true when any level was read.
    bool boRefreshAll();
    // The id of every classification that has a file at some level: each regular file (or link to
    // one) in a level folder whose name is a plain file name followed by ".xml". Reads no document
    // and registers nothing.
    IdSet allClassificationIdsGet();
    // The classification whose level file a file of that name in a level folder would be: the
    // name without ".xml" when that is a plain file name, else empty (a save's temporary file, a
    // file of another kind). Looks at no file; a watcher of the level folders asks it.
    std::string sClassificationIdOfFileName(std::string_view sFileName) const;
    // The levels at which the classification has a regular file, lowest first; none for an id that
    // names no file. Reads and registers nothing.
    std::set<zet::cache::Level> allFileLevelsGet(std::string_view sClassificationMappingId);

    // Writes a new classification's file at `level` and registers it (implemented with edit access).
    bool boCreateClassification(const std::string& sClassificationMappingId, const std::string& sSourceDefinitionId,
                                const std::string& sClassDefinitionId, const std::string& sSourceRoot,
                                const std::string& sClassificationRoot, bool boMultipleSource,
                                bool boMultipleClassification, const zet::cache::Level& level);
    // As boCreateClassification, but never replaces: false, with nothing written, when anything
    // already has the name of the level's file, also when it appears while the new file is written
    // (another creator won, and its file stays as it is).
    bool boCreateClassificationNew(const std::string& sClassificationMappingId, const std::string& sSourceDefinitionId,
                                   const std::string& sClassDefinitionId, const std::string& sSourceRoot,
                                   const std::string& sClassificationRoot, bool boMultipleSource,
                                   bool boMultipleClassification, const zet::cache::Level& level);
    // Refreshes the classification and hands out edit access over its cache and stamps
    // (implemented with edit access).
    WriteAccess writeAccessGet(std::string_view sClassificationMappingId);

    // The administrator as its shared state, whose lock the callers of cacheGet hold.
    EditorSharedState& sharedState() noexcept { return *this; }

    // The classification's cache, loaded or registered empty if needed. The caller holds m_mutex
    // exclusively: sharedState().sharedLockGet().
    const ClassificationCache& cacheGet(std::string_view sClassificationMappingId);
    // Held while a cache from cacheGet is read beside other threads: m_mutex, shared, so readers
    // run beside each other and the queries. Every change of a cache (an edit, a refresh, a
    // creation, writeAccessGet, the merged view rebuilt) holds it exclusively, so such a reader
    // meets the cache before or after a change, never in the middle of one.
    zet::cache::SharedLock cacheReadLock();

protected:
    // The constructor's body: the system, user and project folders, in this order.
    void vLevelFoldersInit();

private:
    zet::cache::ExclusiveLock sharedLockGet() override;
    LockedLevel lockedLevelReread(std::string_view sClassificationMappingId, zet::cache::Level level,
                                  const zet::utilities::FileLock& lock) override;

    // Runs one query under m_mutex, shared when the id is registered; else loads it (exclusively)
    // and answers from its cache, or gives `absent` when the id is still not registered.
    template <class Answer, class Query>
    Answer answerGet(std::string_view sClassificationMappingId, Answer absent, const Query& query);
    // A field of the top mapping, or empty.
    std::string sTopFieldGet(std::string_view sClassificationMappingId, std::string Mapping::* field);
    bool boTopFlagGet(std::string_view sClassificationMappingId, bool Mapping::* flag);
    // The body of both creations; the caller holds m_mutex exclusively.
    bool boCreated(const std::string& sClassificationMappingId, const std::string& sSourceDefinitionId,
                   const std::string& sClassDefinitionId, const std::string& sSourceRoot,
                   const std::string& sClassificationRoot, bool boMultipleSource, bool boMultipleClassification,
                   const zet::cache::Level& level, bool boReplace);

    // While the level files of one classification are read (under m_mutex, held exclusively):
    // the parser's memory is kept from one level to the next.
    std::optional<XmlDocument::ReadingSeveral> m_levelReads;
};

} // namespace zet::classification
