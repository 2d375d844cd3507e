// Prints what the default directory service found in this process's environment, one line
// each; with "--again", changes the environment afterwards and prints once more.

#include "external/ZetDirectories/ZetDirectories.h"
#include "external/ZetString/ZetString.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

void print(const zet::DirectoriesInterface& directories)
{
    using zet::str::utf8FromPath;
    std::printf("system=%s\n", utf8FromPath(directories.systemDirectory()).c_str());
    for (const auto& user : directories.userDirectories()) std::printf("user=%s\n", utf8FromPath(user).c_str());
    std::printf("project=%s\n", utf8FromPath(directories.projectDirectory()).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    print(zet::Directories::getInstance());
    if (argc > 1 && std::string_view(argv[1]) == "--again") {
        // putenv keeps the strings on POSIX: they live as long as the process.
        static char system[] = "ZET_SYSTEM_DIR=/changed";
        static char users[] = "ZET_USER_DIRS=/changed";
        static char project[] = "ZET_PROJECT_DIR=/changed";
        ::putenv(system);
        ::putenv(users);
        ::putenv(project);
        print(zet::Directories::getInstance());
    }
    return 0;
}
