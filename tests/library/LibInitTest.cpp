/*
 * Starts the library, exercises one piece of each subsystem between koLib::Init and
 * koLib::ShutDown, and expects both string pools to be empty afterwards. The pools are shared
 * static objects, so the order of these calls matters.
 */
#include "library/Dict.h"
#include "library/Lib.h"
#include "library/math/Math.h"
#include "support/TestServices.h"

class LibInitTest : public koServicesTest {};

TEST_F(LibInitTest, StartsAndStopsTheLibraryInOrder) {
    koLib::Init();
    EXPECT_FALSE(koDict::globalKeys.IsCaseSensitive());
    EXPECT_TRUE(koDict::globalValues.IsCaseSensitive());
    EXPECT_EQ(koMath::Sqrt(9.0f), 3.0f);
    EXPECT_EQ(BigShort(0x0102), 0x0201);

    koDict d;
    d.Set("Origin", "0 0 0");
    // Keys ignore case, so "ORIGIN" yields the pooled "Origin". The string obtained here is handed
    // back before the shut-down.
    const koPoolStr* key = koDict::globalKeys.AllocString("ORIGIN");
    EXPECT_STREQ(key->c_str(), "Origin");
    koDict::globalKeys.ReleaseString(key);

    koLib::ShutDown();
    EXPECT_EQ(koDict::globalKeys.Num(), 0);
    EXPECT_EQ(koDict::globalValues.Num(), 0);
    // A dictionary that outlives the shut-down only forgets its pointers.
}
