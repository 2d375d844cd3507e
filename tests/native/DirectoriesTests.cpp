/*
 * Checks how the system, user and project folders are found and handed out: the choice among
 * candidate folders, a provider with fixed values, the process-wide instance, and the default
 * built from the environment. Tests that install an instance put the default back through a guard,
 * because the instance is shared by the whole process. The environment tests instead start a
 * helper program that prints its folders line by line, and compare those lines in order.
 */
#include "external/ZetDirectories/ZetDirectories.h"

#include "tests/native/ChildProcess.h"
#include "tests/native/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <pwd.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Directories, DirectoryWithSubfolderPicksTheFirstThatHasIt)
{
    zet::test::TempDir temp;
    // Only b and b2 get a real Classification folder. Folder a stays empty, c holds a plain file
    // of that name, and missing is never created.
    const fs::path a = temp.path() / "a", b = temp.path() / "b", b2 = temp.path() / "b2", c = temp.path() / "c";
    const fs::path missing = temp.path() / "missing";
    fs::create_directories(a);
    fs::create_directories(b / "Classification");
    fs::create_directories(b2 / "Classification");
    fs::create_directories(c);
    std::ofstream(c / "Classification") << "a file, not a folder";

    struct Case {
        const char* name;
        std::vector<fs::path> directories;
        fs::path expected;
    };
    // The first match wins, and without one the first entry is returned even if it does not exist.
    // The row {a, c} would give c if a plain file counted as a match.
    const Case cases[] = {
        {"second has it", {a, b}, b},
        {"first has it", {b, a}, b},
        {"first of two that have it", {a, b2, b}, b2},
        {"none has it: the first", {a, c}, a},
        {"a file of that name does not count", {c, a}, c},
        {"missing folders are passed over", {missing, b}, b},
        {"missing first folder is still the fallback", {missing, a}, missing},
        {"no directories", {}, fs::path()},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(zet::Directories::directoryWithSubfolder(testCase.directories, "Classification"), testCase.expected)
            << testCase.name;
    }
}

TEST(Directories, FixedDirectoriesGiveBackWhatTheyWereGiven)
{
    const zet::FixedDirectories fixed("/sys", {"/u1", "/u2"}, "/project");
    // Read through the interface, as callers do, so the overrides are what is tested.
    const zet::DirectoriesInterface& directories = fixed;
    EXPECT_EQ(directories.systemDirectory(), "/sys");
    EXPECT_EQ(directories.userDirectories(), (std::vector<fs::path>{"/u1", "/u2"}));
    EXPECT_EQ(directories.projectDirectory(), "/project");
    // Two calls must give the same address: the list is stored in the object, not built for each
    // call, so a caller may keep the reference.
    EXPECT_EQ(&directories.userDirectories(), &directories.userDirectories());
}

TEST(Directories, InstalledInstancesReplaceAndRestoreTheDefault)
{
    // The guard's action also runs when the test leaves early, so "/first" or "/second" cannot
    // leak into later tests.
    const zet::ScopeGuard restore([] { zet::Directories::setInstance(nullptr); });
    const zet::DirectoriesInterface& original = zet::Directories::getInstance();

    zet::Directories::setInstance(std::make_unique<zet::FixedDirectories>("/first", std::vector<fs::path>{}, "/p1"));
    const zet::DirectoriesInterface& first = zet::Directories::getInstance();
    EXPECT_EQ(first.systemDirectory(), "/first");

    zet::Directories::setInstance(std::make_unique<zet::FixedDirectories>("/second", std::vector<fs::path>{}, "/p2"));
    EXPECT_EQ(zet::Directories::getInstance().systemDirectory(), "/second");
    // A reference handed out before stays usable after its instance was replaced.
    EXPECT_EQ(first.projectDirectory(), "/p1");

    zet::Directories::setInstance(nullptr);
    // The same address means that the default is kept while others are installed, not built anew.
    EXPECT_EQ(&zet::Directories::getInstance(), &original);
}

