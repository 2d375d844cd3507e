/*
 * Answers questions about classifications, each a mapping of source ids to classified ids that may
 * have one XML document per level, and creates or hands out such documents for editing. Queries go
 * through one template that tries the loaded registry under a shared lock and falls back to an
 * exclusive lock and a refresh when the id is not there yet. A refresh parses level files into a
 * cache entry, while file stamps record what was last read or written. Creation writes a file
 * under its file lock, then updates stamp and cache in the same exclusive turn, so that readers
 * see both or neither. Editing is delegated to an access object that works on the same entry and
 * stamps under the same mutex.
 */
#include "Libraries/Classification/ZetClassificationAdmin.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "Source/Core/Utilities/Cache/PlainFileName.h"
#include "diagnostics/ZetCheck.h"
#include "external/ZetClassificationXml/XmlDocument.h"
#include "external/ZetDirectories/ZetDirectories.h"
#include "external/ZetString/ZetString.h"
#include "external/ZetUtilities/FileLock.h"
#include "external/ZetUtilities/FileSystem.h"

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

    // The system level lies in Resources/Classification below the system directory; the user level
    // lies in a Classification folder below whichever user directory directoryWithSubfolder picks.
    std::filesystem::path system = directories.systemDirectory();
    system /= "Resources";
    system /= zet::str::pathFromUtf8(sSubfolder());
    vPathSet(system, iSys);

    std::filesystem::path user = zet::Directories::directoryWithSubfolder(directories.userDirectories(), sSubfolder());
    user /= zet::str::pathFromUtf8(sSubfolder());
    vPathSet(user, iUser);

    vProjectFolderSet(directories.projectDirectory());
}

// Given without the dot; sClassificationIdOfFileName puts the dot in front itself, so a dot here
// would make it look for names ending in two.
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
    // Parsed into a local first, so that a document that cannot be read leaves the level in the
    // cache as it was.
    Mapping mapping;
    if (!XmlDocument(mapping).boRead(stream)) {
        return false;
    }
    // The refresh rebuilds once after all levels; the document read is moved, not copied.
    cache.vLevelSet(level, std::move(mapping), false);
    return true;
}

void Admin::vLevelReadsBegin()
{
    // Starts with a fresh object, dropping one still there from an earlier round; vLevelReadsEnd
    // drops this one.
    m_levelReads.emplace();
}

void Admin::vLevelReadsEnd() noexcept
{
    m_levelReads.reset();
}

// Runs `query` on the entry of the id, loading it first if needed, or gives `absent` when no entry
// exists even after a refresh. The query runs with the mutex held, and its result is built before
// the lock is released, so an answer returned by value is a consistent copy. A pointer answer, by
// contrast, leaves the protection of this lock. An id that stays unknown takes the exclusive path
// and a refresh on each call.
template <class Answer, class Query>
Answer Admin::answerGet(std::string_view sClassificationMappingId, Answer absent, const Query& query)
{
    {
        // This lock has its own scope because it must be gone before the exclusive one is
        // requested: a thread waiting for exclusive access while it still reads would wait for
        // itself.
        const zet::cache::SharedLock reading(m_mutex);
        if (const ClassificationCache* pCache = pCacheFind(sClassificationMappingId)) {
            return query(*pCache);
        }
    }
    // Loading changes the registry: it waits until the readers are out, and another thread may
    // have loaded the id meanwhile.
    std::lock_guard lock(m_mutex);
    // Looked up again and not carried over from the shared look, since the registry may have
    // changed between the two locks; only a second miss pays for a refresh.
    const ClassificationCache* pCache = pCacheFind(sClassificationMappingId);
    if (pCache == nullptr) {
        vRefresh(sClassificationMappingId);
        pCache = pCacheFind(sClassificationMappingId);
    }
    if (pCache == nullptr) {
        // The id is still unregistered: only its stamps were looked at.
        m_mutex.vTurnChangesNothing();
        return absent;
    }
    return query(*pCache);
}

