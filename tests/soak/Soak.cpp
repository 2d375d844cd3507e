// The soak: editor processes run random edit sessions on one large classification for a while,
// some of them killed in the middle of a save; then a checker proves from their journals that
// every pair whose save was acknowledged is in the level file, unless an acknowledged removal of
// it followed.
//
//   zet_soak run --dir DIR [--processes N] [--seconds S] [--pairs P] [--kill-percent K]
//                [--fresh-percent F] [--remove-percent R] [--seed X] [--label TEXT]
//                [--threads T] [--cache-handles] [--outsider-percent O] [--outsider-actions tmiyo]
//                [--worker PROGRAM]
//   zet_soak worker DIR SLOT GENERATION DEADLINE_MS PAIRS KILL_PERCENT FRESH_PERCENT REMOVE_PERCENT SEED
//                   THREADS CACHE_HANDLES                                            (run starts these)
//
// K: the sessions killed in their save (default 5); F: the sessions that start with a new
// administrator (20); R: the sessions that also remove a pair of their own (30). A removal
// beside the addition often leaves the file's size as it was, which is what a change detection
// that trusts size and a coarse time cannot see.
//
// A session is what a host does for one edit: a first query, writeAccessGet, a lock of the user
// level (sometimes the project level), a pair of its own added, sometimes one of its earlier pairs
// removed, boSave, the end of the access. Each process keeps an administrator across sessions
// (and sometimes starts a new one), so its cache must notice every other process's saves.
//
// T > 1 makes each worker a host of several threads: thread 0 runs edit sessions through the
// native administrator and thread 3 through the C ABI on the process-wide one (as the managed
// Admin does); 1 queries through the native administrator and 2 through the C ABI (the quick
// queries of Classification, the wrapper's of Admin, and with --cache-handles a cache handle's, as
// the managed Cache reads), each refreshing in between; 4 refreshes everything at once, as a
// file watcher would; threads beyond take the readers' parts in turn. Readers ask for original
// pairs, which nobody removes: an answer without one is a fault.
//
// O > 0 adds an outsider in the run process, a program that knows no lock, acting in O percent of
// its turns (one each 10 ms) on a level file with one of the actions named: t touch (to now or an
// hour back), m chmod, i the same bytes written in place, y a copy renamed over it, o a version
// with a pair of its own renamed over it (vOutsider says how its undoing of saves is told apart).
//
// --worker PROGRAM starts PROGRAM in place of this one's worker, with the same arguments, journaling
// the same lines: tests/soak/managed is such a worker, a .NET host of the managed library.
//
// Each worker process writes a journal of its own. A save counts as acknowledged only once
// boSave() has returned true and the acknowledgement is fsync'd; a process killed before that
// acknowledged nothing. A removal is announced (fsync'd) before its save, so a removal whose save
// was cut short makes its pair's state unknown rather than lost. Lines:
//   <kind> <nanoseconds> [<level> <source-id> <classified-id>]
//   s session   x refused lock   f failed save   k kill armed   q classification not found
//   a pair about to be saved   r removal about to be saved   A pair saved   R removal saved
//   v one of the process's own saved pairs at the locked level missing from the view after the lock
//   w a pair of the original file missing from the view after a lock
//   W an original pair missing from a reader's answer (the level field: which queries, as bits)
//   n queries answered, h refreshes that read a file (the level field: how many)
// Exit code of run: 0 when nothing was lost, 1 when something was, 2 for a usage or setup error.
// A worker that ends otherwise than by its kill or cleanly (a crash, a sanitizer's report, a
// failed C ABI call) counts as lost too.
//
// The same source runs on Windows (cross-built, under Wine): there a kill is TerminateProcess and
// the journal's fsync FlushFileBuffers (SoakSystem.h holds what differs).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "external/ZetClassification/Mapping.h"
#include "external/ZetClassificationXml/XmlDocument.h"
#include "bridge/ZetClassificationBridgeC.h"
#include "external/ZetDirectories/ZetDirectories.h"
#include "tests/soak/SoakSystem.h"

namespace {

namespace fs = std::filesystem;
using zet::cache::Level;
using zet::classification::Mapping;

constexpr const char* kId = "Soak";
constexpr int kSeedClasses = 7;

long long nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

long long nowMilliseconds()
{
    return nowNanoseconds() / 1000000;
}

std::string seedSource(long i)
{
    char text[32];
    std::snprintf(text, sizeof text, "seed-%07ld", i);
    return text;
}

std::string seedClass(long i)
{
    return "class-" + std::to_string(i % kSeedClasses);
}

struct Folders {
    fs::path system;
    fs::path user;
    fs::path project;
    fs::path journals;

    explicit Folders(const fs::path& dir)
        : system(dir / "system"), user(dir / "user"), project(dir / "project"), journals(dir / "journals")
    {
    }
    fs::path levelFolder(Level level) const
    {
        switch (level) {
        case zet::cache::iSys: return system / "Resources" / "Classification";
        case zet::cache::iUser: return user / "Classification";
        case zet::cache::iProject: return project / "Classification";
        }
        return {};
    }
    fs::path levelFile(Level level) const { return levelFolder(level) / (std::string(kId) + ".xml"); }
};

// ---- The worker: one editor process ---------------------------------------------------------

class Journal {
public:
    explicit Journal(const fs::path& path) : m_file(path) {}

