// The soak: editor processes run random edit sessions on one large classification for a while,
// some of them killed in the middle of a save; then a checker proves from their journals that
// every pair whose save was acknowledged is in the level file, unless an acknowledged removal of
// it followed.
//
//   zet_soak run --dir DIR [--processes N] [--seconds S] [--pairs P] [--kill-percent K]
//                [--fresh-percent F] [--remove-percent R] [--seed X] [--label TEXT]
//   zet_soak worker DIR SLOT GENERATION DEADLINE_MS PAIRS KILL_PERCENT FRESH_PERCENT REMOVE_PERCENT SEED
//                                                                                    (run starts these)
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
// Each worker process writes a journal of its own. A save counts as acknowledged only once
// boSave() has returned true and the acknowledgement is fsync'd; a process killed before that
// acknowledged nothing. A removal is announced (fsync'd) before its save, so a removal whose save
// was cut short makes its pair's state unknown rather than lost. Lines:
//   <kind> <nanoseconds> [<level> <source-id> <classified-id>]
//   s session   x refused lock   f failed save   k kill armed   q classification not found
//   a pair about to be saved   r removal about to be saved   A pair saved   R removal saved
//   v one of the process's own saved pairs at the locked level missing from the view after the lock
//   w a pair of the original file missing from the view after a lock
// Exit code of run: 0 when nothing was lost, 1 when something was, 2 for a usage or setup error.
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
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "external/ZetClassification/Mapping.h"
#include "external/ZetClassificationXml/XmlDocument.h"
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

