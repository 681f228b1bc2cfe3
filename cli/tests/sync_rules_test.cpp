// The rules a sync decides each path by, one row a case: what each side
// holds, what the last sync's record says, what content comparison found.
#include <gtest/gtest.h>

#include "sync/sync_rules.h"

namespace {

constexpr SyncSide ABSENT{SyncKind::Absent, 0};
constexpr SyncSide FILE_10{SyncKind::File, 10};
constexpr SyncSide FILE_20{SyncKind::File, 20};
constexpr SyncSide FOLDER{SyncKind::Folder, 0};
constexpr SyncSide LINK{SyncKind::Other, 0};

struct RuleCase {
    const char* name;
    SyncFacts facts;
    SyncRules rules;
    SyncAction action;
    const char* reason;
};

SyncFacts Facts(SyncSide source, SyncSide destination, bool vouches = false, SyncContent content = SyncContent::Unknown,
                bool excluded = false) {
    SyncFacts facts;
    facts.source = source;
    facts.destination = destination;
    facts.recordVouches = vouches;
    facts.content = content;
    facts.excluded = excluded;
    return facts;
}

constexpr SyncRules PLAIN{false, false};
constexpr SyncRules CHECKSUM{true, false};
constexpr SyncRules DELETE{false, true};

const RuleCase RULE_CASES[] = {
    {"missing", Facts(FILE_10, ABSENT), PLAIN, SyncAction::Copy, "missing"},
    {"missing_folder", Facts(FOLDER, ABSENT), PLAIN, SyncAction::MakeFolder, "missing"},
    {"folder_there", Facts(FOLDER, FOLDER), PLAIN, SyncAction::Skip, "there"},
    {"differs_by_size", Facts(FILE_10, FILE_20), PLAIN, SyncAction::Copy, "size differs"},
    // A record never hides a change of size.
    {"differs_by_size_though_recorded", Facts(FILE_20, FILE_10, true), PLAIN, SyncAction::Copy, "size differs"},
    {"same_size_unrecorded_is_compared", Facts(FILE_10, FILE_10), PLAIN, SyncAction::CompareContent, "same size"},
    {"same_size_recorded", Facts(FILE_10, FILE_10, true), PLAIN, SyncAction::Skip, "as last synced"},
    {"checksum_compares_recorded", Facts(FILE_10, FILE_10, true), CHECKSUM, SyncAction::CompareContent, "same size"},
    {"differs_by_content", Facts(FILE_10, FILE_10, false, SyncContent::Differs), PLAIN, SyncAction::Copy,
     "content differs"},
    {"differs_by_content_under_checksum", Facts(FILE_10, FILE_10, true, SyncContent::Differs), CHECKSUM,
     SyncAction::Copy, "content differs"},
    {"same_content", Facts(FILE_10, FILE_10, false, SyncContent::Same), PLAIN, SyncAction::Skip, "same content"},
    {"deleted_at_source_kept", Facts(ABSENT, FILE_10), PLAIN, SyncAction::Keep, "only at the destination"},
    {"deleted_at_source_deleted", Facts(ABSENT, FILE_10), DELETE, SyncAction::Delete, "deleted at the source"},
    {"folder_deleted_at_source", Facts(ABSENT, FOLDER), DELETE, SyncAction::Delete, "deleted at the source"},
    {"excluded_missing", Facts(FILE_10, ABSENT, false, SyncContent::Unknown, true), PLAIN, SyncAction::Skip,
     "excluded"},
    // --delete never reaches what is excluded.
    {"excluded_not_deleted", Facts(ABSENT, FILE_10, false, SyncContent::Unknown, true), DELETE, SyncAction::Skip,
     "excluded"},
    {"file_over_folder", Facts(FILE_10, FOLDER), PLAIN, SyncAction::Conflict, "a folder where the source has a file"},
    {"folder_over_file", Facts(FOLDER, FILE_10), PLAIN, SyncAction::Conflict, "a file where the source has a folder"},
    {"file_over_link", Facts(FILE_10, LINK), PLAIN, SyncAction::Conflict,
     "a link or device where the source has a file"},
    {"folder_over_link", Facts(FOLDER, LINK), DELETE, SyncAction::Conflict,
     "a link or device where the source has a folder"},
    {"link_at_source", Facts(LINK, ABSENT), PLAIN, SyncAction::Skip, "not a regular file"},
    {"link_at_source_over_file", Facts(LINK, FILE_10), DELETE, SyncAction::Skip, "not a regular file"},
};

class SyncRulesTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SyncRulesTest, DecidesAsTheRulesSay) {
    const RuleCase& rule = GetParam();
    const SyncDecision decision = Sync_Decide(rule.facts, rule.rules);
    EXPECT_EQ(decision.action, rule.action);
    EXPECT_STREQ(decision.reason, rule.reason);
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncRulesTest, ::testing::ValuesIn(RULE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct ExcludeCase {
    const char* pattern;
    const char* path;
    bool excluded;
};

const ExcludeCase EXCLUDE_CASES[] = {
    {"*.tmp", "a.tmp", true},
    {"*.tmp", "music/a.tmp", true},       // a name anywhere
    {"*.tmp", "a.tmp.mp3", false},
    {"cache", "cache/x/y.bin", true},     // a folder with all it holds
    {"cache", "caches/y.bin", false},
    {"?.txt", "a.txt", true},
    {"?.txt", "ab.txt", false},
    {"music/*.mp3", "music/a.mp3", true},  // a path from the top
    {"music/*.mp3", "other/music/a.mp3", false},
    {"/music", "music/a.mp3", true},
    {"/music", "other/music/a.mp3", false},
    {"*", "anything/at/all", true},
    {"a*b", "a/b", false},                 // '*' stays within a name
};

class SyncExcludeTest : public ::testing::TestWithParam<ExcludeCase> {};

TEST_P(SyncExcludeTest, MatchesNamesAndPaths) {
    const ExcludeCase& exclude = GetParam();
    EXPECT_EQ(Sync_Excluded({exclude.pattern}, exclude.path), exclude.excluded)
        << exclude.pattern << " on " << exclude.path;
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncExcludeTest, ::testing::ValuesIn(EXCLUDE_CASES));

TEST(SyncExclude, NoPatternExcludesNothingAndAnyPatternMayMatch) {
    EXPECT_FALSE(Sync_Excluded({}, "a.tmp"));
    EXPECT_TRUE(Sync_Excluded({"*.mp3", "*.tmp"}, "a.tmp"));
}

}  // namespace
