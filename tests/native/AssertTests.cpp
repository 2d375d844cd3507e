/*
 * Checks that ZET_CHECK reports only while a handler is installed, that a nested collector hands
 * back to the one around it, that a copied report owns its texts, and that reports from several
 * threads all reach the collector.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "diagnostics/ZetCheck.h"
#include "tests/native/TestSupport.h"

using zet::assert::AssertInfo;
using zet::assert::AssertInfoWrapper;
using zet::assert::Type;

TEST(Assert, OffByDefaultAndTestNotEvaluated)
{
    ASSERT_FALSE(zet::assert::Assert::isEnabled());
    bool evaluated = false;
    // The condition is an assignment, so `evaluated` tells whether the macro ran it.
    ZET_CHECK((evaluated = true), "m", "f");
    EXPECT_FALSE(evaluated);
}

TEST(Assert, ScopedHandlerCollectsAndRestores)
{
    {
        zet::test::AssertCollector outer;
        {
            zet::test::AssertCollector inner;
            ZET_CHECK(true, "inner message", "zet::f");
            ASSERT_EQ(inner.records().size(), 1u);
            EXPECT_EQ(inner.records()[0]->message(), "inner message");
            EXPECT_EQ(inner.records()[0]->function(), "zet::f");
            EXPECT_EQ(inner.records()[0]->type(), Type::eAssert);
            EXPECT_EQ(zet::test::stem(inner.records()[0]->fileName()), "AssertTests");
            // The ZET_CHECK stands six lines above this one; a line added between them changes the
            // 6.
            EXPECT_EQ(inner.records()[0]->lineNo(), __LINE__ - 6);
        }
        // The condition states the violation: true reports, false does not.
        ZET_CHECK(false, "not violated", "zet::f");
        ZET_CHECK(true, "outer message", "zet::f");
        ASSERT_EQ(outer.records().size(), 1u);
        EXPECT_EQ(outer.records()[0]->message(), "outer message");
    }
    EXPECT_FALSE(zet::assert::Assert::isEnabled());
}

TEST(Assert, WrapperCopyOwnsItsTexts)
{
    auto original = std::make_unique<AssertInfoWrapper>(
        AssertInfo(Type::eAssert, std::string("message"), "function", "file", 7));
    AssertInfoWrapper copy(*original);
    // With the original gone, a copy that merely pointed at its texts would read freed memory
    // below.
    original.reset();
    EXPECT_EQ(copy->message(), "message");
    EXPECT_EQ(copy->function(), "function");
    EXPECT_EQ(copy->fileName(), "file");
    EXPECT_EQ(copy->lineNo(), 7);
}

TEST(Assert, ConcurrentReportsAllArrive)
{
    zet::test::AssertCollector collector;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) {
                ZET_CHECK(true, "m", "f");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Read only after the joins: 8 threads with 500 reports each give 4000.
    EXPECT_EQ(collector.records().size(), 8u * 500u);
}
