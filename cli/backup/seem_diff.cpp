/*
 * Compares two sides, each a backup folder or the phone, record by record, and prints each record
 * that differs, sorted by seem and then record. DiffSide loads a folder's manifest when it is
 * built. For the phone it connects on its first read. The record keys come from the folders'
 * manifests, so with the phone as one side only records the folder saved are compared. For each
 * key, PrintRecord prints the size line. PrintRuns then prints the changed byte runs, and
 * PrintFields prints the named fields that changed.
 */
#include "backup/seem_diff.h"

#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include <fmt/core.h>

#include "backup/local_files.h"
#include "backup/seem_manifest.h"
#include "backup/seem_records.h"
#include "exit_status.h"
#include "seem_maps/field_codec.h"
#include "seem_maps/map_lookup.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* DIFF = "seem diff";

using Bytes = std::optional<std::vector<uint8_t>>;

// One side of the comparison: the records it names and their bytes.
class DiffSide {
public:
    // Any text other than the phone word is taken as a folder path; for a folder, its checks all
    // run here, before anything can call `connect`.
    DiffSide(const std::string& text, const std::function<const CorvaneLibrary&()>& connect)
        : isPhone_(text == SEEM_DIFF_PHONE), folder_(text), connect_(connect) {
        // The phone side keeps an empty manifest, so it adds no keys to the comparison.
        if (isPhone_) return;
        Local_RequireFolder(folder_, DIFF);
        // A folder without a manifest is refused here as an input error, instead of being compared
        // as an empty backup.
        if (!fs::exists(SeemManifest_Path(folder_)))
            throw InputError(fmt::format("{}: {} holds no seem backup (no manifest.json)", DIFF, text));
        manifest_ = SeemManifest_Load(folder_, DIFF);
    }
    bool isPhone() const { return isPhone_; }
    const SeemManifest& manifest() const { return manifest_; }

    // The key packs the seem in its high 16 bits and the record in its low 16: 0x00320001 is seem
    // 0x0032, record 0x0001.
    Bytes bytes(uint32_t key) {
        const auto seem = static_cast<uint16_t>(key >> 16), record = static_cast<uint16_t>(key);
        if (isPhone_) {
            // Connects on the first phone read only, and keeps the library for later reads.
            if (library_ == nullptr) library_ = &connect_();
            const SeemRecordRead read = SeemRecord_Read(*library_, seem, record);
            if (read.outcome == SeemReadOutcome::LinkFailed)
                throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: the phone stopped answering at {}", DIFF,
                                                                     SeemRecord_Name(seem, record)));
            // A record the phone refuses counts as not there, and is reported as only on the other
            // side.
            if (read.outcome == SeemReadOutcome::Refused) return std::nullopt;
            return read.bytes;
        }
        const auto entry = manifest_.records.find(key);
        // A key only the other side's manifest has is missing here.
        if (entry == manifest_.records.end()) return std::nullopt;
        std::string why;
        auto saved = SeemManifest_ReadVerified(folder_, entry->second, why);
        // A saved file that is unreadable or fails its size or SHA-256 check stops the whole diff
        // instead of being reported as a difference.
        if (!saved)
            throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: {}: {}", DIFF,
                                                                 (folder_ / SeemManifest_FileName(seem, record)).string(), why));
        return saved;
    }

private:
    bool isPhone_;
    fs::path folder_;
    SeemManifest manifest_;
    // A reference, so the function passed in must outlive the side, as it does within
    // SeemDiff_Run.
    const std::function<const CorvaneLibrary&()>& connect_;
    const CorvaneLibrary* library_ = nullptr;
};

// Offsets past the end of a side show as "--". With sizes 21 and 23, offsets 21 and 22 print "--
// --" for the shorter side.
std::string ByteText(const std::vector<uint8_t>& bytes, size_t at) {
    return at < bytes.size() ? fmt::format("{:02x}", bytes[at]) : "--";
}

