// The C ABI as a C caller meets it: what it refuses, and that a refusal touches nothing.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "external/ZetString/ZetString.h"

#include "bridge/ZetClassificationBridgeC.h"
#include "tests/native/EditSupport.h"

namespace {

using zet::cache::iProject;
using zet::cache::iUser;
using zet::test::documentMake;

// The process-wide administrator over fresh folders, released before and after.
class BridgeCTest : public testing::Test {
protected:
    // The release comes first so that an administrator left by an earlier test cannot answer from
    // other folders. The file is then in place before anything loads it: Doors at the user level,
    // with the definition userDef and source a mapped to 1. The checks are EXPECT because gtest's
    // ASSERT macros return from the function, which a constructor does not allow.
    BridgeCTest()
    {
        EXPECT_EQ(zet_admin_release(), ZET_STATUS_OK);
        zet::test::vLevelFileWrite(m_folders, iUser, documentMake("Doors", "userDef", {{"a", "1"}}));
    }
    // The body runs before m_folders is destroyed, so the administrator goes while its folders
    // still exist. A test that leaves an edit access alive fails here, since the release then
    // answers ZET_STATUS_BUSY.
    ~BridgeCTest() override { EXPECT_EQ(zet_admin_release(), ZET_STATUS_OK); }

    // Copies the message out by its length and drops the type. The tests call it directly after
    // the call whose failure they examine, before another call can fail.
    static std::u16string failureMessage()
    {
        const char16_t* type = nullptr;
        const char16_t* message = nullptr;
        int64_t typeLength = 0;
        int64_t messageLength = 0;
        zet_failure_get(&type, &typeLength, &message, &messageLength);
        return {message, static_cast<std::size_t>(messageLength)};
    }

    static std::u16string stringOf(const char16_t* units, int64_t length)
    {
        return {units, static_cast<std::size_t>(length)};
    }

    zet::test::LevelFolders m_folders;
};

constexpr std::u16string_view kDoors = u"Doors";
constexpr std::u16string_view kS = u"s";
constexpr std::u16string_view kC = u"c";

// The calls take lengths of input text as int32_t but give lengths of answers as int64_t. The cast
// narrows, which is fine for the short literals passed here.
int32_t length(std::u16string_view text)
{
    return static_cast<int32_t>(text.size());
}

TEST_F(BridgeCTest, ALevelThatIsNoneIsRefusedAndChangesNothing)
{
    // All three handles are made before the loop and used again after it, which shows that they
    // survive the refusals.
    ZetAdminWrapper* wrapper = nullptr;
    ASSERT_EQ(zet_admin_wrapper_new(&wrapper), ZET_STATUS_OK);
    ZetWriteAccess* access = nullptr;
    ASSERT_EQ(zet_admin_write_access_get(wrapper, kDoors.data(), length(kDoors), &access), ZET_STATUS_OK);
    const ZetCache* cache = nullptr;
    ASSERT_EQ(zet_admin_cache_get(wrapper, kDoors.data(), length(kDoors), &cache), ZET_STATUS_OK);

    // 3 and -1 lie just outside the range 0 to 2. The extremes would expose a narrowing before the
    // check: the low byte of INT32_MIN is 0, which would pass for the system level.
    for (const int32_t level : {3, -1, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(level);
        // 7 is neither of the answers 0 and 1, so a stray write shows. The variable is shared by
        // the calls below that take a result, and one check at the end of the round covers them
        // all.
        int32_t result = 7;
        EXPECT_EQ(zet_write_access_lock(access, level, &result), ZET_STATUS_REFUSED);
        EXPECT_NE(failureMessage().find(u"is none of 0 (system), 1 (user) and 2 (project)"), std::u16string::npos);
        EXPECT_EQ(zet_write_access_add_mapping(access, kS.data(), length(kS), kC.data(), length(kC), level, &result),
                  ZET_STATUS_REFUSED);
        EXPECT_EQ(zet_write_access_set_mapping(access, kS.data(), length(kS), kC.data(), length(kC), level, &result),
                  ZET_STATUS_REFUSED);
        EXPECT_EQ(zet_write_access_mapping_remove(access, kS.data(), length(kS), kC.data(), length(kC), level),
                  ZET_STATUS_REFUSED);
        EXPECT_EQ(zet_write_access_mapped_to_source_remove(access, kS.data(), length(kS), level), ZET_STATUS_REFUSED);
        EXPECT_EQ(zet_write_access_mapped_to_classified_remove(access, kC.data(), length(kC), level),
                  ZET_STATUS_REFUSED);
        EXPECT_EQ(zet_cache_has_level(cache, level, &result), ZET_STATUS_REFUSED);
        EXPECT_EQ(zet_admin_create_classification(wrapper, kDoors.data(), length(kDoors), kS.data(), length(kS),
                                                  kS.data(), length(kS), kS.data(), length(kS), kS.data(),
                                                  length(kS), 0, 0, level, &result),
                  ZET_STATUS_REFUSED);
        // A real length is never negative, so -1 still standing afterwards proves that the length
        // was not written.
        const char16_t* units = nullptr;
        int64_t unitCount = -1;
        EXPECT_EQ(zet_admin_level_file_path(wrapper, kDoors.data(), length(kDoors), level, &units, &unitCount),
                  ZET_STATUS_REFUSED);
        EXPECT_EQ(result, 7) << "an answer is written only on success";
        EXPECT_EQ(unitCount, -1);
    }

    // Nothing became a level: the user level's document is still the top one, and edits work.
    const char16_t* units = nullptr;
    int64_t unitCount = 0;
    ASSERT_EQ(zet_admin_source_definition(wrapper, kDoors.data(), length(kDoors), &units, &unitCount),
              ZET_STATUS_OK);
    EXPECT_EQ(stringOf(units, unitCount), u"userDef");
    int32_t locked = 0;
    // The same access that was refused four times above now takes a lock at a valid level, so a
    // refusal does not spoil the handle.
    ASSERT_EQ(zet_write_access_lock(access, iProject, &locked), ZET_STATUS_OK);
    EXPECT_EQ(locked, 1);
    // The access has to go before the fixture's destructor, whose release is refused while one
    // lives.
    zet_write_access_delete(access);
    zet_cache_delete(cache);
    zet_admin_wrapper_delete(wrapper);
    // The one entry is the file the constructor wrote. A second one would mean that a refused call
    // had left a file in the user folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folders.folder(iUser)),
                            std::filesystem::directory_iterator()),
              1);
}

