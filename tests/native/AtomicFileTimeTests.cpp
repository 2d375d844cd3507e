// Every replacement gives the file a strictly later last-write time, so that a reader comparing
// times against what it last saw never misses a save, however close two saves come.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "external/ZetUtilities/AtomicFile.h"
#include "tests/native/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(AtomicFileTime, EachReplacementIsStrictlyLaterThanTheLast)
{
    zet::test::TempDir dir;
    const fs::path file = dir.path() / "f.xml";
    ASSERT_TRUE(zet::utilities::boReplaceFile(file, "0"));
    fs::file_time_type previous = fs::last_write_time(file);
    for (int n = 1; n < 200; ++n) {
        ASSERT_TRUE(zet::utilities::boReplaceFile(file, std::to_string(n)));
        const fs::file_time_type current = fs::last_write_time(file);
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
    ASSERT_TRUE(zet::utilities::boReplaceFile(file, "new"));
    EXPECT_GT(fs::last_write_time(file), future);
    EXPECT_LT(fs::last_write_time(file), future + std::chrono::seconds(1));
}

} // namespace