// The runs of offsets at which the two differ, each as one line.
// GCC 12's i686 compiler reports -Wrestrict in the inlined std::string code of
// `" " + std::string(...)`: a false report (GCC bugs 105329 and 105651, an
// overlap at impossible offsets), silenced for this function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
void PrintRuns(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t end = std::max(a.size(), b.size());
    // An offset counts as changed when either side ends before it, so every byte a longer record
    // adds falls in a run.
    auto differs = [&](size_t i) { return i >= a.size() || i >= b.size() || a[i] != b[i]; };
    // Each outer pass either skips one equal byte or takes a whole run of changed ones. For
    // example, changed offsets 4 and 5 give one line, "offset 4: 00 10 -> 01 11".
    for (size_t i = 0; i < end;) {
        if (!differs(i)) {
            ++i;
            continue;
        }
        std::string old, now;
        const size_t start = i;
        for (; i < end && differs(i); ++i) {
            old += (old.empty() ? "" : " ") + ByteText(a, i);
            now += (now.empty() ? "" : " ") + ByteText(b, i);
        }
        fmt::print("  offset {}: {} -> {}\n", start, old, now);
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The named fields whose values differ, when a map describes the record (one
// map only: with more, no field is named).
void PrintFields(const std::vector<SeemMap>& maps, uint32_t key, const std::vector<uint8_t>& a,
                 const std::vector<uint8_t>& b) {
    std::vector<const SeemField*> fields;
    try {
        // Any InputError from the lookup, such as no single map for the record, means no fields
        // are printed.
        fields = SeemMaps_RecordFields(maps, static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key));
    } catch (const InputError&) {
        return;
    }
    for (const SeemField* field : fields) {
        const FieldValue before = SeemField_Decode(*field, a), after = SeemField_Decode(*field, b);
        // Only the decoded text is compared, so a field whose value reads the same is skipped even
        // if its problem note changed.
        if (before.text == after.text) continue;
        // Adds the decoder's problem in brackets, as in "273 (outside 0 to 31)".
        auto shown = [](const FieldValue& v) { return v.problem.empty() ? v.text : v.text + " (" + v.problem + ")"; };
        fmt::print("  field {}: {} -> {}\n", field->name, shown(before), shown(after));
    }
}

// Returns true when the record was reported as differing, so that the caller can count it.
bool PrintRecord(const std::vector<SeemMap>& maps, uint32_t key, const Bytes& a, const Bytes& b) {
    const std::string name = SeemRecord_Name(static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key));
    // Missing on both sides: nothing to report.
    if (!a && !b) return false;
    if (!a || !b) {
        fmt::print("{}: only in {} ({} bytes)\n", name, a ? "A" : "B", (a ? *a : *b).size());
        return true;
    }
    const SeemDifference difference = SeemRecord_Compare(*a, *b);
    if (!difference.differs) return false;
    // The size note appears only when the lengths differ, as in ", size 21 -> 23".
    const std::string sizes = a->size() == b->size() ? "" : fmt::format(", size {} -> {}", a->size(), b->size());
    fmt::print("{}: {} bytes differ{}\n", name, difference.count, sizes);
    PrintRuns(*a, *b);
    PrintFields(maps, key, *a, *b);
    return true;
}

}  // namespace

unsigned SeemDiff_Run(const std::function<const CorvaneLibrary&()>& connect, const std::string& sideA,
                      const std::string& sideB, const std::vector<SeemMap>& maps) {
    DiffSide a(sideA, connect), b(sideB, connect);
    // Checked after both sides are built, so folder errors come first. Neither phone side connects
    // before this point.
    if (a.isPhone() && b.isPhone()) throw InputError(fmt::format("{}: at most one side can be the phone", DIFF));
    // Used as a sorted set of keys, so the records print in seem, then record, order, with keys
    // both manifests share visited once.
    std::map<uint32_t, bool> keys;
    for (const auto* side : {&a, &b})
        for (const auto& [key, entry] : side->manifest().records) keys[key] = true;
    unsigned differing = 0;
    // Each key is read from both sides, so a phone side makes one phone read per record the folder
    // holds.
    for (const auto& [key, unused] : keys) differing += PrintRecord(maps, key, a.bytes(key), b.bytes(key)) ? 1 : 0;
    if (differing == 0) fmt::print("no differences\n");
    else fmt::print("{} record{} differ{}\n", differing, differing == 1 ? "" : "s", differing == 1 ? "s" : "");
    return differing;
}
