// The default directory service on Windows: ZET_USER_DIRS is split on ';' (':' belongs to the
// drive letters there). Read once per process, so a fresh helper process reads each case.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/native/ChildProcess.h"

namespace {

TEST(DirectoriesWindows, UserDirectoriesAreSplitOnSemicolons)
{
    // What a Windows process needs of the environment to start, and the case's variables.
    std::vector<std::string> environment{"ZET_SYSTEM_DIR=C:\\sys", "ZET_USER_DIRS=C:\\one;;D:\\two words;",
                                         "ZET_PROJECT_DIR=C:\\project"};
    for (const char* name : {"SystemRoot", "windir", "PATH"}) {
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    zet::test::ChildProcess child("print_directories", {}, environment);
    EXPECT_THAT(child.readAllLines(std::chrono::seconds(30)),
                testing::ElementsAre("system=C:\\sys", "user=C:\\one", "user=D:\\two words", "project=C:\\project"));
    EXPECT_EQ(child.wait(), 0);
}

} // namespace
