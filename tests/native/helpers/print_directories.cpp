// Prints what the default directory service found in this process's environment, one line
// each; with "--again", changes the environment afterwards and prints once more.

#include "external/ZetDirectories/ZetDirectories.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

void print(const zet::DirectoriesInterface& directories)
{
    std::printf("system=%s\n", directories.systemDirectory().c_str());
    for (const auto& user : directories.userDirectories()) std::printf("user=%s\n", user.c_str());
    std::printf("project=%s\n", directories.projectDirectory().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    print(zet::Directories::getInstance());
    if (argc > 1 && std::string_view(argv[1]) == "--again") {
        ::setenv("ZET_SYSTEM_DIR", "/changed", 1);
        ::setenv("ZET_USER_DIRS", "/changed", 1);
        ::setenv("ZET_PROJECT_DIR", "/changed", 1);
        print(zet::Directories::getInstance());
    }
    return 0;
}
