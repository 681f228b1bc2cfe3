// Phone names as local names (transfers/local_names.h) and in a backup's
// manifest: every name a phone can hold comes back as itself, and on a
// Windows disk none is saved under a name the disk cannot hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup/phone_manifest.h"
#include "transfers/local_names.h"
#include "tool_runner.h"

namespace {

const LocalNameRules WINDOWS = LocalNameRules::Windows;

// Names a phone may hold that break disks, formats or shells.
const std::vector<std::string> HOSTILE = {
    "plain.txt", "CON", "con", "nul.txt", "Com1.mid", "LPT9", "aux.tar.gz", "COM0", "CONSOLE",
    "trailing.", "trailing ", "dots..", "..", ".", " . ", "co:lon", "back\\slash", "st*ar", "qu?est",
    "<angle>|pipe", "q\"uote", "100%", "%41", "new\nline", "tab\there", "\xff\xfe not utf-8",
    "caf\xc3\xa9", std::string(255, 'L'), "-lead",
};

bool WindowsCanHold(const std::string& name) {
    if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
    for (unsigned char c : name)
        if (c < 0x20 || std::string("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string::npos) return false;
    std::string base = name.substr(0, name.find('.'));
    for (auto& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* device : {"CON", "PRN", "AUX", "NUL"})
        if (base == device) return false;
    return !(base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '1' &&
             base[3] <= '9');
}

TEST(LocalNames, EveryHostileNameComesBackAsItselfAndWindowsCanHoldItsLocalForm) {
    for (const auto& name : HOSTILE) {
        const std::string local = LocalName_FromPhone(name, WINDOWS);
        EXPECT_TRUE(WindowsCanHold(local)) << name << " -> " << local;
        // "." and ".." are saved, but no local name ever leads out of a folder
        // on the phone: theirs come back as the local names they are.
        const bool dots = name == "." || name == "..";
        EXPECT_EQ(LocalName_ToPhone(local, WINDOWS), dots ? local : name) << local;
        // Elsewhere a name is kept as it is.
        EXPECT_EQ(LocalName_FromPhone(name, LocalNameRules::Posix), name);
    }
}

TEST(LocalNames, TwoPhoneNamesNeverShareALocalName) {
    for (size_t i = 0; i < HOSTILE.size(); ++i)
        for (size_t k = i + 1; k < HOSTILE.size(); ++k)
            EXPECT_NE(LocalName_FromPhone(HOSTILE[i], WINDOWS), LocalName_FromPhone(HOSTILE[k], WINDOWS))
                << HOSTILE[i] << " and " << HOSTILE[k];
}

TEST(LocalNames, EncodedFormsAreReadable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"CON", "CO%4E"}, {"nul.txt", "nu%6C.txt"}, {"trailing.", "trailing%2E"},
        {"a:b", "a%3Ab"}, {"100%", "100%25"}, {"plain.txt", "plain.txt"}};
    for (const auto& [phone, local] : cases) EXPECT_EQ(LocalName_FromPhone(phone, WINDOWS), local);
}

// A local name that spells what no phone name holds comes back as it is:
// never a path of folders, a name cut at a NUL, or a way out of the folder.
TEST(LocalNames, LocalNamesNeverDecodeIntoPathsOrCutNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a%2Fb", "a%2Fb"}, {"a%2fb", "a%2fb"}, {"%2E%2E", "%2E%2E"}, {"%2E", "%2E"}, {"..%2F..%2Fx", "..%2F..%2Fx"},
        {"a%00b", "a%00b"}, {"%2E%2E%2Ex", "...x"}, {"co%3Alon%2F", "co:lon%2F"}, {"%", "%"}, {"%4", "%4"}};
    for (const auto& [local, phone] : cases) EXPECT_EQ(LocalName_ToPhone(local, WINDOWS), phone) << local;
}

// A backup's manifest holds names JSON strings cannot (not UTF-8) and gives
// them back byte for byte.
TEST(LocalNames, ManifestKeepsNamesThatAreNotUtf8) {
    ToolRunner scratch;
    const auto folder = scratch.local("backup");
    std::filesystem::create_directories(folder);
    PhoneManifest manifest;
    manifest.complete = true;
    for (const auto& name : HOSTILE) {
        if (name == "." || name == "..") continue;
        const std::string path = "/c/" + name;
        manifest.entries[path] = {path, false, 3, 0, std::string(64, 'a')};
    }
    PhoneManifest_Save(folder, manifest, "backup");
    const PhoneManifest loaded = PhoneManifest_Load(folder, "backup");
    ASSERT_EQ(loaded.entries.size(), manifest.entries.size());
    for (const auto& [path, entry] : manifest.entries) EXPECT_EQ(loaded.entries.count(path), 1u) << path;
}

}  // namespace