    // One write per line, so a kill leaves at most the last line incomplete; the checker ignores
    // a line without its end.
    void vWrite(char kind, bool boDurable, int level = -1, const std::string& source = {},
                const std::string& classified = {})
    {
        std::string line = std::string(1, kind) + " " + std::to_string(nowNanoseconds());
        if (level >= 0) {
            line += " " + std::to_string(level) + " " + source + " " + classified;
        }
        line += "\n";
        const std::lock_guard lock(m_mutex);
        m_file.vAppend(line);
        if (boDurable) {
            m_file.vSync();
        }
    }

private:
    std::mutex m_mutex;
    zet::soak::AppendFile m_file;
};

struct OwnPair {
    Level level;
    std::string source;
    std::string classified;
};

// What one worker process is told by the run.
struct WorkerOptions {
    fs::path dir;
    int slot = 0;
    int generation = 0;
    long long deadlineMs = 0;
    long seedPairs = 0;
    int killPercent = 0;
    int freshPercent = 0;
    int removePercent = 0;
    std::uint64_t seed = 0;
    int threads = 1;
    bool boCacheHandles = false;
};

// A thread's own random choices.
class Chance {
public:
    Chance(const WorkerOptions& options, int thread)
        : m_random(options.seed ^ (static_cast<std::uint64_t>(options.slot) << 32) ^
                   (static_cast<std::uint64_t>(thread) << 48) ^ static_cast<std::uint64_t>(options.generation))
    {
    }
    bool percent(int chance) { return static_cast<int>(m_random() % 100) < chance; }
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(m_random() % bound); }

private:
    std::mt19937_64 m_random;
};

