// corvane serve's parts that need no socket and no phone: the guards' checks,
// the decoding of a request's target and the phone paths it may name, and
// the folder zip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "serve/web_paths.h"
#include "serve/web_security.h"
#include "serve/zip_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t PORT = 8780;

struct HostCase {
    const char* host;
    bool allowed;
};

TEST(WebSecurity, HostMustNameThisServerWithItsPort) {
    const HostCase cases[] = {
        {"127.0.0.1:8780", true},   {"localhost:8780", true},       {"LocalHost:8780", true},
        {"[::1]:8780", true},       {"127.0.0.1:8781", false},      {"127.0.0.1", false},
        {"evil.example:8780", false}, {"localhost.evil.example:8780", false}, {"127.0.0.1.nip.io:8780", false},
        {"[::1]", false},           {"::1:8780", false},            {"127.0.0.1:08780", true},
        {"127.0.0.1:8780x", false}, {"127.0.0.1:", false},          {"", false},
        {"127.0.0.1:99999999", false}, {"[::2]:8780", false},       {"localhost:8780:8780", false},
    };
    for (const HostCase& c : cases) EXPECT_EQ(WebSecurity_HostAllowed(c.host, PORT), c.allowed) << c.host;
    // Port 80 is the one a Host without a port names.
    EXPECT_TRUE(WebSecurity_HostAllowed("localhost", 80));
    EXPECT_FALSE(WebSecurity_HostAllowed("localhost", PORT));
}

TEST(WebSecurity, OriginMustBeThePagesOwn) {
    const HostCase cases[] = {
        {"http://127.0.0.1:8780", true},     {"http://localhost:8780", true},   {"http://[::1]:8780", true},
        {"HTTP://127.0.0.1:8780", true},     {"https://127.0.0.1:8780", false}, {"http://127.0.0.1:8781", false},
        {"http://evil.example", false},      {"null", false},                   {"", false},
        {"http://127.0.0.1:8780/", false},   {"http://user@127.0.0.1:8780", false},
        {"http://127.0.0.1:8780@evil.example", false}, {"http://", false},      {"file://", false},
    };
    for (const HostCase& c : cases) EXPECT_EQ(WebSecurity_OriginAllowed(c.host, PORT), c.allowed) << c.host;
}

TEST(WebSecurity, CookieIsFoundByItsExactName) {
    EXPECT_EQ(WebSecurity_Cookie("corvane_session=abc", SESSION_COOKIE), "abc");
    EXPECT_EQ(WebSecurity_Cookie("a=1; corvane_session=abc; b=2", SESSION_COOKIE), "abc");
    EXPECT_EQ(WebSecurity_Cookie("xcorvane_session=abc", SESSION_COOKIE), std::nullopt);
    EXPECT_EQ(WebSecurity_Cookie("corvane_session_old=abc", SESSION_COOKIE), std::nullopt);
    EXPECT_EQ(WebSecurity_Cookie("", SESSION_COOKIE), std::nullopt);
    EXPECT_EQ(WebSecurity_Cookie("corvane_session=", SESSION_COOKIE), "");
}

TEST(WebSecurity, SecretsCompareWhole) {
    EXPECT_TRUE(WebSecurity_SameSecret("abcd", "abcd"));
    EXPECT_FALSE(WebSecurity_SameSecret("abcd", "abce"));
    EXPECT_FALSE(WebSecurity_SameSecret("abcd", "abc"));
    EXPECT_FALSE(WebSecurity_SameSecret("abc", "abcd"));
    // An empty secret (no cookie value) never matches, not even an empty one.
    EXPECT_FALSE(WebSecurity_SameSecret("", ""));
    const std::string a = WebSecurity_NewSecret(), b = WebSecurity_NewSecret();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
}

TEST(WebPaths, TargetsDecodeOnce) {
    const auto target = WebPath_ParseTarget("/api/list?path=%2Fa%2F%252e%252e&job=x+y&path=/second&flag");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->path, "/api/list");
    // Decoded once: "%2e%2e" stays a name, it is not turned into "..".
    EXPECT_EQ(target->query.at("path"), "/a/%2e%2e");
    EXPECT_EQ(target->query.at("job"), "x+y");
    EXPECT_EQ(target->query.at("flag"), "");
    for (const char* bad : {"/%", "/%2", "/%zz", "/x?path=%g0", "/x?%=1"})
        EXPECT_FALSE(WebPath_ParseTarget(bad)) << bad;
}

