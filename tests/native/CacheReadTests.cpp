// A cache read through the C ABI beside the changes that other threads make of the same
// classification: each answers the cache as it was before or after a change, and none reads what a
// change freed (run under AddressSanitizer and ThreadSanitizer too).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/ZetClassificationBridgeC.h"
#include "bridge/c/Boundary.h"
#include "tests/native/AtomicFileInjection.h"
#include "external/ZetAssert/ZetAssert.h"
#include "tests/native/EditSupport.h"

namespace {

using zet::cache::iProject;
using zet::cache::iUser;
using zet::test::documentMake;

constexpr std::u16string_view kDoors = u"Doors";

int32_t length(std::u16string_view text)
{
    return static_cast<int32_t>(text.size());
}

std::u16string u16(std::string_view text)
{
    return {text.begin(), text.end()};
}

// One read of the cache, its status and answer written out as text.
using Read = std::function<std::string(const ZetCache*)>;

std::string idsText(ZetStatus status, const std::u16string& buffer, int32_t count, int32_t found)
{
    std::string text = std::to_string(status) + (found != 0 ? " found:" : " none:");
    std::size_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        const std::size_t size = buffer[at];
        text += " " + std::string(buffer.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                  buffer.begin() + static_cast<std::ptrdiff_t>(at + 2 + size));
        at += 2 + size;
    }
    return text;
}

template <class Entry>
Read setRead(Entry entry, std::string_view key)
{
    return [entry, key = u16(key)](const ZetCache* cache) {
        std::u16string buffer(256, u'\0');
        int64_t needed = 0;
        int32_t count = 0;
        int32_t found = 0;
        const ZetStatus status = entry(cache, key.data(), length(key), buffer.data(), 256, &needed, &count, &found);
        return idsText(status, buffer, count, found);
    };
}

template <class Entry>
Read allRead(Entry entry)
{
    return [entry](const ZetCache* cache) {
        std::u16string buffer(256, u'\0');
        int64_t needed = 0;
        int32_t count = 0;
        const ZetStatus status = entry(cache, buffer.data(), 256, &needed, &count);
        return idsText(status, buffer, count, 1);
    };
}

std::string stringText(ZetStatus status, const char16_t* units, int64_t size)
{
    return std::to_string(status) + " " + std::string(units, units + (status == ZET_STATUS_OK ? size : 0));
}

template <class Entry>
Read keyedStringRead(Entry entry, std::string_view key)
{
    return [entry, key = u16(key)](const ZetCache* cache) {
        const char16_t* units = nullptr;
        int64_t size = 0;
        const ZetStatus status = entry(cache, key.data(), length(key), &units, &size);
        return stringText(status, units, size);
    };
}

template <class Entry>
Read stringRead(Entry entry)
{
    return [entry](const ZetCache* cache) {
        const char16_t* units = nullptr;
        int64_t size = 0;
        const ZetStatus status = entry(cache, &units, &size);
        return stringText(status, units, size);
    };
}

// Every read of the C ABI's cache.
const std::vector<std::pair<std::string, Read>>& reads()
{
    static const std::vector<std::pair<std::string, Read>> table = {
        {"classified ids", setRead(zet_cache_classified_ids, "s")},
        {"source ids", setRead(zet_cache_source_ids, "a")},
        {"classified id", keyedStringRead(zet_cache_classified_id, "s")},
        {"source id", keyedStringRead(zet_cache_source_id, "b")},
        {"all source ids", allRead(zet_cache_all_source_ids)},
        {"all classified ids", allRead(zet_cache_all_classified_ids)},
        {"layout type", stringRead(zet_cache_layout_type)},
        {"classification filter", stringRead(zet_cache_classification_filter)},
        {"mapping exists",
         [](const ZetCache* cache) {
             const std::u16string_view s = u"s";
             const std::u16string_view a = u"a";
             int32_t result = -1;
             const ZetStatus status = zet_cache_mapping_exists(cache, s.data(), 1, a.data(), 1, &result);
             return std::to_string(status) + " " + std::to_string(result);
         }},
        {"winning level",
         [](const ZetCache* cache) {
             const std::u16string_view t = u"t";
             int32_t level = -1;
             int32_t result = -1;
             const ZetStatus status = zet_cache_winning_level(cache, t.data(), 1, &level, &result);
             return std::to_string(status) + " " + std::to_string(result) + " " + std::to_string(level);
         }},
        {"has project level",
         [](const ZetCache* cache) {
             int32_t result = -1;
             const ZetStatus status = zet_cache_has_level(cache, iProject, &result);
             return std::to_string(status) + " " + std::to_string(result);
         }},
    };
    return table;
}

