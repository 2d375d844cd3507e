// Edit sessions in a process of their own, for the tests that need another editor: a lock held
// elsewhere, a holder killed at a random moment, many editors on one file.
//
//   edit_session hold     <root> <id> <level>   lock; print busy and exit, or print locked and, on
//                                               <root>/release, end the edit access, print
//                                               released, and exit
//   edit_session session  <root> <id> <level> <source> <classified>
//                                               lock, add the pair, save; print saved|failed|busy
//   edit_session sessions <root> <id> <count> <tag>
//                                               <count> sessions on the project level, each
//                                               adding <tag>-<n>; print "ok <tag>-<n>" for each
//                                               whose lock and save succeeded
//   edit_session saveloop <root> <id> <tag>     lock the project level, print ready, then add
//                                               <tag>-<n> and save, for n = 0, 1, ... until killed
//   edit_session create   <root> <id> <level> <source>
//                                               take edit access, print ready, wait for <root>/go,
//                                               then lock (retrying while another editor holds
//                                               the file), add <source> and save; print
//                                               saved|failed|busy
//
// <root> holds sys/, user/ and project/, the level directories.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/AdminWrapper.h"
#include "external/ZetDirectories/ZetDirectories.h"

namespace {

using zet::cache::Level;
using zet::classification::WriteAccess;
using Clock = std::chrono::steady_clock;

// Bounds every wait and loop, so that a helper a test forgot never lingers.
constexpr auto kLifetime = std::chrono::seconds(60);

void vSay(const std::string& sLine)
{
    std::printf("%s\n", sLine.c_str());
    std::fflush(stdout);
}

Level levelParse(std::string_view sLevel)
{
    if (sLevel == "sys") return zet::cache::iSys;
    if (sLevel == "user") return zet::cache::iUser;
    return zet::cache::iProject;
}

bool boLockWithRetries(WriteAccess& access, Level level, int tries)
{
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (access.boLock(level)) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

int hold(const std::filesystem::path& root, const std::string& sId, Level level)
{
    auto pAccess = std::make_unique<WriteAccess>(zet::bridge::classification::AdminWrapper().writeAccessGet(sId));
    if (!pAccess->boLock(level)) {
        vSay("busy");
        return 1;
    }
    vSay("locked");
    const auto deadline = Clock::now() + kLifetime;
    while (!std::filesystem::exists(root / "release") && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pAccess.reset();
    vSay("released");
    return 0;
}

int session(const std::string& sId, Level level, const std::string& sSource, const std::string& sClassified)
{
    WriteAccess access = zet::bridge::classification::AdminWrapper().writeAccessGet(sId);
    if (!access.boLock(level)) {
        vSay("busy");
        return 1;
    }
    access.boAddMapping(sSource, sClassified, level);
    vSay(access.boSave() ? "saved" : "failed");
    return 0;
}

int sessions(const std::string& sId, int count, const std::string& sTag)
{
    zet::bridge::classification::AdminWrapper wrapper;
    const auto deadline = Clock::now() + kLifetime;
    for (int n = 0; n < count && Clock::now() < deadline; ++n) {
        WriteAccess access = wrapper.writeAccessGet(sId);
        if (!boLockWithRetries(access, zet::cache::iProject, 400)) continue;
        const std::string sSource = sTag + "-" + std::to_string(n);
        access.boAddMapping(sSource, "value", zet::cache::iProject);
        if (access.boSave()) vSay("ok " + sSource);
    }
    return 0;
}

int saveloop(const std::string& sId, const std::string& sTag)
{
    WriteAccess access = zet::bridge::classification::AdminWrapper().writeAccessGet(sId);
    if (!access.boLock(zet::cache::iProject)) {
        vSay("busy");
        return 1;
    }
    vSay("ready");
    const auto deadline = Clock::now() + kLifetime;
    for (int n = 0; n < 100000 && Clock::now() < deadline; ++n) {
        access.boAddMapping(sTag + "-" + std::to_string(n), "value", zet::cache::iProject);
        access.boSave();
    }
    return 0;
}

// Started together with other creators on a level that has no file yet: all of them find it
// missing, and each must either create it or lock the one another creator made.
int create(const std::filesystem::path& root, const std::string& sId, Level level, const std::string& sSource)
{
    WriteAccess access = zet::bridge::classification::AdminWrapper().writeAccessGet(sId);
    vSay("ready");
    const auto deadline = Clock::now() + kLifetime;
    while (!std::filesystem::exists(root / "go") && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!boLockWithRetries(access, level, 4000)) {
        vSay("busy");
        return 1;
    }
    access.boAddMapping(sSource, "1", level);
    vSay(access.boSave() ? "saved" : "failed");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: edit_session <mode> <root> <id> ...\n");
        return 2;
    }
    const std::string& sMode = args[0];
    const std::filesystem::path root = args[1];
    const std::string& sId = args[2];
    zet::Directories::setInstance(
        std::make_unique<zet::FixedDirectories>(root / "sys", std::vector{root / "user"}, root / "project"));

    if (sMode == "hold" && args.size() == 4) return hold(root, sId, levelParse(args[3]));
    if (sMode == "session" && args.size() == 6) return session(sId, levelParse(args[3]), args[4], args[5]);
    if (sMode == "sessions" && args.size() == 5) return sessions(sId, std::atoi(args[3].c_str()), args[4]);
    if (sMode == "saveloop" && args.size() == 4) return saveloop(sId, args[3]);
    if (sMode == "create" && args.size() == 5) return create(root, sId, levelParse(args[3]), args[4]);
    std::fprintf(stderr, "edit_session: bad arguments\n");
    return 2;
}