int worker(const fs::path& dir, int slot, int generation, long long deadlineMs, long seedPairs, int killPercent,
           int freshPercent, int removePercent, std::uint64_t seed)
{
    const Folders folders(dir);
    zet::Directories::setInstance(
        std::make_unique<zet::FixedDirectories>(folders.system, std::vector<fs::path>{folders.user}, folders.project));
    Journal journal(folders.journals / (std::to_string(slot) + "-" + std::to_string(generation)));
    std::mt19937_64 random(seed ^ (static_cast<std::uint64_t>(slot) << 32) ^ static_cast<std::uint64_t>(generation));
    const auto percent = [&](int chance) { return static_cast<int>(random() % 100) < chance; };
    const auto below = [&](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };

    std::vector<OwnPair> present; // saved by this process and not removed since
    std::unique_ptr<zet::classification::Admin> admin;
    // What a save takes here, so that a kill is aimed into one; the first guess is for a level of
    // a few hundred thousand pairs.
    double saveSeconds = 0.05;
    long sequence = 0;
    const std::string own = "own-" + std::to_string(slot) + "-" + std::to_string(generation) + "-";
    while (nowMilliseconds() < deadlineMs) {
        if (!admin || percent(freshPercent)) {
            admin.reset();
            admin = std::make_unique<zet::classification::Admin>();
        }
        journal.vWrite('s', false);
        if (!admin->boHasClassification(kId)) {
            journal.vWrite('q', false);
            continue;
        }
        {
            zet::classification::WriteAccess access = admin->writeAccessGet(kId);
            const Level level = percent(80) ? zet::cache::iUser : zet::cache::iProject;
            if (!access.boLock(level)) {
                journal.vWrite('x', false);
            } else {
                // After the lock the view holds what the locked level's file holds: every pair this
                // process saved there. (Another level may have changed since the refresh.)
                for (const OwnPair& pair : present) {
                    if (pair.level == level && !admin->boMappingExists(kId, pair.source, pair.classified)) {
                        journal.vWrite('v', false, pair.level, pair.source, pair.classified);
                    }
                }
                if (seedPairs > 0) {
                    const long i = static_cast<long>(below(static_cast<std::size_t>(seedPairs)));
                    if (!admin->boMappingExists(kId, seedSource(i), seedClass(i))) {
                        journal.vWrite('w', false, zet::cache::iUser, seedSource(i), seedClass(i));
                    }
                }
                const OwnPair added{level, own + std::to_string(sequence++), "c" + std::to_string(slot)};
                journal.vWrite('a', false, added.level, added.source, added.classified);
                access.boAddMapping(added.source, added.classified, level);
                std::vector<OwnPair>::iterator removed = present.end();
                if (percent(removePercent)) {
                    std::vector<std::vector<OwnPair>::iterator> candidates;
                    for (auto it = present.begin(); it != present.end(); ++it) {
                        if (it->level == level) {
                            candidates.push_back(it);
                        }
                    }
                    if (!candidates.empty()) {
                        removed = candidates[below(candidates.size())];
                        journal.vWrite('r', true, removed->level, removed->source, removed->classified);
                        access.vMappingRemove(removed->source, removed->classified, level);
                    }
                }
                if (percent(killPercent)) {
                    const auto delay = std::chrono::duration<double>(saveSeconds * 1.2 * static_cast<double>(below(1000)) / 1000.0);
                    journal.vWrite('k', false);
                    std::thread([delay] {
                        std::this_thread::sleep_for(delay);
                        zet::soak::vKillSelf();
                    }).detach();
                }
                const auto start = std::chrono::steady_clock::now();
                const bool boSaved = access.boSave();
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
                // process no longer expects it either way.
                if (removed != present.end()) {
                    present.erase(removed);
                }
                if (boSaved) {
                    present.push_back(added);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(below(3000)));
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

struct Figures {
    long sessions = 0;
    long saves = 0;
    long refusals = 0;
    long failedSaves = 0;
    long killsArmed = 0;
    long notFound = 0;
    long staleViews = 0;
    long seedViewsMissing = 0;
    long removalsSaved = 0;
    std::set<Pair> attempted;       // a
    std::map<Pair, long long> acknowledged; // A, with its time
    std::set<Pair> removalAnnounced; // r
    std::map<Pair, long long> removalAcknowledged; // R
    std::map<Pair, std::string> journalOf;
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
};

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
        std::ifstream in(file, std::ios::binary);
        if (!zet::classification::XmlDocument(mapping).boRead(in)) {
            std::printf("  the %s level file cannot be read: %s\n", level == zet::cache::iUser ? "user" : "project",
                        file.string().c_str());
            boFilesRead = false;
            continue;
        }
        for (const auto& [source, classes] : mapping.m_sourceToClassified) {
            for (const auto& classified : classes) {
                inFiles.emplace(static_cast<int>(level), source, classified);
            }
        }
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
            ++lost;
            lostPairs.emplace_back(time, pair);
        }
    }
    long removalsUndone = 0;
    for (const auto& [pair, time] : figures.removalAcknowledged) {
        removalsUndone += inFiles.contains(pair) ? 1 : 0;
    }
    long strangers = 0; // pairs of ours in a file that no session ever tried to save
    for (const Pair& pair : inFiles) {
        if (std::get<1>(pair).starts_with("own-") && !figures.attempted.contains(pair)) {
            ++strangers;
        }
    }
    // What killed saves left: a file younger than a minute may still be a live writer's.
    long leftovers = 0;
    long oldLeftovers = 0;
    std::uintmax_t leftoverBytes = 0;
    const auto minuteAgo = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    for (const Level level : {zet::cache::iSys, zet::cache::iUser, zet::cache::iProject}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folders.levelFolder(level), error)) {
            if (entry.path().filename() != std::string(kId) + ".xml") {
                ++leftovers;
                leftoverBytes += entry.is_regular_file() ? entry.file_size() : 0;
                oldLeftovers += entry.last_write_time(error) < minuteAgo ? 1 : 0;
            }
        }
    }

    const bool boNothingLost = boFilesRead && lost == 0 && removalsUndone == 0 && seedPairsLost == 0 && strangers == 0 &&
                               crashes == 0 && figures.notFound == 0;
    std::printf("soak %s: %d processes, %d s, %ld pairs at the start\n", options.label.c_str(), options.processes,
                options.seconds, options.pairs);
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
    return zet::soak::startSelf({"worker", options.dir.string(), std::to_string(slot), std::to_string(generation),
                                 std::to_string(deadlineMs), std::to_string(options.pairs),
                                 std::to_string(options.killPercent), std::to_string(options.freshPercent),
                                 std::to_string(options.removePercent), std::to_string(options.seed)});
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
    return boCheck(options, kills, crashes) ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr, "usage: zet_soak run --dir DIR [--processes N] [--seconds S] [--pairs P] "
                         "[--kill-percent K] [--fresh-percent F] [--remove-percent R] [--seed X] [--label TEXT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 10 && args[0] == "worker") {
        return worker(args[1], std::stoi(args[2]), std::stoi(args[3]), std::stoll(args[4]), std::stol(args[5]),
                      std::stoi(args[6]), std::stoi(args[7]), std::stoi(args[8]), std::stoull(args[9]));
    }
    if (args.empty() || args[0] != "run") {
        return usage();
    }
    RunOptions options;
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
            else return usage();
        }
    } catch (const std::exception&) {
        return usage();
    }
    if (options.dir.empty() || options.processes < 1 || options.seconds < 1 || options.pairs < 0) {
        return usage();
    }
    if (options.label.empty()) {
        options.label = options.dir.string();
    }
    std::printf("soak %s: seed %llu\n", options.label.c_str(), static_cast<unsigned long long>(options.seed));
    std::fflush(stdout);
    return run(options);
}
