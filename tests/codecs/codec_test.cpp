// The reader's one call for the record's facts of a file's kind.
#include <gtest/gtest.h>

#include "codecs/codec.h"
#include "platform/strings.h"

namespace hm {
namespace {

TEST(LoadContextDescribe, SetsTheGivenFactsAndLeavesTheOthers) {
    LoadContext ctx("a.bmp");
    ctx.describe({.planes = 1, .type = kLdiTypeRaster, .version = 3, .creator = kMsgCreatorIbmPc});
    EXPECT_EQ(ctx.record.planes, 1);
    EXPECT_EQ(ctx.record.type, kLdiTypeRaster);
    EXPECT_EQ(ctx.record.version, 3);
    EXPECT_EQ(ctx.record.creator, STR_Load(kMsgCreatorIbmPc));
    EXPECT_EQ(ctx.record.gray, -1);
    EXPECT_EQ(ctx.record.compressed, -1);
    EXPECT_EQ(ctx.record.bitsPerPixel, -1);

    // A later call with the rest keeps what the first one set.
    ctx.describe({.gray = 0, .compressed = 1, .bits = 8});
    EXPECT_EQ(ctx.record.planes, 1);
    EXPECT_EQ(ctx.record.version, 3);
    EXPECT_EQ(ctx.record.creator, STR_Load(kMsgCreatorIbmPc));
    EXPECT_EQ(ctx.record.gray, 0);
    EXPECT_EQ(ctx.record.compressed, 1);
    EXPECT_EQ(ctx.record.bitsPerPixel, 8);
}

TEST(LoadContextDescribe, ClampsToAWordAndPrefersTheFilesOwnCreator) {
    LoadContext ctx;
    ctx.describe({.planes = 70000, .version = -40000, .creator = kMsgCreatorIbmPc, .creatorText = "Some Program"});
    EXPECT_EQ(ctx.record.planes, 32767);
    EXPECT_EQ(ctx.record.version, -32768);
    EXPECT_EQ(ctx.record.creator, "Some Program");
    // No creator at all leaves the record without one.
    LoadContext none;
    none.describe({.planes = 1, .creatorText = ""});
    EXPECT_FALSE(none.record.creator.has_value());
}

}  // namespace
}  // namespace hm
