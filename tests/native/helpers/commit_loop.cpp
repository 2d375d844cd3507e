// Holds a FileLock and commits contentFor(FIRST), contentFor(FIRST + 1), ... until killed;
// prints "ready" once the lock is held, so a test killing it knows the commits have begun.
//   commit_loop PATH FIRST

#include "external/ZetUtilities/FileLock.h"
#include "tests/native/helpers/LockContent.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    const std::unique_ptr<zet::utilities::FileLock> lock =
        zet::utilities::FileLock::tryLock(argv[1], false, zet::utilities::FileLock::eReadWrite);
    if (!lock) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (auto number = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));; ++number) {
        lock->stream() << zet::test::contentFor(number);
        if (!lock->boCommit()) return 3;
    }
}
