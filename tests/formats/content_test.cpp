/*
 * Feeds short file heads to the content lookup and checks the row it returns, with -1 for heads
 * that belong to no format.
 */
#include <gtest/gtest.h>

#include <string>

#include "formats/content.h"
#include "formats/registry.h"
#include "tests/support/test_support.h"

namespace hm {
namespace {

TEST(Content, SignaturesFindTheirRows) {
    test::Fixture fx;
    auto bytes = [](std::string s) {
        // Pads each head with zeros to 128 bytes, so the empty string becomes 128 zero bytes that
        // must match nothing.
        s.resize(std::max<std::size_t>(s.size(), 128), '\0');
        return std::vector<std::uint8_t>(s.begin(), s.end());
    };
    // Heads with a zero byte inside need the constructor with a length; a plain literal would stop
    // at the zero.
    struct Case {
        std::string head;
        int row;
    } cases[] = {
        {std::string("\x89PNG\r\n\x1A\n", 8), kFmtPng},
        {"GIF89a", kFmtGif},
        {"GIF87a", kFmtGif},
        {std::string("II*\0", 4), kFmtTif},
        {std::string("MM\0*", 4), kFmtTif},
        {"BM", kFmtBmp},
        {"P6\n3 2\n255\n", kFmtPnm},
        {"P1 ", kFmtPnm},
        {"P7\nWIDTH", kFmtPnm},
        {std::string("\x0A\x05\x01\x08", 4), kFmtPcx},
        {std::string("\x0A\x05\x07\x08", 4), -1},  // no PCX has encoding 7
        {"P8\n", -1},
        {"GIF90a", -1},
        {"hello", -1},
        {"", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(FMT_FindByContent(bytes(c.head)), c.row) << c.head;
    // Without the JPEG plugin no row reads JPEG.
    EXPECT_EQ(FMT_FindByContent(bytes("\xFF\xD8\xFF\xE0")), FMT_FindByExtension("JPG"));
}

}  // namespace
}  // namespace hm
