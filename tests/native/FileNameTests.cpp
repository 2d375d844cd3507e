// An id names the same file on every system: its UTF-8 bytes on POSIX, their UTF-16 on Windows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/native/EditSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(FileNames, AnIdBeyondAsciiAndTheBasicPlaneNamesTheFileOfTheSameName)
{
    zet::test::EditFixture fixture;
    const std::string sId = "\xC3\x84pfel-\xF0\x9F\x8D\x8E"; // "Äpfel-" and U+1F34E, a surrogate pair in UTF-16
    ASSERT_TRUE(fixture.admin().boCreateClassification(sId, "s", "c", "sr", "cr", false, false, zet::cache::iUser));

    std::vector<fs::path> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(fixture.folder(zet::cache::iUser))) {
        // Hidden ones are the editors' own (a lock's guard where the system needs one).
        if (!entry.path().filename().native().starts_with(fs::path(".").native())) names.push_back(entry.path().filename());
    }
    // The standard library's own conversion from UTF-8, not the library's.
    EXPECT_THAT(names, testing::ElementsAre(fs::path(u8"\u00C4pfel-\U0001F34E.xml")));

    zet::test::CountingAdmin reader;
    EXPECT_TRUE(reader.boHasClassification(sId));
    EXPECT_EQ(reader.sSourceDefinitionGet(sId), "s");
}

} // namespace
