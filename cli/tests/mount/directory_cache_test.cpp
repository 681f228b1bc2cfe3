// The mount's knowledge of the phone's folders: one search of a folder lists
// it and every folder below it; the mount's own changes keep it right.
#include <gtest/gtest.h>

#include "mount/directory_cache.h"

namespace {

// A file entry as the phone's search returns it: full path, size and attribute bits.
RemoteEntry File(const std::string& name, uint32_t size, uint16_t attributes = 0) {
    return {name, size, attributes};
}
// A folder has size 0 and ATTRIBUTE_DIRECTORY set.
RemoteEntry Folder(const std::string& name) { return {name, 0, ATTRIBUTE_DIRECTORY}; }

std::vector<std::string> Names(const DirectoryCache& cache, const std::string& folder) {
    std::vector<std::string> names;
    if (const auto* children = cache.children(folder))
        for (const auto& [name, node] : *children) names.push_back(name + (node.directory ? "/" : ""));
    return names;
}

using Names_ = std::vector<std::string>;

TEST(DirectoryCache, OneSearchListsTheFolderAndEveryFolderBelow) {
    DirectoryCache cache;
    // Entries outside /a/mobile must be ignored, including /a/mobilex, which only shares the
    // prefix; "audio/" with its closing slash must land as "audio".
    cache.fillSubtree("/a/mobile", {Folder("/a/mobile/audio/"), File("/a/mobile/audio/ring.mp3", 300, 0x20),
                                    Folder("/a/mobile/audio/old"), Folder("/a/mobile/empty"),
                                    File("/a/mobile/top.txt", 5), File("/a/mobilex/not-below", 9),
                                    File("/a/other", 1)});
    EXPECT_EQ(Names(cache, "/a/mobile"), (Names_{"audio/", "empty/", "top.txt"}));
    EXPECT_EQ(Names(cache, "/a/mobile/audio"), (Names_{"old/", "ring.mp3"}));
    EXPECT_TRUE(cache.isListed("/a/mobile/audio/old"));
    EXPECT_TRUE(cache.isListed("/a/mobile/empty"));
    EXPECT_FALSE(cache.isListed("/a"));
    EXPECT_FALSE(cache.isListed("/a/mobilex"));
    const auto ring = cache.find("/a/mobile/audio/ring.mp3");
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->size, 300u);
    EXPECT_EQ(ring->attributes, 0x20);
    EXPECT_FALSE(ring->directory);
    EXPECT_FALSE(cache.find("/a/mobile/audio/none"));
    // Sums the file sizes in the subtree, 300 + 5 = 305; a folder that is not listed gives no
    // value.
    EXPECT_EQ(cache.bytesBelow("/a/mobile"), 305u);
    EXPECT_EQ(cache.bytesBelow("/a/mobile/audio"), 300u);
    EXPECT_FALSE(cache.bytesBelow("/a"));
}

TEST(DirectoryCache, AFolderTheSearchSkippedIsMadeUpOnTheWayDown) {
    DirectoryCache cache;
    // The search names only the file, so /c/x and /c/x/y have to be created as folders on the way
    // down.
    cache.fillSubtree("/c", {File("/c/x/y/z.bin", 7)});
    EXPECT_EQ(Names(cache, "/c"), (Names_{"x/"}));
    EXPECT_EQ(Names(cache, "/c/x"), (Names_{"y/"}));
    EXPECT_EQ(Names(cache, "/c/x/y"), (Names_{"z.bin"}));
}

TEST(DirectoryCache, ASearchAgainReplacesWhatWasKnownBelow) {
    DirectoryCache cache;
    cache.fillSubtree("/c", {Folder("/c/d"), File("/c/d/old", 1), Folder("/c/d/gone")});
    // The new search of /c/d drops old and gone, while /c keeps its entry d.
    cache.fillSubtree("/c/d", {File("/c/d/new", 2)});
    EXPECT_EQ(Names(cache, "/c/d"), (Names_{"new"}));
    EXPECT_FALSE(cache.isListed("/c/d/gone"));
    EXPECT_EQ(Names(cache, "/c"), (Names_{"d/"}));
}