// Reads the cache into `within`; inside the read, where its guard is held, starts `other` on
// another thread and gives it up to `patience` to end. Whether it ended then; it is joined once
// the read is done.
bool boEndedWithinARead(const Read& read, const ZetCache* cache, std::string& within,
                        const std::function<void()>& other, std::chrono::milliseconds patience)
{
    std::thread thread;
    std::atomic<bool> boDone{false};
    bool boDoneWithin = false;
    {
        const zet::ScopeGuard hookOff([] { zet::bridge::c::testing::vInCacheRead({}); });
        zet::bridge::c::testing::vInCacheRead(zet::test::once([&] {
            thread = std::thread([&] {
                other();
                boDone = true;
            });
            const auto until = std::chrono::steady_clock::now() + patience;
            while (!boDone && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            boDoneWithin = boDone;
        }));
        within = read(cache);
    }
    thread.join();
    return boDoneWithin;
}

// The process-wide administrator over fresh folders; the user level of Doors maps s to a. What
// another editor saves meanwhile maps s to b and t to c, with other fields.
class CacheReadTest : public testing::Test {
protected:
    CacheReadTest()
    {
        EXPECT_EQ(zet_admin_release(), ZET_STATUS_OK);
        zet::test::vLevelFileWrite(m_folders, iUser, documentMake("Doors", "first", {{"s", "a"}}));
        EXPECT_EQ(zet_admin_wrapper_new(&m_wrapper), ZET_STATUS_OK);
        EXPECT_EQ(zet_admin_cache_get(m_wrapper, kDoors.data(), length(kDoors), &m_cache), ZET_STATUS_OK);
    }
    ~CacheReadTest() override
    {
        zet_cache_delete(m_cache);
        zet_admin_wrapper_delete(m_wrapper);
        EXPECT_EQ(zet_admin_release(), ZET_STATUS_OK);
    }

    // A new administrator whose cache knows only the first state, at the user level alone.
    void vFirstStateLoaded()
    {
        zet_cache_delete(m_cache);
        zet_admin_wrapper_delete(m_wrapper);
        ASSERT_EQ(zet_admin_release(), ZET_STATUS_OK);
        vOtherEditorSaves(false);
        std::filesystem::remove(m_folders.file(iProject, "Doors"));
        ASSERT_EQ(zet_admin_wrapper_new(&m_wrapper), ZET_STATUS_OK);
        ASSERT_EQ(zet_admin_cache_get(m_wrapper, kDoors.data(), length(kDoors), &m_cache), ZET_STATUS_OK);
    }

    void vOtherEditorSaves(bool boSecond = true) const
    {
        zet::classification::Mapping mapping =
            documentMake("Doors", boSecond ? "second" : "first", boSecond ? zet::test::Pairs{{"s", "b"}, {"t", "c"}}
                                                                         : zet::test::Pairs{{"s", "a"}});
        mapping.m_sLayoutType = boSecond ? "layout-2" : "layout";
        zet::test::vLevelFileWrite(m_folders, iUser, mapping);
    }

    ZetWriteAccess* lockedAccess(int32_t level) const
    {
        ZetWriteAccess* access = nullptr;
        EXPECT_EQ(zet_admin_write_access_get(m_wrapper, kDoors.data(), length(kDoors), &access), ZET_STATUS_OK);
        int32_t locked = 0;
        EXPECT_EQ(zet_write_access_lock(access, level, &locked), ZET_STATUS_OK);
        EXPECT_EQ(locked, 1);
        return access;
    }

    zet::test::LevelFolders m_folders;
    ZetAdminWrapper* m_wrapper = nullptr;
    const ZetCache* m_cache = nullptr;
};

// A change of the cache that another thread makes; `prepare` runs first, on the reading thread.
struct Change {
    std::string name;
    std::function<void()> prepare;
    std::function<void()> change;
};

class CacheReadBesideChanges : public CacheReadTest {
protected:
    std::vector<Change> changes()
    {
        return {
            {"a refresh after another editor saved", [] {},
             [&] {
                 int32_t result = 0;
                 EXPECT_EQ(zet_admin_refresh(m_wrapper, kDoors.data(), length(kDoors), &result), ZET_STATUS_OK);
                 EXPECT_EQ(result, 1);
             }},
            {"edit access taken after another editor saved", [] {},
             [&] {
                 ZetWriteAccess* access = nullptr;
                 EXPECT_EQ(zet_admin_write_access_get(m_wrapper, kDoors.data(), length(kDoors), &access),
                           ZET_STATUS_OK);
                 zet_write_access_delete(access);
             }},
            {"an edit", [&] { m_pAccess = lockedAccess(iUser); },
             [&] {
                 int32_t result = 0;
                 const std::u16string_view s = u"s";
                 const std::u16string_view e = u"e";
                 const std::u16string_view t = u"t";
                 EXPECT_EQ(zet_write_access_set_mapping(m_pAccess, s.data(), 1, e.data(), 1, iUser, &result),
                           ZET_STATUS_OK);
                 EXPECT_EQ(zet_write_access_mapped_to_source_remove(m_pAccess, t.data(), 1, iUser), ZET_STATUS_OK);
             }},
            {"a lock that creates the level's file",
             [&] {
                 EXPECT_EQ(zet_admin_write_access_get(m_wrapper, kDoors.data(), length(kDoors), &m_pAccess),
                           ZET_STATUS_OK);
             },
             [&] {
                 int32_t locked = 0;
                 EXPECT_EQ(zet_write_access_lock(m_pAccess, iProject, &locked), ZET_STATUS_OK);
                 EXPECT_EQ(locked, 1);
             }},
            {"a creation", [] {},
             [&] {
                 const std::u16string_view def = u"created";
                 int32_t result = 0;
                 EXPECT_EQ(zet_admin_create_classification(m_wrapper, kDoors.data(), length(kDoors), def.data(),
                                                           length(def), def.data(), length(def), def.data(),
                                                           length(def), def.data(), length(def), 0, 0, iProject,
                                                           &result),
                           ZET_STATUS_OK);
                 EXPECT_EQ(result, 1);
             }},
        };
    }

    ZetWriteAccess* m_pAccess = nullptr;
};

// The window is opened by the hook inside the read, where the guard is held: the other thread's
// change starts there and is given time to run. It must wait until the read is done, so the read
// answers the cache before the change, and the next read the cache after it.
TEST_F(CacheReadBesideChanges, AReadAnswersTheCacheBeforeAChangeThatStartsWithinIt)
{
    for (const Change& change : changes()) {
        SCOPED_TRACE(change.name);
        bool boChanged = false;
        for (const auto& [name, read] : reads()) {
            SCOPED_TRACE(name);
            vFirstStateLoaded();
            vOtherEditorSaves();
            change.prepare();
            const std::string before = read(m_cache);

            std::string within;
            const bool boDoneWithin =
                boEndedWithinARead(read, m_cache, within, change.change, std::chrono::milliseconds(50));
            const std::string after = read(m_cache);
            EXPECT_FALSE(boDoneWithin) << "the change ran while the cache was read";
            EXPECT_EQ(within, before);
            boChanged = boChanged || after != before;
            zet_write_access_delete(m_pAccess);
            m_pAccess = nullptr;
        }
        EXPECT_TRUE(boChanged) << "the change changed no answer";
    }
}

// Reads on two threads at once: the second, started inside the first where its guard is held,
// runs to its end before the first goes on, with the same answer.
TEST_F(CacheReadTest, ReadsDoNotWaitForEachOther)
{
    for (const auto& [name, read] : reads()) {
        SCOPED_TRACE(name);
        const std::string alone = read(m_cache);
        std::string beside;
        std::string within;
        // Generous: the read takes microseconds, but a loaded machine may not run it at once.
        const bool boDoneWithin = boEndedWithinARead(
            read, m_cache, within, [&] { beside = read(m_cache); }, std::chrono::seconds(20));
        EXPECT_TRUE(boDoneWithin) << "the second read waited for the first";
        EXPECT_EQ(within, alone);
        EXPECT_EQ(beside, alone);
    }
}

// The situation hosts met: threads read a cache while others take edit access after another
// editor's save and refresh it. Every answer is one of the two states; none is missing.
TEST_F(CacheReadTest, ReadersBesideRefreshesAndEditAccessAfterSavesSeeOneStateOrTheOther)
{
    std::atomic<bool> boWriting{true};
    std::atomic<int> wrong{0};
    std::atomic<long> readCount{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            const Read classified = setRead(zet_cache_classified_ids, "s");
            const Read all = allRead(zet_cache_all_source_ids);
            const Read layout = stringRead(zet_cache_layout_type);
            while (boWriting) {
                const std::string ids = classified(m_cache);
                const std::string sources = all(m_cache);
                const std::string type = layout(m_cache);
                if ((ids != "0 found: a" && ids != "0 found: b") ||
                    (sources != "0 found: s" && sources != "0 found: s t") ||
                    (type != "0 layout" && type != "0 layout-2")) {
                    ++wrong;
                }
                ++readCount;
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        vOtherEditorSaves(round % 2 == 0);
        if (round % 3 == 0) {
            int32_t result = 0;
            EXPECT_EQ(zet_admin_refresh(m_wrapper, kDoors.data(), length(kDoors), &result), ZET_STATUS_OK);
        } else {
            ZetWriteAccess* access = nullptr;
            EXPECT_EQ(zet_admin_write_access_get(m_wrapper, kDoors.data(), length(kDoors), &access), ZET_STATUS_OK);
            zet_write_access_delete(access);
        }
    }
    boWriting = false;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(readCount, 0);
}

} // namespace