// Works in three turns: a shared look for the common case, an exclusive one that loads a missing
// id, and a shared one for the answer. An id without an entry after the refresh gives false.
bool Admin::boHasClassification(std::string_view sClassificationMappingId)
{
    {
        const zet::cache::SharedLock reading(m_mutex);
        if (pCacheFind(sClassificationMappingId) != nullptr) {
            return true;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        if (pCacheFind(sClassificationMappingId) == nullptr) {
            vRefresh(sClassificationMappingId);
        }
        // The exclusive turn is declared to have changed nothing only if the id is still missing;
        // if it was loaded, here or by another thread, the turn counts as a change.
        if (pCacheFind(sClassificationMappingId) == nullptr) {
            m_mutex.vTurnChangesNothing();
        }
    }
    // Another thread may run in between; the answer is the registry's state at this last look.
    const zet::cache::SharedLock reading(m_mutex);
    return pCacheFind(sClassificationMappingId) != nullptr;
}

// Null means that the id is unknown or that the cache has no set for the source. The set belongs
// to the cache and the lock is gone on return; boClassifiedIdsVisit reads the set while the lock
// is still held.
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

namespace {

// The visitor is called at most once, and not at all for a null set; the result tells which. An
// empty set is still visited and gives true. Because this runs inside a query of answerGet, the
// visitor works with the mutex held, shared if the id was loaded already and exclusive if this
// call had to load it.
template <class Ids>
bool boVisited(const Ids* pIds, const IdSetVisitor& visitor)
{
    if (pIds == nullptr) {
        return false;
    }
    visitor(*pIds);
    return true;
}

} // namespace

bool Admin::boClassifiedIdsVisit(std::string_view sClassificationMappingId, std::string_view sSourceId,
                                 const IdSetVisitor& visitor)
{
    return answerGet<bool>(sClassificationMappingId, false, [sSourceId, &visitor](const ClassificationCache& cache) {
        return boVisited(cache.pClassifiedIdsHeld(sSourceId), visitor);
    });
}

bool Admin::boSourceIdsVisit(std::string_view sClassificationMappingId, std::string_view sClassifiedId,
                             const IdSetVisitor& visitor)
{
    return answerGet<bool>(sClassificationMappingId, false, [sClassifiedId, &visitor](const ClassificationCache& cache) {
        return boVisited(cache.pSourceIdsGet(sClassifiedId), visitor);
    });
}

// An empty string stands for an unknown classification here, so a caller cannot tell that case
// from an empty answer of the cache.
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
    // The pairs come from the merged view of all levels, unlike the header fields below, which
    // come from one document.
    return answerGet<IdPairs>(sClassificationMappingId, {}, [](const ClassificationCache& cache) {
        return cache.merged().allMappingsGet();
    });
}

// Reads one string member of the document that getFirst picks. Fields are not combined across
// levels: if that document leaves the field empty, the result is empty even where another level
// has a value. No document and an unknown id give an empty string too.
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

// Counterpart of sTopFieldGet for flags: false can mean that the flag is off, that no level has a
// document, or that the id is unknown.
bool Admin::boTopFlagGet(std::string_view sClassificationMappingId, bool Mapping::* flag)
{
    return answerGet<bool>(sClassificationMappingId, false, [flag](const ClassificationCache& cache) {
        const Mapping* pTop = cache.getFirst();
        return pTop != nullptr && pTop->*flag;
    });
}

bool Admin::boMultipleSourceGet(std::string_view sClassificationMappingId)
{
    return boTopFlagGet(sClassificationMappingId, &Mapping::m_boMultipleSource);
}

bool Admin::boMultipleClassificationGet(std::string_view sClassificationMappingId)
{
    return boTopFlagGet(sClassificationMappingId, &Mapping::m_boMultipleClassification);
}

// True when a level of this id was read again. The lock is exclusive from the start because
// whether anything changed is known only after the levels were compared with their files.
bool Admin::boRefresh(std::string_view sClassificationMappingId)
{
    std::lock_guard lock(m_mutex);
    const bool boChanged = boRefreshLevels(sClassificationMappingId);
    if (!boChanged) {
        // Nothing was read, so no view changed (a watcher that polls asks this all the time).
        m_mutex.vTurnChangesNothing();
    }
    return boChanged;
}