// Run under AddressSanitizer too: a refusal must not read the freed administrator.
TEST_F(BridgeCTest, HandlesOfAReleasedAdministratorAreRefused)
{
    ZetAdminWrapper* wrapper = nullptr;
    ASSERT_EQ(zet_admin_wrapper_new(&wrapper), ZET_STATUS_OK);
    const ZetCache* cache = nullptr;
    ASSERT_EQ(zet_admin_cache_get(wrapper, kDoors.data(), length(kDoors), &cache), ZET_STATUS_OK);
    // The release succeeds although a wrapper and a cache are still alive: unlike an edit access,
    // they do not hold it back. This is what makes stale handles possible.
    ASSERT_EQ(zet_admin_release(), ZET_STATUS_OK);

    int32_t result = 7;
    const char16_t* units = nullptr;
    int64_t unitCount = -1;
    EXPECT_EQ(zet_admin_has_classification(wrapper, kDoors.data(), length(kDoors), &result), ZET_STATUS_RELEASED);
    EXPECT_NE(failureMessage().find(u"was released"), std::u16string::npos);
    EXPECT_EQ(zet_admin_source_definition(wrapper, kDoors.data(), length(kDoors), &units, &unitCount),
              ZET_STATUS_RELEASED);
    const ZetCache* another = nullptr;
    EXPECT_EQ(zet_admin_cache_get(wrapper, kDoors.data(), length(kDoors), &another), ZET_STATUS_RELEASED);
    ZetWriteAccess* access = nullptr;
    EXPECT_EQ(zet_admin_write_access_get(wrapper, kDoors.data(), length(kDoors), &access), ZET_STATUS_RELEASED);
    EXPECT_EQ(zet_cache_layout_type(cache, &units, &unitCount), ZET_STATUS_RELEASED);
    EXPECT_EQ(zet_cache_mapping_exists(cache, kS.data(), length(kS), kC.data(), length(kC), &result),
              ZET_STATUS_RELEASED);
    EXPECT_EQ(zet_cache_has_level(cache, iUser, &result), ZET_STATUS_RELEASED);
    // The outputs are checked once for all the calls above. The two handle pointers stay null, so
    // a refused getter leaves the caller nothing to delete.
    EXPECT_EQ(result, 7);
    EXPECT_EQ(unitCount, -1);
    EXPECT_EQ(another, nullptr);
    EXPECT_EQ(access, nullptr);

    // The next administrator is built by the quick queries and by a new wrapper, and the old
    // handles stay refused: they are not taken for handles of the new one.
    ASSERT_EQ(zet_classification_has(kDoors.data(), length(kDoors), &result), ZET_STATUS_OK);
    EXPECT_EQ(result, 1);
    ZetAdminWrapper* fresh = nullptr;
    ASSERT_EQ(zet_admin_wrapper_new(&fresh), ZET_STATUS_OK);
    EXPECT_EQ(zet_admin_has_classification(fresh, kDoors.data(), length(kDoors), &result), ZET_STATUS_OK);
    EXPECT_EQ(zet_admin_has_classification(wrapper, kDoors.data(), length(kDoors), &result), ZET_STATUS_RELEASED);
    EXPECT_EQ(zet_cache_has_level(cache, iUser, &result), ZET_STATUS_RELEASED);
    // The release did not free the handles themselves: the caller still deletes each one, the
    // stale ones included.
    zet_cache_delete(cache);
    zet_admin_wrapper_delete(wrapper);
    zet_admin_wrapper_delete(fresh);
}

