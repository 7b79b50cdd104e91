#include "launcher/file_listing.h"

#include <gtest/gtest.h>

namespace {

TEST(FileListing, ReadsWhatTheExtractionWrites) {
    std::vector<TListedFile> files;
    ASSERT_TRUE(
        ParseFileListing("lumiq-files 1\n0A1b2C3d\t12\tdata\\关卡.dat\n-\t0\tempty\n"
                         "FFFFFFFF\t18446744073709551615\t..\\outside\n",
                         files));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "data\\关卡.dat");
    EXPECT_TRUE(files[0].hasCrc);
    EXPECT_EQ(files[0].crc, 0x0A1B2C3Du);
    EXPECT_EQ(files[0].size, 12u);
    EXPECT_FALSE(files[1].hasCrc);
    EXPECT_EQ(files[2].size, UINT64_MAX);
    EXPECT_EQ(files[2].name, "..\\outside") << "names are judged by the reader";
    ASSERT_TRUE(ParseFileListing("lumiq-files 1\n", files));
    EXPECT_TRUE(files.empty());
}

TEST(FileListing, RefusesAnythingButAWholeList) {
    const char* const cases[] = {
        "",
        "lumiq-files 2\n",
        "lumiq-files 1",
        "lumiq-files 1\n00000000\t1\ta\n00000000\t1\tcut",  // cut short
        "lumiq-files 1\n00000000\t1\n",                     // no name
        "lumiq-files 1\n0000000\t1\ta\n",                   // seven digits
        "lumiq-files 1\n0000000G\t1\ta\n",
        "lumiq-files 1\n00000000\t-1\ta\n",
        "lumiq-files 1\n00000000\t\ta\n",
        "lumiq-files 1\n00000000\t18446744073709551616\ta\n",  // over 64 bits
        "game_v1.zip\tDEADBEEF\t1\ta\n",
    };
    for (const char* text : cases) {
        std::vector<TListedFile> files(1);
        EXPECT_FALSE(ParseFileListing(text, files)) << text;
        EXPECT_TRUE(files.empty()) << text;
    }
}

} // namespace
