// Takes a FileLock in a process of its own, as another editor would.
//   lock_holder try PATH    prints "locked" or "busy" and exits (0 locked, 1 busy)
//   lock_holder hold PATH   prints the same; when locked, holds the lock until killed
//   lock_holder race PATH   prints "started", then calls tryLock and reads the file as fast as
//                           it can until PATH.stop exists (60 s at most), then prints
//                           "tries=N got=M torn=K": M times it held the lock, K reads were
//                           neither empty nor a complete content

#include "external/ZetUtilities/FileLock.h"
#include "tests/native/helpers/LockContent.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace {

using zet::utilities::FileLock;

int race(const std::string& path)
{
    const std::string stop = path + ".stop";
    std::printf("started\n");
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    unsigned long tries = 0, got = 0, torn = 0;
    while (!std::filesystem::exists(stop) && std::chrono::steady_clock::now() < deadline) {
        ++tries;
        if (FileLock::tryLock(path, false, FileLock::eReadWrite)) ++got;
        if (tries % 8 == 0) {
            // Empty when the open failed, as on Windows in the instant a rename holds the file.
            const std::string content = zet::test::readWhole(path.c_str());
            if (!content.empty() && !zet::test::contentNumber(content)) ++torn;
        }
    }
    std::printf("tries=%lu got=%lu torn=%lu\n", tries, got, torn);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    const std::string_view mode = argv[1];
    const std::string path = argv[2];
    if (mode == "race") return race(path);

    const std::unique_ptr<FileLock> lock = FileLock::tryLock(path, false, FileLock::eReadWrite);
    std::printf("%s\n", lock ? "locked" : "busy");
    std::fflush(stdout);
    if (mode == "hold" && lock) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    return lock ? 0 : 1;
}