TEST(Directories, InstancesCanBeReplacedWhileOthersReadThem)
{
    const zet::ScopeGuard restore([] { zet::Directories::setInstance(nullptr); });
    // Installed before the first reader starts; otherwise a reader could meet the default
    // instance, whose folders would count as wrong.
    zet::Directories::setInstance(std::make_unique<zet::FixedDirectories>("/x", std::vector<fs::path>{"/u"}, "/p"));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The reference is used twice below while the main thread may replace the instance
                // in between, so a replaced instance has to stay alive.
                const zet::DirectoriesInterface& directories = zet::Directories::getInstance();
                // Every instance installed here has the same user and project folders and differs
                // only in the system folder, /x or /x0 to /x199. Any mismatch therefore means that
                // a reader saw an instance in a bad state, not just an older one.
                if (directories.userDirectories().size() != 1 || directories.projectDirectory() != "/p") ++wrong;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        zet::Directories::setInstance(std::make_unique<zet::FixedDirectories>(
            "/x" + std::to_string(i), std::vector<fs::path>{"/u"}, "/p"));
    }
    stop = true;
    // Joining comes before wrong is read, so that no reader can still add to it.
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

fs::path accountHome()
{
    // The account database is asked instead of HOME, because this gives the expected value for the
    // case where HOME is unset. The entry lies in storage that a later call may overwrite, so the
    // path is copied out at once; no entry gives an empty path.
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? fs::path(entry->pw_dir) : fs::path();
}

// The default instance is built from the environment of the process, so each case runs in a
// fresh child process with exactly the environment of the case.
TEST(Directories, DefaultInstanceReadsTheEnvironment)
{
    // The helper links the library's code statically: the folder that holds that code is its own.
    const std::string libraryFolder = fs::weakly_canonical(fs::path(ZET_HELPER_DIR)).string();
    // The child starts in this process's working folder, which is therefore the project folder it
    // must report when ZET_PROJECT_DIR is unset or empty.
    const std::string cwd = fs::current_path().string();
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::vector<std::string> expected;
    };
    // The list ":/u1::/u2:" splits into five parts, three of them empty, which leaves /u1 and /u2.
    // "::" has only empty parts and so counts as unset. The user folder then comes from
    // XDG_DATA_HOME with zet appended, or else from the home folder with .local/share/zet
    // appended.
    const Case cases[] = {
        {"everything set, empty list entries skipped",
         {"ZET_SYSTEM_DIR=/s", "ZET_USER_DIRS=:/u1::/u2:", "ZET_PROJECT_DIR=/p", "XDG_DATA_HOME=/x", "HOME=/h"},
         {"system=/s", "user=/u1", "user=/u2", "project=/p"}},
        {"nothing set but HOME",
         {"HOME=/h"},
         {"system=" + libraryFolder, "user=/h/.local/share/zet", "project=" + cwd}},
        {"XDG_DATA_HOME before HOME", {"XDG_DATA_HOME=/x", "HOME=/h"}, {"system=" + libraryFolder, "user=/x/zet", "project=" + cwd}},
        {"a relative XDG_DATA_HOME is ignored",
         {"XDG_DATA_HOME=x", "HOME=/h"},
         {"system=" + libraryFolder, "user=/h/.local/share/zet", "project=" + cwd}},
        {"empty values count as unset",
         {"ZET_SYSTEM_DIR=", "ZET_USER_DIRS=::", "ZET_PROJECT_DIR=", "XDG_DATA_HOME=", "HOME=/h"},
         {"system=" + libraryFolder, "user=/h/.local/share/zet", "project=" + cwd}},
        {"without HOME the account's home",
         {},
         {"system=" + libraryFolder, "user=" + (accountHome() / ".local/share/zet").string(), "project=" + cwd}},
    };
    for (const Case& testCase : cases) {
        zet::test::ChildProcess child("print_directories", {}, testCase.environment);
        // The comparison includes the order: the system folder, the user folders as listed, then
        // the project folder.
        EXPECT_EQ(child.readAllLines(10s), testCase.expected) << testCase.name;
        EXPECT_EQ(child.wait(), 0) << testCase.name;
    }
}

TEST(Directories, DefaultInstanceReadsTheEnvironmentOnlyOnce)
{
    zet::test::ChildProcess child("print_directories", {"--again"},
                                  std::vector<std::string>{"ZET_SYSTEM_DIR=/s", "ZET_USER_DIRS=/u", "ZET_PROJECT_DIR=/p"});
    const std::vector<std::string> once{"system=/s", "user=/u", "project=/p"};
    // With --again the folders are expected twice, so the output is the same three lines repeated,
    // six in all.
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(child.readAllLines(10s), twice);
    EXPECT_EQ(child.wait(), 0);
}

} // namespace