TEST_F(BridgeCTest, ReleaseIsRefusedWhileAnEditAccessLives)
{
    ZetAdminWrapper* wrapper = nullptr;
    ASSERT_EQ(zet_admin_wrapper_new(&wrapper), ZET_STATUS_OK);
    ZetWriteAccess* access = nullptr;
    ASSERT_EQ(zet_admin_write_access_get(wrapper, kDoors.data(), length(kDoors), &access), ZET_STATUS_OK);
    ZetWriteAccess* moved = nullptr;
    // The move hands the access over to a second handle, but the first one still has to be
    // deleted. Deleting it must not end the access, which the lock through the new handle and the
    // refused release below both show.
    ASSERT_EQ(zet_write_access_move(access, &moved), ZET_STATUS_OK);
    zet_write_access_delete(access);
    int32_t result = 0;
    ASSERT_EQ(zet_write_access_lock(moved, iUser, &result), ZET_STATUS_OK);

    EXPECT_EQ(zet_admin_release(), ZET_STATUS_BUSY);
    EXPECT_NE(failureMessage().find(u"edit access"), std::u16string::npos);
    // A refused release leaves the administrator working: the edit under the lock taken before it
    // still succeeds.
    ASSERT_EQ(zet_write_access_add_mapping(moved, kS.data(), length(kS), kC.data(), length(kC), iUser, &result),
              ZET_STATUS_OK);
    zet_write_access_delete(moved);
    // With the last edit access gone the same call succeeds, and the wrapper made earlier turns
    // stale.
    EXPECT_EQ(zet_admin_release(), ZET_STATUS_OK);
    EXPECT_EQ(zet_admin_has_classification(wrapper, kDoors.data(), length(kDoors), &result), ZET_STATUS_RELEASED);
    zet_admin_wrapper_delete(wrapper);
}

TEST_F(BridgeCTest, NullHandlesAreRefused)
{
    int32_t result = 7;
    const ZetCache* cache = nullptr;
    ZetWriteAccess* access = nullptr;
    // A null handle gets ZET_STATUS_REFUSED, not the ZET_STATUS_RELEASED of a stale one, so a
    // caller can tell the two apart.
    EXPECT_EQ(zet_admin_has_classification(nullptr, kDoors.data(), length(kDoors), &result), ZET_STATUS_REFUSED);
    EXPECT_EQ(zet_admin_cache_get(nullptr, kDoors.data(), length(kDoors), &cache), ZET_STATUS_REFUSED);
    EXPECT_EQ(zet_cache_has_level(nullptr, iUser, &result), ZET_STATUS_REFUSED);
    EXPECT_EQ(zet_write_access_lock(nullptr, iUser, &result), ZET_STATUS_REFUSED);
    EXPECT_EQ(zet_write_access_move(nullptr, &access), ZET_STATUS_REFUSED);
    EXPECT_EQ(result, 7);
}

