// The native holder behind the managed Admin: which administrator it reaches, and that it passes
// the whole surface through.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "bridge/AdminWrapper.h"
#include "bridge/ClassificationNative.h"
#include "tests/native/EditSupport.h"

namespace {

using testing::ElementsAre;
using testing::Pair;
using zet::bridge::classification::AdminWrapper;
using zet::cache::iProject;
using zet::cache::iUser;
using zet::test::documentMake;

// Every test starts and ends without a process-wide administrator, over its own folders.
class AdminWrapperTest : public testing::Test {
protected:
    // The members are built before this body runs, so the folders are in place by the time an
    // earlier administrator is let go.
    AdminWrapperTest() { AdminWrapper::vAdminRelease(); }
    // The body runs before m_folders is destroyed, so the administrator goes while its folders
    // still exist.
    ~AdminWrapperTest() override { AdminWrapper::vAdminRelease(); }
    void vProjectFileWrite(const zet::classification::Mapping& mapping) const
    {
        zet::test::vLevelFileWrite(m_folders, iProject, mapping);
    }

    zet::test::LevelFolders m_folders;
};

TEST_F(AdminWrapperTest, DefaultWrappersAndTheQuickQueriesShareOneAdministrator)
{
    // Written before the first query, because a registered classification is not read again.
    vProjectFileWrite(documentMake("Doors", "def", {{"a", "1"}}));
    const AdminWrapper first;
    const AdminWrapper second;
    // The address is what counts: two administrators would each hold an equal set, but at
    // different places.
    const auto* pSet = first.pClassifiedIdsGet("Doors", "a");
    ASSERT_NE(pSet, nullptr);
    EXPECT_EQ(second.pClassifiedIdsGet("Doors", "a"), pSet);
    EXPECT_EQ(zet::bridge::ClassificationNative::getClassifiedIds("Doors", "a"), pSet);
}

TEST_F(AdminWrapperTest, ACacheOfAnUnknownIdIsEmptyAndRegistersIt)
{
    // The order matters: cacheGet registers the id, and the query after it then finds it without a
    // file.
    const AdminWrapper wrapper;
    EXPECT_TRUE(wrapper.cacheGet("Doors").levels().empty());
    EXPECT_TRUE(wrapper.boHasClassification("Doors"));
}

TEST_F(AdminWrapperTest, AfterReleaseANewWrapperReachesANewAdministratorThatLoadsAgain)
{
    vProjectFileWrite(documentMake("Doors", "def", {{"a", "1"}}));
    // The wrapper is a temporary, but the administrator outlives it, which is why the next wrapper
    // still answers from the old document.
    EXPECT_EQ(AdminWrapper().sClassifiedIdGet("Doors", "a"), "1");
    vProjectFileWrite(documentMake("Doors", "def", {{"a", "2"}}));
    EXPECT_EQ(AdminWrapper().sClassifiedIdGet("Doors", "a"), "1") << "a registered classification is not re-read";
    AdminWrapper::vAdminRelease();
    // Asked before another wrapper is made, which would bring an administrator back.
    EXPECT_FALSE(zet::bridge::ClassificationNative::adminInstance().boHasAdmin());
    EXPECT_EQ(AdminWrapper().sClassifiedIdGet("Doors", "a"), "2");
}

// Creation, the definition getters, the id lookups both ways and edit access, all through one
// wrapper, in the order a host would use them.
TEST_F(AdminWrapperTest, TheWholeSurfacePassesThrough)
{
    AdminWrapper wrapper;
    // Created at the user level, while the mappings below go to the project level; that makes the
    // two levels counted further down.
    ASSERT_TRUE(wrapper.boCreateClassification("Doors", "srcDef", "clsDef", "srcRoot", "clsRoot", false, true, iUser));
    {
        // The block ends the edit access before the queries start.
        zet::classification::WriteAccess access = wrapper.writeAccessGet("Doors");
        ASSERT_TRUE(access.boLock(iProject));
        EXPECT_TRUE(access.boAddMapping("a", "1", iProject));
        EXPECT_TRUE(access.boAddMapping("b", "1", iProject));
    }
    EXPECT_EQ(wrapper.sSourceDefinitionGet("Doors"), "srcDef");
    EXPECT_EQ(wrapper.sClassifiedDefinitionGet("Doors"), "clsDef");
    EXPECT_EQ(wrapper.sSourceRoot("Doors"), "srcRoot");
    EXPECT_EQ(wrapper.sClassifiedRoot("Doors"), "clsRoot");
    EXPECT_EQ(wrapper.sLayoutType("Doors"), "");
    EXPECT_TRUE(wrapper.boMappingExists("Doors", "a", "1"));
    EXPECT_FALSE(wrapper.boMappingExists("Doors", "a", "2"));
    EXPECT_EQ(wrapper.sClassifiedIdGet("Doors", "b"), "1");
    ASSERT_NE(wrapper.pSourceIdsGet("Doors", "1"), nullptr);
    EXPECT_THAT(*wrapper.pSourceIdsGet("Doors", "1"), ElementsAre("a", "b"));
    // "1" has the sources "a" and "b"; the single-id query gives the first in order.
    EXPECT_EQ(wrapper.sSourceIdGet("Doors", "1"), "a");
    EXPECT_EQ(wrapper.cacheGet("Doors").levels().size(), 2u);

    // The next wrapper gets a new administrator that knows nothing, so its answer must come from
    // the files and proves that the edit reached them.
    AdminWrapper::vAdminRelease();
    EXPECT_TRUE(AdminWrapper().boMappingExists("Doors", "b", "1")) << "written back at the end";
}

} // namespace