TEST(WebPaths, OnlyAbsolutePathsOfNamesReachThePhone) {
    const HostCase cases[] = {
        {"/a", true},          {"/a/mobile/picture", true}, {"/c/a b.jpg", true},   {"/c/%2e%2e", true},
        {"/c/..x", true},      {"/c/x..", true},            {"/", false},           {"", false},
        {"a/b", false},        {"/a/../c", false},          {"/a/..", false},       {"/..", false},
        {"/a/./b", false},     {"/a//b", false},            {"/a/", false},         {"/a\\..\\c", false},
        {"/a/b\x01", false},   {"/a/\x7f", false},          {"/a/\n", false},
    };
    for (const HostCase& c : cases) EXPECT_EQ(WebPath_PhonePathAllowed(c.host), c.allowed) << c.host;
    EXPECT_FALSE(WebPath_PhonePathAllowed(std::string("/a/b\0c", 6)));
}

// Reads the entries of a stored zip back by its central directory.
struct ZipEntry {
    std::string name;
    uint32_t crc, size, offset;
};

uint32_t Get32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(i)));
    return value;
}
uint16_t Get16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(at)) | static_cast<uint8_t>(bytes.at(at + 1)) << 8);
}

std::vector<ZipEntry> CentralDirectory(const std::string& zip) {
    const size_t end = zip.size() - 22;
    EXPECT_EQ(Get32(zip, end), 0x06054b50u);
    std::vector<ZipEntry> entries;
    size_t at = Get32(zip, end + 16);
    for (uint16_t i = 0; i < Get16(zip, end + 10); ++i) {
        EXPECT_EQ(Get32(zip, at), 0x02014b50u);
        const uint16_t nameLength = Get16(zip, at + 28);
        entries.push_back({zip.substr(at + 46, nameLength), Get32(zip, at + 16), Get32(zip, at + 24), Get32(zip, at + 42)});
        at += 46 + nameLength;
    }
    return entries;
}

TEST(ZipWriter, StoresEveryFileAndFolderWithItsCrc) {
    EXPECT_EQ(Zip_Crc32(""), 0u);
    EXPECT_EQ(Zip_Crc32("123456789"), 0xCBF43926u);  // the CRC-32 check value
    const fs::path folder = fs::temp_directory_path() / ("corvane-zip-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(folder);
    fs::create_directories(folder / "sub" / "empty");
    const std::pair<const char*, std::string> files[] = {{"a.txt", "alpha"}, {"sub/b.bin", std::string("\0\1\2", 3)}, {"sub/c", ""}};
    for (const auto& [name, bytes] : files) std::ofstream(folder / name, std::ios::binary) << bytes;
    const std::string zip = Zip_Folder(folder);
    fs::remove_all(folder);
    const auto entries = CentralDirectory(zip);
    ASSERT_EQ(entries.size(), 5u);
    const char* names[] = {"a.txt", "sub/", "sub/b.bin", "sub/c", "sub/empty/"};
    std::vector<std::string> found;
    for (const auto& entry : entries) found.push_back(entry.name);
    for (const char* name : names) EXPECT_NE(std::find(found.begin(), found.end(), name), found.end()) << name;
    for (const auto& file : files) {
        // Named copies, not a structured binding: clang 14 cannot capture one in a lambda.
        const char* const name = file.first;
        const std::string& bytes = file.second;
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const ZipEntry& e) { return e.name == name; });
        ASSERT_NE(entry, entries.end());
        EXPECT_EQ(entry->size, bytes.size());
        EXPECT_EQ(entry->crc, Zip_Crc32(bytes));
        // The local header at the offset names the same file, and its bytes follow it.
        EXPECT_EQ(Get32(zip, entry->offset), 0x04034b50u);
        EXPECT_EQ(zip.substr(entry->offset + 30, entry->name.size()), name);
        EXPECT_EQ(zip.substr(entry->offset + 30 + entry->name.size(), bytes.size()), bytes);
    }
}

}  // namespace