// Reads an id-set answer as the header lays it out: each id as two units of length, then its units.
std::vector<std::u16string> idsOf(const std::u16string& buffer, int32_t count)
{
    std::vector<std::u16string> ids;
    std::size_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        // The low unit comes first: 70000 arrives as 4464 and 1, and 4464 + 1 * 65536 gives 70000
        // again. The cast precedes the shift because a char16_t promotes to int, where a high unit
        // from 0x8000 up would not fit after shifting. There is no bounds check, so count must
        // match what the buffer really holds.
        const std::size_t length =
            static_cast<std::size_t>(buffer[at]) | (static_cast<std::size_t>(buffer[at + 1]) << 16);
        ids.emplace_back(buffer.substr(at + 2, length));
        at += 2 + length;
    }
    return ids;
}

// A set answer tells the room it takes when it does not fit, never writes past the room given, and
// fits exactly into that room: ids with embedded zeros and characters beyond the BMP included.
TEST_F(BridgeCTest, ASetAnswerSaysTheRoomItNeedsAndFitsThere)
{
    using namespace std::string_literals;
    // In byte order of their UTF-8; the longest needs the high half of its length.
    const std::vector<std::u16string> expected = {u"A"s, u"B\0z"s, std::u16string(70000, u'x'), u"\u00E9t\u00E9"s,
                                                  u"\U0001F600"s};
    {
        zet::classification::Mapping mapping = documentMake("Big", "def", {});
        // The ids carry their own size, so the zero inside the second one does not cut it short.
        // The first bytes of their UTF-8 are 41, 42, 78, C3 and F0 in hex, which gives the order
        // expected of the answer.
        for (const std::u16string& id : expected) {
            mapping.m_sourceToClassified["s"].insert(
                zet::str::to_utf8({reinterpret_cast<const zet::str::WChar*>(id.data()), id.size()}));
        }
        zet::test::vLevelFileWrite(m_folders, iUser, mapping);
    }
    constexpr std::u16string_view kBig = u"Big";
    // Two units of length for each id plus its own units: 3 + 5 + 70002 + 5 + 4 = 70019. The emoji
    // counts as two units, being a surrogate pair.
    std::size_t whole = 0;
    for (const std::u16string& id : expected) {
        whole += 2 + id.size();
    }
    int64_t needed = -1;
    int32_t count = -1;
    int32_t found = -1;
    // A null buffer with room 0 is a valid way to ask for the size. The status is ZET_STATUS_OK
    // even when the ids do not fit, so a caller has to compare needed with its room.
    ASSERT_EQ(zet_classification_classified_ids(kBig.data(), length(kBig), kS.data(), length(kS), nullptr, 0, &needed,
                                                &count, &found),
              ZET_STATUS_OK);
    EXPECT_EQ(needed, static_cast<int64_t>(whole));
    EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(found, 1);

    // The first id takes 3 units and the second 5, so a room of 5 ends inside the second. The
    // other two are one unit short and an exact fit.
    for (const std::size_t room : {std::size_t{5}, whole - 1, whole}) {
        SCOPED_TRACE(room);
        // The eight extra units lie behind the room the call is told of and act as a guard: any of
        // them changed means a write past the end.
        std::u16string buffer(room + 8, u'#');
        ASSERT_EQ(zet_classification_classified_ids(kBig.data(), length(kBig), kS.data(), length(kS), buffer.data(),
                                                    static_cast<int64_t>(room), &needed, &count, &found),
                  ZET_STATUS_OK);
        EXPECT_EQ(needed, static_cast<int64_t>(whole));
        EXPECT_EQ(buffer.substr(room), std::u16string(8, u'#')) << "written past the room";
        // The ids are compared only when they fit; what a smaller buffer holds afterwards is left
        // open.
        if (room == whole) {
            EXPECT_TRUE(idsOf(buffer, count) == expected) << "the ids differ";
        }
    }

    // No set is not an empty set, and needs no room.
    const std::u16string_view kNone = u"none";
    // The call succeeds for an unknown source as well. A count of 0 alone could also mean an empty
    // set, so found is what tells the two apart.
    ASSERT_EQ(zet_classification_classified_ids(kBig.data(), length(kBig), kNone.data(), length(kNone), nullptr, 0,
                                                &needed, &count, &found),
              ZET_STATUS_OK);
    EXPECT_EQ(needed, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(found, 0);
}

} // namespace

