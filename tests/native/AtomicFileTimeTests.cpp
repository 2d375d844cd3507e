// Every replacement gives the file a strictly later last-write time, so that a reader comparing
// times against what it last saw never misses a save, however close two saves come.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "external/ZetUtilities/AtomicFile.h"
#include "external/ZetUtilities/FileSystem.h"
#include "tests/native/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The time as the library reads it: std::filesystem keeps whole seconds on some systems (mingw).
fs::file_time_type lastWriteTime(const fs::path& file)
{
    zet::utilities::FileIdentity identity;
    EXPECT_EQ(zet::utilities::identityAt(file, identity), zet::utilities::FileError::eNone) << file;
    return identity.m_lastWriteTime;
}

TEST(AtomicFileTime, EachReplacementIsStrictlyLaterThanTheLast)
{
    zet::test::TempDir dir;
    const fs::path file = dir.path() / "f.xml";
    ASSERT_TRUE(zet::utilities::boReplaceFile(file, "0"));
    fs::file_time_type previous = lastWriteTime(file);
    for (int n = 1; n < 200; ++n) {
        ASSERT_TRUE(zet::utilities::boReplaceFile(file, std::to_string(n)));
        const fs::file_time_type current = lastWriteTime(file);
        ASSERT_GT(current, previous) << "replacement " << n;
        previous = current;
    }
}

// A file stamped ahead of the clock (another machine's clock, a copy keeping its time) still
// gets a later time from the next replacement.
TEST(AtomicFileTime, AReplacementIsLaterThanATargetStampedInTheFuture)
{
    zet::test::TempDir dir;
    const fs::path file = dir.path() / "f.xml";
    std::ofstream(file) << "old";
    const fs::file_time_type future = fs::file_time_type::clock::now() + std::chrono::hours(1);
    fs::last_write_time(file, future);
    const fs::file_time_type stamped = lastWriteTime(file); // as precisely as the system kept it
    ASSERT_TRUE(zet::utilities::boReplaceFile(file, "new"));
    EXPECT_GT(lastWriteTime(file), stamped);
    EXPECT_LT(lastWriteTime(file), stamped + std::chrono::seconds(1));
}

} // namespace