// Covers the ids already in the registry; a classification whose file is new and was not asked for
// yet is loaded by its first query instead.
bool Admin::boRefreshAll()
{
    std::lock_guard lock(m_mutex);
    bool boChanged = false;
    // A refresh adds no registry entry for an id that is already in it, so the walk is undisturbed.
    for (const auto& entry : m_caches) {
        // The refresh is called before the result is combined, so that a change found for one id
        // does not keep the later ids from being refreshed.
        if (boRefreshLevels(entry.first)) {
            boChanged = true;
        }
    }
    if (!boChanged) {
        m_mutex.vTurnChangesNothing();
    }
    return boChanged;
}

// Turns a file name back into an id, or gives an empty string if it is not a level file's name.
// With the extension "xml" the suffix is ".xml": "Abc.xml" has 7 characters, the suffix 4, and the
// first 3 give "Abc". The name ".xml" is no longer than the suffix and is refused, and "Abc.XML"
// fails because the comparison is case-sensitive.
std::string Admin::sClassificationIdOfFileName(std::string_view sFileName) const
{
    // The name a level file ends in, as filePathAt forms it.
    std::string sSuffix = ".";
    sSuffix += zet::str::utf8FromPath(fileExtension());
    if (sFileName.size() <= sSuffix.size() || !sFileName.ends_with(sSuffix)) {
        return {};
    }
    const std::string_view sId = sFileName.substr(0, sFileName.size() - sSuffix.size());
    return zet::utilities::boIsPlainFileName(sId) ? std::string(sId) : std::string();
}

// Lists what lies in the level folders, not what is loaded, so an id is included even if its
// document could not be parsed. An id present at several levels appears once, since the result is
// a set.
IdSet Admin::allClassificationIdsGet()
{
    const zet::cache::SharedLock reading(m_mutex);
    IdSet ids;
    for (const auto& [level, folder] : m_folders) {
        std::error_code error;
        // With the error code passed in, a folder that cannot be opened sets `error` and does not
        // throw; increment reports through the same variable, which the loop tests before it
        // touches an entry.
        std::filesystem::directory_iterator entries(folder, error);
        // A missing or unreadable folder holds no classification; so does one that fails midway
        // for what it has not yet shown.
        for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
            std::string sId = sClassificationIdOfFileName(zet::str::utf8FromPath(entries->path().filename()));
            if (!sId.empty() && zet::utilities::boIsRegularFile(entries->path())) {
                ids.emplace(std::move(sId));
            }
        }
    }
    return ids;
}

std::set<zet::cache::Level> Admin::allFileLevelsGet(std::string_view sClassificationMappingId)
{
    const zet::cache::SharedLock reading(m_mutex);
    std::set<zet::cache::Level> levels;
    for (const auto& entry : m_folders) {
        const std::filesystem::path file = filePathAt(entry.first, sClassificationMappingId);
        // A regular file counts only if its stored name is the one asked for. Where the file
        // system ignores case, "abc.xml" would otherwise be reported for the id "Abc" as well.
        if (!file.empty() && zet::utilities::boIsRegularFile(file) &&
            zet::utilities::exactNameAt(file) != zet::utilities::FileError::eOtherName) {
            levels.insert(entry.first);
        }
    }
    return levels;
}

bool Admin::boMappingExists(std::string_view sClassificationMappingId, std::string_view sSourceId,
                            std::string_view sClassId)
{
    return answerGet<bool>(sClassificationMappingId, false, [sSourceId, sClassId](const ClassificationCache& cache) {
        return cache.boMappingExists(sSourceId, sClassId);
    });
}

// `level` is left as the caller set it when the classification is unknown, because the query that
// could fill it does not run then.
bool Admin::boWinningLevelGet(std::string_view sClassificationMappingId, std::string_view sSourceId,
                              zet::cache::Level& level)
{
    return answerGet<bool>(sClassificationMappingId, false, [sSourceId, &level](const ClassificationCache& cache) {
        return cache.boWinningLevelGet(sSourceId, level);
    });
}