// The count of writers' turns: the quick queries of a loaded classification, and of one that is
// nowhere, leave it as it is, and each change of what any administrator answers moves it on, the release of the process's
// administrator included (the next one reads the files again).
TEST_F(BridgeCTest, TheGenerationMovesOnEveryChangeAndOnNoRead)
{
    // The pointer is fetched once and read throughout, even after the release at the end. Being
    // volatile, it makes each now() read memory afresh instead of reusing an earlier value.
    const volatile int64_t* pGeneration = nullptr;
    ASSERT_EQ(zet_classification_generation(&pGeneration), ZET_STATUS_OK);
    ASSERT_NE(pGeneration, nullptr);
    const auto now = [pGeneration] { return *pGeneration; };
    // Asks for source a, which the fixture maps to 1; the answer takes 3 of the 16 units. The
    // check inside is EXPECT because ASSERT cannot be used in a function that returns a value.
    const auto query = [] {
        int32_t found = -1;
        int64_t needed = 0;
        int32_t count = 0;
        std::u16string buffer(16, u'#');
        const std::u16string_view a = u"a";
        EXPECT_EQ(zet_classification_classified_ids(kDoors.data(), length(kDoors), a.data(), length(a), buffer.data(),
                                                    static_cast<int64_t>(buffer.size()), &needed, &count, &found),
                  ZET_STATUS_OK);
        return found;
    };

    int64_t before = now();
    ASSERT_EQ(query(), 1);
    // The comparison is greater-than, here and below, so the test does not fix how many steps a
    // change takes.
    EXPECT_GT(now(), before) << "the first query loads the classification";
    before = now();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(query(), 1);
    }
    EXPECT_EQ(now(), before);
    // A look for what is not there, however often, changes nothing either.
    const std::u16string_view nowhere = u"Nowhere";
    // Absence is an answer with ZET_STATUS_OK, not a failure. The value from before the repeated
    // queries is kept, so even the first look for the unknown name must leave the count alone.
    for (int i = 0; i < 2; ++i) {
        int32_t has = -1;
        ASSERT_EQ(zet_classification_has(nowhere.data(), length(nowhere), &has), ZET_STATUS_OK);
        EXPECT_EQ(has, 0);
        const char16_t* units = nullptr;
        int64_t unitCount = -1;
        ASSERT_EQ(zet_classification_classified_id(nowhere.data(), length(nowhere), kS.data(), length(kS), &units,
                                                   &unitCount),
                  ZET_STATUS_OK);
    }
    EXPECT_EQ(now(), before);

    ZetAdminWrapper* wrapper = nullptr;
    ASSERT_EQ(zet_admin_wrapper_new(&wrapper), ZET_STATUS_OK);
    ZetWriteAccess* access = nullptr;
    ASSERT_EQ(zet_admin_write_access_get(wrapper, kDoors.data(), length(kDoors), &access), ZET_STATUS_OK);
    int32_t result = 0;
    ASSERT_EQ(zet_write_access_lock(access, iUser, &result), ZET_STATUS_OK);
    // Taken after the lock, so that nothing done by the wrapper, the access or the lock can pass
    // for the edit's own step.
    before = now();
    ASSERT_EQ(zet_write_access_add_mapping(access, kS.data(), length(kS), kC.data(), length(kC), iUser, &result),
              ZET_STATUS_OK);
    EXPECT_GT(now(), before) << "an edit";
    zet_write_access_delete(access);

    // Taken after the access is deleted, so the step seen next belongs to the release, which would
    // be refused if the access were still alive.
    before = now();
    ASSERT_EQ(zet_admin_release(), ZET_STATUS_OK);
    EXPECT_GT(now(), before) << "the release";
    zet_admin_wrapper_delete(wrapper);
}