TEST(DirectoryCache, ChangesKeepListedFoldersRight) {
    DirectoryCache cache;
    cache.fillSubtree("/c", {Folder("/c/d"), File("/c/d/f", 10), Folder("/c/d/e"), File("/c/d/e/g", 4)});
    // Changes the size of a known file: the total under /c becomes 25 + 4 = 29.
    cache.put("/c/d/f", {false, 25, 0});
    cache.put("/c/new", {true, 0, ATTRIBUTE_DIRECTORY});
    cache.put("/unlisted/x", {false, 1, 0});  // its folder is not listed: nothing
    EXPECT_EQ(cache.find("/c/d/f")->size, 25u);
    EXPECT_TRUE(cache.isListed("/c/new"));
    EXPECT_FALSE(cache.isListed("/unlisted"));
    EXPECT_EQ(cache.bytesBelow("/c"), 29u);

    // Removes the folder with everything below it, taking its 4 bytes off the total.
    cache.remove("/c/d/e");
    EXPECT_EQ(Names(cache, "/c/d"), (Names_{"f"}));
    EXPECT_FALSE(cache.isListed("/c/d/e"));
    EXPECT_EQ(cache.bytesBelow("/c"), 25u);

    // Drops only the listing of /c/d; /c still holds it as an entry.
    cache.forget("/c/d");
    EXPECT_FALSE(cache.isListed("/c/d"));
    EXPECT_TRUE(cache.find("/c/d").has_value());  // still an entry of /c
    cache.clear();
    EXPECT_FALSE(cache.isListed("/c"));
}

TEST(DirectoryCache, PathsAndFolders) {
    struct Case {
        const char* path;
        const char* parent;
        const char* name;
    };
    const Case cases[] = {{"/a/mobile/x", "/a/mobile", "x"}, {"/a", "/", "a"}, {"/a/b", "/a", "b"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Path_Parent(c.path), c.parent) << c.path;
        EXPECT_EQ(Path_Name(c.path), c.name) << c.path;
    }
    EXPECT_TRUE(Path_IsBelow("/a/b", "/a"));
    EXPECT_TRUE(Path_IsBelow("/a/b/c", "/a"));
    EXPECT_FALSE(Path_IsBelow("/ab", "/a"));
    EXPECT_FALSE(Path_IsBelow("/a", "/a"));
    // A trailing slash does not make a path lie below its own folder.
    EXPECT_FALSE(Path_IsBelow("/a/", "/a"));
    EXPECT_EQ(Path_WithoutClosingSlash("/a/mobile//"), "/a/mobile");
    EXPECT_EQ(Path_WithoutClosingSlash("/"), "/");
}

// A listing lasts `longest` seconds from its search, for the folder searched
// and every folder that search found or the mount made below it; a search of
// a folder further down renews only that subtree. (Times are the caller's
// clock: here, made-up seconds.)
TEST(DirectoryCache, ListingsExpireFromTheirSearch) {
    constexpr double LONGEST = 5;
    DirectoryCache cache;
    EXPECT_FALSE(cache.isFresh("/a", 0, LONGEST));
    cache.fillSubtree("/a", {Folder("/a/old"), File("/a/old/f", 1), File("/a/top", 2)}, 100);
    // A folder the mount makes takes its parent's search time, so it expires with it at 105.
    cache.put("/a/made", {true, 0, ATTRIBUTE_DIRECTORY});  // made by the mount at 103
    struct Case {
        const char* folder;
        double now;
        bool fresh;
    };
    // A listing is fresh while now is less than its search time plus LONGEST, so 104.9 passes and
    // 105 fails.
    const Case before[] = {{"/a", 100, true},      {"/a", 104.9, true},      {"/a", 105, false},
                           {"/a/old", 104.9, true}, {"/a/old", 105, false},  {"/a/made", 104.9, true},
                           {"/a/made", 105, false}, {"/a/missing", 101, false}};
    for (const auto& c : before) EXPECT_EQ(cache.isFresh(c.folder, c.now, LONGEST), c.fresh) << c.folder << " at " << c.now;

    // Renews /a/old only; /a keeps its search time of 100.
    cache.fillSubtree("/a/old", {File("/a/old/f", 1), File("/a/old/g", 3)}, 106);
    EXPECT_TRUE(cache.isFresh("/a/old", 110.9, LONGEST));
    EXPECT_FALSE(cache.isFresh("/a", 106, LONGEST));
    cache.fillSubtree("/a", {Folder("/a/old"), File("/a/top", 2)}, 112);
    // The new search of /a lists /a/old again, so its time becomes 112.
    EXPECT_TRUE(cache.isFresh("/a/old", 116.9, LONGEST)) << "the later search of /a lists /a/old anew";
    EXPECT_FALSE(cache.isFresh("/a/made", 112, LONGEST)) << "gone from the phone's listing";
    cache.clear();
    EXPECT_FALSE(cache.isFresh("/a", 112, LONGEST));
}

}  // namespace