std::string Admin::sLevelFilePathGet(std::string_view sClassificationMappingId, const zet::cache::Level& level)
{
    const zet::cache::SharedLock reading(m_mutex);
    // The path recorded in the stamp comes first, as that is the file the level was actually read
    // from or written to; the path formed from the folder is the fallback. The lookups use find
    // because inserting a missing stamp would change the registry under a shared lock.
    if (const auto stamps = m_fileStamps.find(sClassificationMappingId); stamps != m_fileStamps.end()) {
        if (const auto stamp = stamps->second.stamps().find(level); stamp != stamps->second.stamps().end() &&
                                                                    !stamp->second.filePath().empty()) {
            return zet::str::utf8FromPath(stamp->second.filePath());
        }
    }
    return zet::str::utf8FromPath(filePathAt(level, sClassificationMappingId));
}

// Takes no lock itself, and returns a reference into the registry. A missing id is loaded first,
// which changes the registry.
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
    return boCreated(sClassificationMappingId, sSourceDefinitionId, sClassDefinitionId, sSourceRoot,
                     sClassificationRoot, boMultipleSource, boMultipleClassification, level, true);
}

bool Admin::boCreateClassificationNew(const std::string& sClassificationMappingId,
                                      const std::string& sSourceDefinitionId, const std::string& sClassDefinitionId,
                                      const std::string& sSourceRoot, const std::string& sClassificationRoot,
                                      bool boMultipleSource, bool boMultipleClassification,
                                      const zet::cache::Level& level)
{
    std::lock_guard lock(m_mutex);
    return boCreated(sClassificationMappingId, sSourceDefinitionId, sClassDefinitionId, sSourceRoot,
                     sClassificationRoot, boMultipleSource, boMultipleClassification, level, false);
}