// The process's native administrator, which an editor may replace by a new one between its
// sessions, as a host does that starts over; a reader keeps the one it took until it lets go.
class SharedAdmin {
public:
    std::shared_ptr<zet::classification::Admin> get()
    {
        const std::lock_guard lock(m_mutex);
        if (!m_admin) {
            m_admin = std::make_shared<zet::classification::Admin>();
        }
        return m_admin;
    }
    void vRenew()
    {
        const std::lock_guard lock(m_mutex);
        m_admin.reset();
        m_admin = std::make_shared<zet::classification::Admin>();
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<zet::classification::Admin> m_admin;
};

// An id as the C ABI takes it: UTF-16 code units and their count (the soak's ids are ASCII).
class Units {
public:
    explicit Units(std::string_view text) : m_units(text.begin(), text.end()) {}
    const char16_t* data() const { return m_units.data(); }
    int32_t size() const { return static_cast<int32_t>(m_units.size()); }

private:
    std::u16string m_units;
};

// A C ABI call that failed is a fault of the library: the worker ends, and the run counts it.
void vCalled(ZetStatus status, const char* call)
{
    if (status == ZET_STATUS_OK) {
        return;
    }
    const char16_t* type = nullptr;
    const char16_t* message = nullptr;
    int64_t typeLength = 0;
    int64_t messageLength = 0;
    zet_failure_get(&type, &typeLength, &message, &messageLength);
    std::string text;
    for (int64_t i = 0; i < messageLength; ++i) {
        text += static_cast<char>(message[i] < 0x80 ? message[i] : u'?');
    }
    std::fprintf(stderr, "%s: status %d: %s\n", call, static_cast<int>(status), text.c_str());
    std::exit(3);
}

// Whether an id set as the C ABI hands it out (each id as its length in two code units, then its
// units) holds `id`.
bool boIdsHold(const std::vector<char16_t>& buffer, int64_t needed, const Units& id)
{
    for (int64_t at = 0; at + 2 <= needed;) {
        const int64_t length = static_cast<int64_t>(buffer[static_cast<std::size_t>(at)]) |
                               (static_cast<int64_t>(buffer[static_cast<std::size_t>(at + 1)]) << 16);
        at += 2;
        if (length == id.size() && std::equal(id.data(), id.data() + id.size(), buffer.begin() + at)) {
            return true;
        }
        at += length;
    }
    return false;
}

// What an edit session does, through the process's native administrator or through the C ABI on
// the process-wide one, as a .NET host does.
class Editor {
public:
    virtual ~Editor() = default;
    // A new administrator for the next session (the C ABI's stays).
    virtual void vFresh() = 0;
    virtual bool boHasClassification() = 0;
    virtual void vAccessBegin() = 0;
    virtual bool boLock(Level level) = 0;
    virtual bool boInView(const std::string& source, const std::string& classified) = 0;
    virtual void vAdd(const std::string& source, const std::string& classified, Level level) = 0;
    virtual void vRemove(const std::string& source, const std::string& classified, Level level) = 0;
    virtual bool boSave() = 0;
    virtual void vAccessEnd() = 0;
};

class NativeEditor final : public Editor {
public:
    explicit NativeEditor(SharedAdmin& admins) : m_admins(admins) {}
    void vFresh() override { m_admins.vRenew(); }
    bool boHasClassification() override
    {
        m_admin = m_admins.get();
        return m_admin->boHasClassification(kId);
    }
    void vAccessBegin() override { m_access.emplace(m_admin->writeAccessGet(kId)); }
    bool boLock(Level level) override { return m_access->boLock(level); }
    bool boInView(const std::string& source, const std::string& classified) override
    {
        return m_admin->boMappingExists(kId, source, classified);
    }
    void vAdd(const std::string& source, const std::string& classified, Level level) override
    {
        m_access->boAddMapping(source, classified, level);
    }
    void vRemove(const std::string& source, const std::string& classified, Level level) override
    {
        m_access->vMappingRemove(source, classified, level);
    }
    bool boSave() override { return m_access->boSave(); }
    void vAccessEnd() override
    {
        m_access.reset();
        m_admin.reset();
    }

private:
    SharedAdmin& m_admins;
    std::shared_ptr<zet::classification::Admin> m_admin;
    std::optional<zet::classification::WriteAccess> m_access;
};

class BoundaryEditor final : public Editor {
public:
    BoundaryEditor() { vCalled(zet_admin_wrapper_new(&m_wrapper), "zet_admin_wrapper_new"); }
    ~BoundaryEditor() override { zet_admin_wrapper_delete(m_wrapper); }
    void vFresh() override {}
    bool boHasClassification() override
    {
        int32_t result = 0;
        vCalled(zet_admin_has_classification(m_wrapper, m_id.data(), m_id.size(), &result),
                "zet_admin_has_classification");
        return result != 0;
    }
    void vAccessBegin() override
    {
        vCalled(zet_admin_write_access_get(m_wrapper, m_id.data(), m_id.size(), &m_access),
                "zet_admin_write_access_get");
    }
    bool boLock(Level level) override
    {
        int32_t result = 0;
        vCalled(zet_write_access_lock(m_access, static_cast<int32_t>(level), &result), "zet_write_access_lock");
        return result != 0;
    }
    bool boInView(const std::string& source, const std::string& classified) override
    {
        const Units sourceUnits(source);
        const Units classUnits(classified);
        int32_t result = 0;
        vCalled(zet_admin_mapping_exists(m_wrapper, m_id.data(), m_id.size(), sourceUnits.data(), sourceUnits.size(),
                                         classUnits.data(), classUnits.size(), &result),
                "zet_admin_mapping_exists");
        return result != 0;
    }
    void vAdd(const std::string& source, const std::string& classified, Level level) override
    {
        const Units sourceUnits(source);
        const Units classUnits(classified);
        int32_t result = 0;
        vCalled(zet_write_access_add_mapping(m_access, sourceUnits.data(), sourceUnits.size(), classUnits.data(),
                                             classUnits.size(), static_cast<int32_t>(level), &result),
                "zet_write_access_add_mapping");
    }
    void vRemove(const std::string& source, const std::string& classified, Level level) override
    {
        const Units sourceUnits(source);
        const Units classUnits(classified);
        vCalled(zet_write_access_mapping_remove(m_access, sourceUnits.data(), sourceUnits.size(), classUnits.data(),
                                                classUnits.size(), static_cast<int32_t>(level)),
                "zet_write_access_mapping_remove");
    }
    bool boSave() override
    {
        int32_t result = 0;
        vCalled(zet_write_access_save(m_access, &result), "zet_write_access_save");
        return result != 0;
    }
    void vAccessEnd() override
    {
        zet_write_access_delete(m_access);
        m_access = nullptr;
    }

private:
    const Units m_id{kId};
    ZetAdminWrapper* m_wrapper = nullptr;
    ZetWriteAccess* m_access = nullptr;
};

// Edit sessions until the deadline, each journaled (the header says what a session does).
void vEditSessions(const WorkerOptions& options, Editor& editor, Journal& journal, Chance& chance,
                   const std::string& own)
{
    std::vector<OwnPair> present; // saved by this editor and not removed since
    // What a save takes here, so that a kill is aimed into one; the first guess is for a level of
    // a few hundred thousand pairs.
    double saveSeconds = 0.05;
    long sequence = 0;
    bool boStarted = false;
    while (nowMilliseconds() < options.deadlineMs) {
        if (boStarted && chance.percent(options.freshPercent)) {
            editor.vFresh();
        }
        boStarted = true;
        journal.vWrite('s', false);
        if (!editor.boHasClassification()) {
            journal.vWrite('q', false);
            editor.vAccessEnd();
            continue;
        }
        editor.vAccessBegin();
        const Level level = chance.percent(80) ? zet::cache::iUser : zet::cache::iProject;
        if (!editor.boLock(level)) {
            journal.vWrite('x', false);
        } else {
            // After the lock the view holds what the locked level's file holds: every pair this
            // editor saved there. (Another level may have changed since the refresh.)
            for (const OwnPair& pair : present) {
                if (pair.level == level && !editor.boInView(pair.source, pair.classified)) {
                    journal.vWrite('v', false, pair.level, pair.source, pair.classified);
                }
            }
            if (options.seedPairs > 0) {
                const long i = static_cast<long>(chance.below(static_cast<std::size_t>(options.seedPairs)));
                if (!editor.boInView(seedSource(i), seedClass(i))) {
                    journal.vWrite('w', false, zet::cache::iUser, seedSource(i), seedClass(i));
                }
            }
            const OwnPair added{level, own + std::to_string(sequence++), "c" + std::to_string(options.slot)};
            journal.vWrite('a', false, added.level, added.source, added.classified);
            editor.vAdd(added.source, added.classified, level);
            std::vector<OwnPair>::iterator removed = present.end();
            if (chance.percent(options.removePercent)) {
                std::vector<std::vector<OwnPair>::iterator> candidates;
                for (auto it = present.begin(); it != present.end(); ++it) {
                    if (it->level == level) {
                        candidates.push_back(it);
                    }
                }
                if (!candidates.empty()) {
                    removed = candidates[chance.below(candidates.size())];
                    journal.vWrite('r', true, removed->level, removed->source, removed->classified);
                    editor.vRemove(removed->source, removed->classified, level);
                }
            }
            if (chance.percent(options.killPercent)) {
                const auto delay = std::chrono::duration<double>(saveSeconds * 1.2 *
                                                                 static_cast<double>(chance.below(1000)) / 1000.0);
                journal.vWrite('k', false);
                std::thread([delay] {
                    std::this_thread::sleep_for(delay);
                    zet::soak::vKillSelf();
                }).detach();
            }
            const auto start = std::chrono::steady_clock::now();
            const bool boSaved = editor.boSave();
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            saveSeconds = 0.8 * saveSeconds + 0.2 * took;
            if (boSaved) {
                journal.vWrite('A', true, added.level, added.source, added.classified);
                if (removed != present.end()) {
                    journal.vWrite('R', true, removed->level, removed->source, removed->classified);
                }
            } else {
                journal.vWrite('f', false);
            }
            // A removal that was not acknowledged leaves its pair in an unknown state: this
            // editor no longer expects it either way.
            if (removed != present.end()) {
                present.erase(removed);
            }
            if (boSaved) {
                present.push_back(added);
            }
        }
        editor.vAccessEnd();
        std::this_thread::sleep_for(std::chrono::microseconds(chance.below(3000)));
    }
}

// Counts a reader's events and journals them now and then (a kill loses at most the last few).
class Tally {
public:
    Tally(Journal& journal, char kind) : m_journal(journal), m_kind(kind) {}
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;
    ~Tally() { vFlush(); }
    void vCount()
    {
        if (++m_count == 256) {
            vFlush();
        }
    }

private:
    void vFlush()
    {
        if (m_count > 0) {
            m_journal.vWrite(m_kind, false, m_count);
            m_count = 0;
        }
    }
    Journal& m_journal;
    char m_kind;
    int m_count = 0;
};

// Queries of original pairs, which nobody removes: every answer must hold them, whichever save
// or refresh runs beside it.
void vNativeReads(const WorkerOptions& options, SharedAdmin& admins, Journal& journal, Chance& chance)
{
    Tally queries(journal, 'n');
    Tally reads(journal, 'h');
    while (nowMilliseconds() < options.deadlineMs) {
        const std::shared_ptr<zet::classification::Admin> admin = admins.get();
        for (int round = 0; round < 64 && options.seedPairs > 0; ++round) {
            const long i = static_cast<long>(chance.below(static_cast<std::size_t>(options.seedPairs)));
            const std::string source = seedSource(i);
            const std::string classified = seedClass(i);
            bool boHeld = false;
            admin->boClassifiedIdsVisit(kId, source, [&](const zet::classification::IdsView& ids) {
                boHeld = std::find(ids.begin(), ids.end(), classified) != ids.end();
            });
            Level level = zet::cache::iSys;
            const int wrong = (boHeld ? 0 : 1) | (admin->boMappingExists(kId, source, classified) ? 0 : 2) |
                              (admin->sClassifiedIdGet(kId, source) == classified ? 0 : 4) |
                              (admin->boWinningLevelGet(kId, source, level) && level == zet::cache::iUser ? 0 : 8);
            if (wrong != 0) {
                journal.vWrite('W', false, wrong, source, classified);
            }
            queries.vCount();
        }
        if (chance.percent(90) ? admin->boRefresh(kId) : admin->boRefreshAll()) {
            reads.vCount();
        }
    }
}

// The same through the C ABI: the quick queries, the administrator wrapper's and a cache handle's,
// as the managed Classification, Admin and Cache ask them.
void vBoundaryReads(const WorkerOptions& options, Journal& journal, Chance& chance)
{
    Tally queries(journal, 'n');
    Tally reads(journal, 'h');
    const Units id(kId);
    ZetAdminWrapper* wrapper = nullptr;
    vCalled(zet_admin_wrapper_new(&wrapper), "zet_admin_wrapper_new");
    const ZetCache* cache = nullptr;
    if (options.boCacheHandles) {
        vCalled(zet_admin_cache_get(wrapper, id.data(), id.size(), &cache), "zet_admin_cache_get");
    }
    std::vector<char16_t> buffer(64);
    while (nowMilliseconds() < options.deadlineMs) {
        for (int round = 0; round < 64 && options.seedPairs > 0; ++round) {
            const long i = static_cast<long>(chance.below(static_cast<std::size_t>(options.seedPairs)));
            const std::string sourceText = seedSource(i);
            const std::string classText = seedClass(i);
            const Units source(sourceText);
            const Units classified(classText);
            int32_t has = 0;
            vCalled(zet_classification_has(id.data(), id.size(), &has), "zet_classification_has");
            int64_t needed = 0;
            int32_t count = 0;
            int32_t found = 0;
            do {
                buffer.resize(std::max(buffer.size(), static_cast<std::size_t>(needed)));
                vCalled(zet_classification_classified_ids(id.data(), id.size(), source.data(), source.size(),
                                                          buffer.data(), static_cast<int64_t>(buffer.size()),
                                                          &needed, &count, &found),
                        "zet_classification_classified_ids");
            } while (needed > static_cast<int64_t>(buffer.size()));
            const bool boQuick = has != 0 && found != 0 && boIdsHold(buffer, needed, classified);
            int32_t exists = 0;
            vCalled(zet_admin_mapping_exists(wrapper, id.data(), id.size(), source.data(), source.size(),
                                             classified.data(), classified.size(), &exists),
                    "zet_admin_mapping_exists");
            bool boCached = true;
            if (cache != nullptr) {
                int32_t cached = 0;
                vCalled(zet_cache_mapping_exists(cache, source.data(), source.size(), classified.data(),
                                                 classified.size(), &cached),
                        "zet_cache_mapping_exists");
                const char16_t* units = nullptr;
                int64_t length = 0;
                vCalled(zet_cache_classified_id(cache, source.data(), source.size(), &units, &length),
                        "zet_cache_classified_id");
                boCached = cached != 0 && length == classified.size() &&
                           std::equal(units, units + length, classified.data());
            }
            const int wrong = (boQuick ? 0 : 16) | (exists != 0 ? 0 : 32) | (boCached ? 0 : 64);
            if (wrong != 0) {
                journal.vWrite('W', false, wrong, sourceText, classText);
            }
            queries.vCount();
        }
        int32_t read = 0;
        if (chance.percent(90)) {
            vCalled(zet_admin_refresh(wrapper, id.data(), id.size(), &read), "zet_admin_refresh");
        } else {
            vCalled(zet_admin_refresh_all(wrapper, &read), "zet_admin_refresh_all");
        }
        if (read != 0) {
            reads.vCount();
        }
    }
    zet_cache_delete(cache);
    zet_admin_wrapper_delete(wrapper);
}

// What a host's file watcher does on every change it is told of: refresh everything, at once.
void vWatch(const WorkerOptions& options, SharedAdmin& admins, Journal& journal, Chance& chance)
{
    Tally reads(journal, 'h');
    ZetAdminWrapper* wrapper = nullptr;
    vCalled(zet_admin_wrapper_new(&wrapper), "zet_admin_wrapper_new");
    while (nowMilliseconds() < options.deadlineMs) {
        int32_t read = 0;
        vCalled(zet_admin_refresh_all(wrapper, &read), "zet_admin_refresh_all");
        if (read != 0 || admins.get()->boRefreshAll()) {
            reads.vCount();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(chance.below(5000)));
    }
    zet_admin_wrapper_delete(wrapper);
}

int worker(const WorkerOptions& options)
{
    const Folders folders(options.dir);
    zet::Directories::setInstance(
        std::make_unique<zet::FixedDirectories>(folders.system, std::vector<fs::path>{folders.user}, folders.project));
    Journal journal(folders.journals / (std::to_string(options.slot) + "-" + std::to_string(options.generation)));
    const std::string own = "own-" + std::to_string(options.slot) + "-" + std::to_string(options.generation) + "-";
    SharedAdmin admins;
    if (options.threads <= 1) {
        Chance chance(options, 0);
        NativeEditor editor(admins);
        vEditSessions(options, editor, journal, chance, own);
        return 0;
    }
    // Thread 0 edits through the native administrator, 3 through the C ABI; 1 and 2 read through
    // each, 4 watches; the threads beyond read again, in turn.
    std::vector<std::thread> threads;
    for (int thread = 0; thread < options.threads; ++thread) {
        threads.emplace_back([&, thread] {
            Chance chance(options, thread);
            const int role = thread < 5 ? thread : 1 + (thread - 5) % 2;
            switch (role) {
            case 0: {
                NativeEditor editor(admins);
                vEditSessions(options, editor, journal, chance, own + "n");
                break;
            }
            case 3: {
                BoundaryEditor editor;
                vEditSessions(options, editor, journal, chance, own + "b");
                break;
            }
            case 1: vNativeReads(options, admins, journal, chance); break;
            case 2: vBoundaryReads(options, journal, chance); break;
            default: vWatch(options, admins, journal, chance); break;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return 0;
}

// ---- The run: set-up, the processes, the check -----------------------------------------------

bool boWriteLevel(const fs::path& file, Mapping& mapping)
{
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    return zet::classification::XmlDocument(mapping).boWrite(file.string());
}

Mapping fields()
{
    Mapping mapping;
    mapping.m_sId = kId;
    mapping.m_sSourceDefinitionId = "SoakSource";
    mapping.m_sClassDefinitionId = "SoakClass";
    mapping.m_sSourceRoot = "Sources";
    mapping.m_sClassificationRoot = "Classes";
    mapping.m_sLayoutType = "Soak";
    mapping.m_sClassificationFilter = "";
    mapping.m_boMultipleSource = true;
    mapping.m_boMultipleClassification = true;
    return mapping;
}

// A pair at a level, as the journals and the files name it.
using Pair = std::tuple<int, std::string, std::string>;

std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool boParsed(const std::string& bytes, Mapping& mapping)
{
    std::istringstream in(bytes);
    return zet::classification::XmlDocument(mapping).boRead(in);
}

void vPairsInsert(const Mapping& mapping, Level level, std::set<Pair>& pairs)
{
    for (const auto& [source, classes] : mapping.m_sourceToClassified) {
        for (const auto& classified : classes) {
            pairs.emplace(static_cast<int>(level), source, classified);
        }
    }
}


struct Figures {
    long sessions = 0;
    long saves = 0;
    long refusals = 0;
    long failedSaves = 0;
    long killsArmed = 0;
    long notFound = 0;
    long staleViews = 0;
    long seedViewsMissing = 0;
    long seedAnswersMissing = 0;
    long removalsSaved = 0;
    long queries = 0;
    long refreshReads = 0;
    std::map<char, long> outsider; // t m i y o
    std::set<Pair> attempted;       // a
    std::map<Pair, long long> acknowledged; // A, with its time
    std::set<Pair> removalAnnounced; // r
    std::map<Pair, long long> removalAcknowledged; // R
    std::map<Pair, std::string> journalOf;
    std::set<Pair> erasedByOutsider;   // e
    std::set<Pair> restoredByOutsider; // u
};

void vReadJournal(const fs::path& path, Figures& figures)
{
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = content.find('\n', begin);
        if (end == std::string::npos) {
            break; // the line a kill cut short, if any
        }
        std::istringstream line(content.substr(begin, end - begin));
        begin = end + 1;
        char kind = 0;
        long long time = 0;
        line >> kind >> time;
        int level = -1;
        std::string source;
        std::string classified;
        line >> level >> source >> classified;
        const Pair pair{level, source, classified};
        switch (kind) {
        case 's': ++figures.sessions; break;
        case 'x': ++figures.refusals; break;
        case 'f': ++figures.failedSaves; break;
        case 'k': ++figures.killsArmed; break;
        case 'q': ++figures.notFound; break;
        case 'v': ++figures.staleViews; break;
        case 'w': ++figures.seedViewsMissing; break;
        case 'a': figures.attempted.insert(pair); figures.journalOf[pair] = path.filename().string(); break;
        case 'A': ++figures.saves; figures.acknowledged[pair] = time; break;
        case 'r': figures.removalAnnounced.insert(pair); break;
        case 'R': ++figures.removalsSaved; figures.removalAcknowledged[pair] = time; break;
        case 'W': ++figures.seedAnswersMissing; break;
        case 'n': figures.queries += level; break;
        case 'h': figures.refreshReads += level; break;
        case 't': case 'm': case 'i': case 'y': case 'o': ++figures.outsider[kind]; break;
        case 'e': figures.erasedByOutsider.insert(pair); break;
        case 'u': figures.restoredByOutsider.insert(pair); break;
        default: break;
        }
    }
}

std::string utcTime(long long nanoseconds)
{
    const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
    const std::tm tm = zet::soak::utcOf(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06lld", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  (nanoseconds % 1000000000) / 1000);
    return text;
}

struct RunOptions {
    fs::path dir;
    int processes = 8;
    int seconds = 60;
    long pairs = 200000;
    int killPercent = 5;
    int freshPercent = 20;
    int removePercent = 30;
    std::uint64_t seed = 0;
    std::string label;
    int threads = 1;
    bool boCacheHandles = false;
    int outsiderPercent = 0;
    std::string outsiderActions = "tmiyo";
    fs::path worker; // the program of the workers; this one when empty
};

// What a program that knows no lock does to a level file now and then: a version-control
// checkout, a sync client, an editor, `touch`, `chmod`, `cp`. It never takes a pair away on
// purpose, but what it puts in place of the file may be older than a save that came between its
// read and its rename: that save is then undone by it, not by the library. So a replacement swaps
// its file with the level file in one step (an exchange), sees exactly what it displaced, and
// journals each pair it took away (e) or brought back (u). Lines of its journal ("outsider"):
//   t touched   m permissions changed   i the same bytes written in place
//   y a copy renamed over it   o a version with a pair of its own renamed over it
void vOutsider(const RunOptions& options, long long deadlineMs)
{
    const Folders folders(options.dir);
    const fs::path scratch = options.dir / "outsider";
    fs::create_directories(scratch);
    Journal journal(folders.journals / "outsider");
    std::mt19937_64 random(options.seed ^ 0x6f75747369646572ULL);
    const auto percent = [&](int chance) { return static_cast<int>(random() % 100) < chance; };
    long sequence = 0;
    while (nowMilliseconds() < deadlineMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!percent(options.outsiderPercent)) {
            continue;
        }
        const Level level = percent(70) ? zet::cache::iUser : zet::cache::iProject;
        const fs::path file = folders.levelFile(level);
        std::error_code error;
        if (!fs::is_regular_file(file, error)) {
            continue;
        }
        const char action = options.outsiderActions[random() % options.outsiderActions.size()];
        switch (action) {
        case 't': {
            // A checkout stamps the time of day; a sync client the time the file had elsewhere.
            const auto now = fs::file_time_type::clock::now();
            fs::last_write_time(file, percent(50) ? now : now - std::chrono::hours(1), error);
            journal.vWrite('t', false);
            break;
        }
        case 'm':
            fs::permissions(file, fs::perms::group_write,
                            percent(50) ? fs::perm_options::add : fs::perm_options::remove, error);
            journal.vWrite('m', false);
            break;
        case 'i': {
            // Through one descriptor: if a save replaces the file meanwhile, the bytes go into the
            // old one, which nobody reads any more.
            std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
            stream.clear();
            stream.seekp(0);
            stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            stream.flush();
            journal.vWrite('i', false);
            break;
        }
        default: {
            const bool boCopy = action == 'y';
            const std::string bytes = fileBytes(file);
            Mapping put;
            if (!boParsed(bytes, put)) {
                break; // not a document of ours: a save's file is never torn, so this is news to the checker
            }
            const fs::path mine = scratch / "Soak.xml";
            if (boCopy) {
                std::ofstream(mine, std::ios::binary | std::ios::trunc) << bytes;
            } else {
                put.vMappingAdd("outsider-" + std::to_string(sequence++), "outsider");
                if (!zet::classification::XmlDocument(put).boWrite(mine.string())) {
                    break;
                }
            }
            if (!zet::soak::boExchange(mine, file)) {
                fs::remove(mine, error);
                break; // the system has no exchange: no replacement then
            }
            journal.vWrite(boCopy ? 'y' : 'o', false);
            const std::string displacedBytes = fileBytes(mine);
            Mapping displaced;
            if (displacedBytes != bytes && boParsed(displacedBytes, displaced)) {
                std::set<Pair> before;
                std::set<Pair> after;
                vPairsInsert(displaced, level, before);
                vPairsInsert(put, level, after);
                for (const Pair& pair : before) {
                    if (!after.contains(pair)) {
                        journal.vWrite('e', false, std::get<0>(pair), std::get<1>(pair), std::get<2>(pair));
                    }
                }
                for (const Pair& pair : after) {
                    if (!before.contains(pair) && !std::get<1>(pair).starts_with("outsider-")) {
                        journal.vWrite('u', false, std::get<0>(pair), std::get<1>(pair), std::get<2>(pair));
                    }
                }
            }
            fs::remove(mine, error);
            break;
        }
        }
    }
}


// Reads the level files and compares them with the journals; prints the figures. true when
// nothing was lost.
bool boCheck(const RunOptions& options, long kills, long crashes)
{
    const Folders folders(options.dir);
    Figures figures;
    std::vector<fs::path> journals;
    for (const auto& entry : fs::directory_iterator(folders.journals)) {
        journals.push_back(entry.path());
    }
    std::sort(journals.begin(), journals.end());
    for (const fs::path& journal : journals) {
        vReadJournal(journal, figures);
    }

    bool boFilesRead = true;
    std::set<Pair> inFiles;
    long seedPairsLost = 0;
    for (const Level level : {zet::cache::iUser, zet::cache::iProject}) {
        const fs::path file = folders.levelFile(level);
        if (!fs::exists(file)) {
            continue;
        }
        Mapping mapping;
        if (!boParsed(fileBytes(file), mapping)) {
            std::printf("  the %s level file cannot be read: %s\n", level == zet::cache::iUser ? "user" : "project",
                        file.string().c_str());
            boFilesRead = false;
            continue;
        }
        vPairsInsert(mapping, level, inFiles);
        if (level == zet::cache::iUser) {
            for (long i = 0; i < options.pairs; ++i) {
                const auto set = mapping.m_sourceToClassified.find(seedSource(i));
                if (set == mapping.m_sourceToClassified.end() || !set->second.contains(seedClass(i))) {
                    ++seedPairsLost;
                }
            }
        }
    }

    long lost = 0;
    long erasedByOutsider = 0; // acknowledged, then undone by an outsider's replacement
    long unknownState = 0;
    std::vector<std::pair<long long, Pair>> lostPairs;
    for (const auto& [pair, time] : figures.acknowledged) {
        if (figures.removalAnnounced.contains(pair)) {
            if (!figures.removalAcknowledged.contains(pair)) {
                ++unknownState;
            }
            continue;
        }
        if (!inFiles.contains(pair)) {
            if (figures.erasedByOutsider.contains(pair)) {
                ++erasedByOutsider;
                continue;
            }
            ++lost;
            lostPairs.emplace_back(time, pair);
        }
    }
    long removalsUndone = 0;
    long restoredByOutsider = 0;
    for (const auto& [pair, time] : figures.removalAcknowledged) {
        if (inFiles.contains(pair)) {
            ++(figures.restoredByOutsider.contains(pair) ? restoredByOutsider : removalsUndone);
        }
    }
    long strangers = 0; // pairs of ours in a file that no session ever tried to save
    for (const Pair& pair : inFiles) {
        if (std::get<1>(pair).starts_with("own-") && !figures.attempted.contains(pair)) {
            ++strangers;
        }
    }
    // What killed saves left: a file younger than a minute may still be a live writer's. A lock's
    // guard (on Windows) is the editors' own and stays.
    long leftovers = 0;
    long oldLeftovers = 0;
    std::uintmax_t leftoverBytes = 0;
    const auto minuteAgo = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    for (const Level level : {zet::cache::iSys, zet::cache::iUser, zet::cache::iProject}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folders.levelFolder(level), error)) {
            const std::string name = entry.path().filename().string();
            if (name != std::string(kId) + ".xml" && name != "." + std::string(kId) + ".xml.lock") {
                ++leftovers;
                leftoverBytes += entry.is_regular_file() ? entry.file_size() : 0;
                oldLeftovers += entry.last_write_time(error) < minuteAgo ? 1 : 0;
            }
        }
    }

    const bool boNothingLost = boFilesRead && lost == 0 && removalsUndone == 0 && seedPairsLost == 0 && strangers == 0 &&
                               crashes == 0 && figures.notFound == 0 && figures.seedAnswersMissing == 0;
    const std::string threads = options.threads > 1 ? " of " + std::to_string(options.threads) + " threads" : "";
    std::printf("soak %s: %d processes%s, %d s, %ld pairs at the start\n", options.label.c_str(), options.processes,
                threads.c_str(), options.seconds, options.pairs);
    std::printf("  sessions %ld, saves %ld (removals %ld), refusals %ld, failed saves %ld, kills %ld (armed %ld), "
                "other deaths %ld\n",
                figures.sessions, figures.saves, figures.removalsSaved, figures.refusals, figures.failedSaves, kills,
                figures.killsArmed, crashes);
    std::printf("  pairs lost %ld of %zu acknowledged, removals undone %ld, original pairs lost %ld, pairs nobody "
                "saved %ld, state unknown after a cut removal %ld\n",
                lost, figures.acknowledged.size(), removalsUndone, seedPairsLost, strangers, unknownState);
    std::printf("  own pairs missing from the view after a lock %ld, original pairs missing from a view %ld, "
                "classification not found %ld, files left in the level folders %ld (%ju bytes, %ld older than a "
                "minute)\n",
                figures.staleViews, figures.seedViewsMissing, figures.notFound, leftovers, leftoverBytes, oldLeftovers);
    if (options.threads > 1) {
        std::printf("  reader queries %ld, original pairs missing from an answer %ld, refreshes that read a file %ld\n",
                    figures.queries, figures.seedAnswersMissing, figures.refreshReads);
    }
    if (options.outsiderPercent > 0) {
        std::printf("  outsider: touched %ld, permissions changed %ld, rewritten in place %ld, copies renamed over %ld, "
                    "versions of its own renamed over %ld; acknowledged pairs it undid %ld, acknowledged removals it "
                    "undid %ld\n",
                    figures.outsider['t'], figures.outsider['m'], figures.outsider['i'], figures.outsider['y'],
                    figures.outsider['o'], erasedByOutsider, restoredByOutsider);
    }
    // Each save writes the whole level, so a lost pair was written over by a later save at its
    // level from another process: the first such save is named as the place to look.
    std::vector<std::pair<long long, Pair>> saves;
    for (const auto& [pair, time] : figures.acknowledged) {
        saves.emplace_back(time, pair);
    }
    std::sort(saves.begin(), saves.end());
    std::sort(lostPairs.begin(), lostPairs.end());
    for (std::size_t i = 0; i < lostPairs.size() && i < 10; ++i) {
        const auto& [time, pair] = lostPairs[i];
        const std::string& journal = figures.journalOf[pair];
        std::string next = "none";
        for (auto it = std::upper_bound(saves.begin(), saves.end(), std::make_pair(time, pair)); it != saves.end();
             ++it) {
            if (std::get<0>(it->second) == std::get<0>(pair) && figures.journalOf[it->second] != journal) {
                next = figures.journalOf[it->second] + " at " + utcTime(it->first);
                break;
            }
        }
        std::printf("  lost: %s %s at level %d, acknowledged %s UTC (journal %s); next save there by another: %s\n",
                    std::get<1>(pair).c_str(), std::get<2>(pair).c_str(), std::get<0>(pair), utcTime(time).c_str(),
                    journal.c_str(), next.c_str());
    }
    std::printf("  %s\n", boNothingLost ? "nothing lost" : "LOST");
    return boNothingLost;
}

zet::soak::ProcessId start(const RunOptions& options, int slot, int generation, long long deadlineMs)
{
    return zet::soak::start(options.worker, {"worker", options.dir.string(), std::to_string(slot), std::to_string(generation),
                                 std::to_string(deadlineMs), std::to_string(options.pairs),
                                 std::to_string(options.killPercent), std::to_string(options.freshPercent),
                                 std::to_string(options.removePercent), std::to_string(options.seed),
                                 std::to_string(options.threads), options.boCacheHandles ? "1" : "0"});
}

int run(const RunOptions& options)
{
    const Folders folders(options.dir);
    std::error_code error;
    if (fs::exists(folders.journals, error) || fs::exists(folders.user, error)) {
        std::fprintf(stderr, "%s holds an earlier run: give an empty folder\n", options.dir.string().c_str());
        return 2;
    }
    fs::create_directories(folders.journals);
    fs::create_directories(folders.levelFolder(zet::cache::iProject));

    Mapping system = fields();
    system.vMappingAdd("system-source", "system-class");
    Mapping user = fields();
    for (long i = 0; i < options.pairs; ++i) {
        user.m_sourceToClassified[seedSource(i)].insert(seedClass(i));
    }
    if (!boWriteLevel(folders.levelFile(zet::cache::iSys), system) ||
        !boWriteLevel(folders.levelFile(zet::cache::iUser), user)) {
        std::fprintf(stderr, "cannot write the level files in %s\n", options.dir.string().c_str());
        return 2;
    }

    const long long deadlineMs = nowMilliseconds() + 1000LL * options.seconds;
    std::map<zet::soak::ProcessId, std::pair<int, int>> running; // to slot and generation
    for (int slot = 0; slot < options.processes; ++slot) {
        running[start(options, slot, 0, deadlineMs)] = {slot, 0};
    }
    std::thread outsider;
    if (options.outsiderPercent > 0) {
        outsider = std::thread([&] { vOutsider(options, deadlineMs); });
    }
    long kills = 0;
    long crashes = 0;
    bool boOverdue = false;
    while (!running.empty()) {
        const std::optional<zet::soak::Ending> ending = zet::soak::endingWait(std::chrono::milliseconds(20));
        if (!ending) {
            // A worker ends its session at the deadline; one that still runs long after it hangs.
            if (!boOverdue && nowMilliseconds() > deadlineMs + 120000) {
                std::fprintf(stderr, "workers still running two minutes after the end: killing them\n");
                for (const auto& entry : running) {
                    zet::soak::vKill(entry.first);
                }
                boOverdue = true;
                crashes += static_cast<long>(running.size());
            }
            continue;
        }
        const auto [slot, generation] = running[ending->process];
        running.erase(ending->process);
        if (ending->boKilled && !boOverdue) {
            ++kills;
            if (nowMilliseconds() < deadlineMs) {
                running[start(options, slot, generation + 1, deadlineMs)] = {slot, generation + 1};
            }
        } else if (!ending->boClean) {
            if (!boOverdue) {
                ++crashes;
            }
            std::fprintf(stderr, "worker %d-%d ended with %s\n", slot, generation, ending->sHow.c_str());
        }
    }
    if (outsider.joinable()) {
        outsider.join();
    }
    return boCheck(options, kills, crashes) ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr, "usage: zet_soak run --dir DIR [--processes N] [--seconds S] [--pairs P] "
                         "[--kill-percent K] [--fresh-percent F] [--remove-percent R] [--seed X] [--label TEXT] "
                         "[--threads T] [--cache-handles] [--outsider-percent O] [--outsider-actions tmiyo] "
                         "[--worker PROGRAM]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    RunOptions options;
    // The one option without a value.
    if (const auto flag = std::find(args.begin(), args.end(), "--cache-handles"); flag != args.end()) {
        options.boCacheHandles = true;
        args.erase(flag);
    }
    if (args.size() == 12 && args[0] == "worker") {
        WorkerOptions work;
        work.dir = args[1];
        work.slot = std::stoi(args[2]);
        work.generation = std::stoi(args[3]);
        work.deadlineMs = std::stoll(args[4]);
        work.seedPairs = std::stol(args[5]);
        work.killPercent = std::stoi(args[6]);
        work.freshPercent = std::stoi(args[7]);
        work.removePercent = std::stoi(args[8]);
        work.seed = std::stoull(args[9]);
        work.threads = std::stoi(args[10]);
        work.boCacheHandles = args[11] == "1";
        return worker(work);
    }
    if (args.empty() || args[0] != "run") {
        return usage();
    }
    options.seed = static_cast<std::uint64_t>(nowNanoseconds());
    try {
        for (std::size_t i = 1; i < args.size(); i += 2) {
            if (i + 1 >= args.size()) {
                return usage();
            }
            const std::string& name = args[i];
            const std::string& value = args[i + 1];
            if (name == "--dir") options.dir = value;
            else if (name == "--processes") options.processes = std::stoi(value);
            else if (name == "--seconds") options.seconds = std::stoi(value);
            else if (name == "--pairs") options.pairs = std::stol(value);
            else if (name == "--kill-percent") options.killPercent = std::stoi(value);
            else if (name == "--fresh-percent") options.freshPercent = std::stoi(value);
            else if (name == "--remove-percent") options.removePercent = std::stoi(value);
            else if (name == "--seed") options.seed = std::stoull(value);
            else if (name == "--label") options.label = value;
            else if (name == "--threads") options.threads = std::stoi(value);
            else if (name == "--outsider-percent") options.outsiderPercent = std::stoi(value);
            else if (name == "--outsider-actions") options.outsiderActions = value;
            else if (name == "--worker") options.worker = value;
            else return usage();
        }
    } catch (const std::exception&) {
        return usage();
    }
    if (options.dir.empty() || options.processes < 1 || options.seconds < 1 || options.pairs < 0 ||
        options.threads < 1 || options.outsiderActions.empty() ||
        options.outsiderActions.find_first_not_of("tmiyo") != std::string::npos) {
        return usage();
    }
    if (options.label.empty()) {
        options.label = options.dir.string();
    }
    std::printf("soak %s: seed %llu\n", options.label.c_str(), static_cast<unsigned long long>(options.seed));
    std::fflush(stdout);
    return run(options);
}