// Shared body of both creators, called with the mutex held exclusively. With `boReplace` an
// existing document may be overwritten and an edit in progress is reported; without it either case
// just gives false. The steps run from checks that touch nothing, through the file, to stamp and
// cache, so that a failure before the file is written leaves the cache without the new document.
bool Admin::boCreated(const std::string& sClassificationMappingId, const std::string& sSourceDefinitionId,
                      const std::string& sClassDefinitionId, const std::string& sSourceRoot,
                      const std::string& sClassificationRoot, bool boMultipleSource, bool boMultipleClassification,
                      const zet::cache::Level& level, bool boReplace)
{
    // Checked before the id becomes part of a path, so that it names a file directly in the
    // level's folder.
    if (!zet::utilities::boIsPlainFileName(sClassificationMappingId)) {
        return false;
    }
    // Brings cache and stamps up to date with the files first, since the checks below and the
    // merged view built at the end rest on them.
    vRefresh(sClassificationMappingId);
    if (level != iSys) {
        vCreateFolderIfNotAtLevel(level);
    }
    std::filesystem::path file = filePathJoinedAt(level, sClassificationMappingId);
    // An edit access of this administrator holds the level: its document is the editor's, also
    // where a program outside renamed another file over the locked one or removed it, so that no
    // lock would say so.
    if (fileStampsGet(sClassificationMappingId)[level].boHeld()) {
        ZET_CHECK(boReplace, "Classification is being edited at this level; it was not replaced.",
                  "zet::classification::Admin::boCreateClassification");
        return false;
    }
    // Where the file system ignores case, another id's file may answer to this one's name.
    std::filesystem::path other;
    if (zet::utilities::exactNameAt(file, &other) == zet::utilities::FileError::eOtherName) {
        ZET_CHECK(true, zet::utilities::sOtherNameReason(other), "zet::classification::Admin::boCreateClassification");
        return false;
    }
    // An early answer that saves building the document. It does not decide the matter, as a file
    // may still appear afterwards; tryCreate settles that.
    if (!boReplace && zet::utilities::boExists(file)) {
        return false;
    }
    // The conditions given to ZET_CHECK describe the case to report. This one and the next only
    // report: creation goes on at the system level and over an existing document alike.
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

    // The document is built in memory first, so that one that cannot be serialized has neither
    // created nor altered a file.
    std::ostringstream content;
    if (!XmlDocument(mapping).boWrite(content)) {
        return false;
    }
    // The file is written only under its lock, as every level file is: a new file is locked from
    // the moment it carries its name; an existing one is replaced only when no editor holds it,
    // since an editor's save would otherwise go over the new document, or the new document over
    // the editor's file.
    std::unique_ptr<zet::utilities::FileLock> pLock = zet::utilities::FileLock::tryCreate(file, content.view());
    // Without permission to replace, a failed creation ends here, also when another program
    // created the file after the check above.
    if (!pLock && !boReplace) {
        return false;
    }
    if (!pLock) {
        zet::utilities::FileLock::Refusal refusal = zet::utilities::FileLock::Refusal::eNone;
        pLock = zet::utilities::FileLock::tryLock(file, false, zet::utilities::FileLock::eReadWrite, refusal);
        ZET_CHECK(refusal == zet::utilities::FileLock::Refusal::eHeld,
                  "Classification is being edited at this level; it was not replaced.",
                  "zet::classification::Admin::boCreateClassification");
        if (!pLock) {
            return false;
        }
        // The new text goes through the lock's stream and takes effect with boCommit; if that
        // fails, stamp and cache still describe the old document.
        pLock->stream() << content.view();
        if (!pLock->boCommit()) {
            return false;
        }
    }
    // The stamp is recorded while the file lock is still held, so that identity and hash describe
    // the document just written and the next refresh need not take it for a foreign change.
    Stamps& stamps = fileStampsGet(sClassificationMappingId);
    stamps[level].m_filePath = std::move(file);
    zet::utilities::FileIdentity identity;
    if (pLock->boIdentityGet(identity)) {
        stamps[level].vRecord(identity, pLock->writtenHash(), true);
    } else {
        // Without an identity there is nothing to compare the file with later, so the stamp is
        // cleared and the next refresh reads the file.
        stamps[level].vReset();
    }
    // Here the merged view is rebuilt at once, unlike in boReadLevel, because no refresh follows
    // that would do it.
    cacheAt(sClassificationMappingId).vLevelSet(level, std::move(mapping), true);
    return true;
}

// The refresh comes first so that editing starts from the current files. An unknown id is
// reported, yet an access object is still returned. No level is locked here; the caller does that
// on the object, which works on this administrator's own entry and stamps and so must not outlive
// it.
WriteAccess Admin::writeAccessGet(std::string_view sClassificationMappingId)
{
    std::lock_guard lock(m_mutex);
    vRefresh(sClassificationMappingId);
    ZET_CHECK(pCacheFind(sClassificationMappingId) == nullptr, "There is no classification with given id",
              "zet::classification::Admin::writeAccessGet");
    // Only the project and user folders are prepared; as in boCreated, no folder is made for the
    // system level.
    vCreateFolderIfNotAtLevel(iProject);
    vCreateFolderIfNotAtLevel(iUser);
    Stamps& stamps = fileStampsGet(sClassificationMappingId);
    ClassificationCache& cache = cacheAt(sClassificationMappingId);
    return WriteAccess(cache, stamps, *this, sClassificationMappingId);
}

// While the returned lock lives, no exclusive turn can begin, so refreshes and edits wait until it
// is released.
zet::cache::SharedLock Admin::cacheReadLock()
{
    return zet::cache::SharedLock(m_mutex);
}

// Despite the name, the lock is exclusive: it shuts out readers as well as other writers.
zet::cache::ExclusiveLock Admin::sharedLockGet()
{
    return zet::cache::ExclusiveLock(m_mutex);
}

// Reads the level through the lock its editor already holds, rather than opening the file
// separately.
LockedLevel Admin::lockedLevelReread(std::string_view sClassificationMappingId, zet::cache::Level level,
                                     const zet::utilities::FileLock& lock)
{
    return lockedLevelRefresh(sClassificationMappingId, level, lock);
}

} // namespace zet::classification
