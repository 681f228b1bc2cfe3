/*
 * Parses and prints seem ranges written in hex, and keeps sets of whole seems as sorted runs. A
 * range is one of these: a seem, a seem run, a record, or a run of records within one seem.
 * SeemRange_Text writes a range back in the same syntax the parser accepts. SeemSet keeps its runs
 * sorted, disjoint and never touching each other, because add merges neighbours. contains depends
 * on that order for its binary search.
 */
#include "backup/seem_ranges.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/core.h>

#include "exit_status.h"

namespace {

constexpr size_t MAX_DIGITS = 4;

// 1 to 4 hex digits and nothing else.
bool ParseHex16(const std::string& text, uint16_t& value) {
    // At most four digits, so the value never passes 0xFFFF and the cast below loses nothing.
    if (text.empty() || text.size() > MAX_DIGITS) return false;
    uint32_t number = 0;
    for (char c : text) {
        int digit;
        // Upper and lower case are both accepted; any other character, including a sign or "x",
        // fails.
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        number = number * 16 + static_cast<uint32_t>(digit);
    }
    value = static_cast<uint16_t>(number);
    return true;
}

// "SSSS" or "SSSS_RRRR".
struct Point {
    uint16_t seem = 0;
    bool hasRecord = false;
    uint16_t record = 0;
};

bool ParsePoint(const std::string& text, Point& point) {
    const auto underscore = text.find('_');
    // Without an underscore the text names a whole seem. With one, the text is split at the first
    // underscore, so a second underscore lands in the record part and fails as a non-hex digit.
    if (underscore == std::string::npos) return ParseHex16(text, point.seem);
    point.hasRecord = true;
    return ParseHex16(text.substr(0, underscore), point.seem) && ParseHex16(text.substr(underscore + 1), point.record);
}

bool ParseRange(const std::string& text, SeemRange& range) {
    const auto dash = text.find('-');
    Point first;
    // Text before the first dash; with no dash, the whole text.
    if (!ParsePoint(text.substr(0, dash), first)) return false;
    range.firstSeem = range.lastSeem = first.seem;
    range.wholeSeems = !first.hasRecord;
    range.firstRecord = range.lastRecord = first.record;
    if (dash == std::string::npos) return true;

    const std::string rest = text.substr(dash + 1);
    Point last;
    // "0032_0001-0005" is records 1 to 5 of seem 0x32. "0032_0001-0033_0005" is refused because
    // the seems differ.
    if (first.hasRecord) {
        // "SSSS_RRRR-QQQQ" or "SSSS_RRRR-SSSS_QQQQ": records of one seem.
        if (rest.find('_') == std::string::npos) {
            if (!ParseHex16(rest, last.record)) return false;
        } else if (!ParsePoint(rest, last) || last.seem != first.seem) {
            return false;
        }
        range.lastRecord = last.record;
        return range.lastRecord >= range.firstRecord;
    }
    // A seem run must end in a seem without a record: "0000-0031" parses, "0000-0031_0001" does
    // not. Reversed bounds fail below.
    if (!ParsePoint(rest, last) || last.hasRecord) return false;
    range.lastSeem = last.seem;
    return range.lastSeem >= range.firstSeem;
}

}  // namespace

// Outside the seem bounds nothing is covered. Inside them, a whole-seem range covers every record
// and a record range only its own records.
bool SeemRange::covers(uint16_t seem, uint16_t record) const {
    if (seem < firstSeem || seem > lastSeem) return false;
    return wholeSeems || (record >= firstRecord && record <= lastRecord);
}

SeemRange SeemRange_Parse(const std::string& text, const std::string& operation) {
    SeemRange range;
    if (!ParseRange(text, range))
        throw InputError(fmt::format("{}: '{}' is not a seem range (SSSS, SSSS-TTTT, SSSS_RRRR or SSSS_RRRR-QQQQ, "
                                     "in hex)",
                                     operation, text));
    return range;
}

std::vector<SeemRange> SeemRange_ParseAll(const std::vector<std::string>& texts, const std::string& operation) {
    std::vector<SeemRange> ranges;
    for (const auto& text : texts) ranges.push_back(SeemRange_Parse(text, operation));
    return ranges;
}

SeemRange SeemRange_Everything() {
    SeemRange range;
    range.firstSeem = 0;
    range.lastSeem = 0xFFFF;
    return range;
}

std::string SeemRange_Text(const SeemRange& range) {
    if (!range.wholeSeems) {
        const std::string first = SeemRecord_Name(range.firstSeem, range.firstRecord);
        // A single record prints as "0032_0001", a run as "0032_0001-0005", matching what
        // ParseRange reads.
        return range.firstRecord == range.lastRecord ? first : fmt::format("{}-{:04x}", first, range.lastRecord);
    }
    return range.firstSeem == range.lastSeem ? fmt::format("{:04x}", range.firstSeem)
                                             : fmt::format("{:04x}-{:04x}", range.firstSeem, range.lastSeem);
}

bool SeemSet::contains(uint16_t seem) const {
    // Finds the first run that starts after `seem`. The run before it is the last one starting at
    // or below `seem`, and holds it if it reaches that far.
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), seem,
                                        [](uint16_t s, const Run& run) { return s < run.first; });
    return after != runs_.begin() && std::prev(after)->last >= seem;
}

void SeemSet::add(uint16_t seem) {
    if (contains(seem)) return;
    auto at = std::upper_bound(runs_.begin(), runs_.end(), seem,
                               [](uint16_t s, const Run& run) { return s < run.first; });
    // The new one-seem run is placed in start order and then joined with its neighbours. With runs
    // 0-3 and 5-7, adding 4 gives 4-7 and then 0-7.
    at = runs_.insert(at, Run{seem, seem});
    // Join the neighbours it touches.
    if (at + 1 != runs_.end() && at->last + 1 == (at + 1)->first) {
        at->last = (at + 1)->last;
        runs_.erase(at + 1);
    }
    // The next run is merged first, and erasing after `at` leaves `at` valid for this step.
    if (at != runs_.begin() && (at - 1)->last + 1 == at->first) {
        (at - 1)->last = at->last;
        runs_.erase(at);
    }
}

SeemSet SeemSet::FromTexts(const std::vector<std::string>& texts) {
    SeemSet set;
    for (const auto& text : texts) {
        SeemRange range;
        // Record ranges are refused: the set holds whole seems only.
        if (!ParseRange(text, range) || !range.wholeSeems) throw std::invalid_argument("'" + text + "' is no seem run");
        // A 32-bit counter, so a run ending at 0xFFFF stops instead of wrapping round.
        for (uint32_t seem = range.firstSeem; seem <= range.lastSeem; ++seem) set.add(static_cast<uint16_t>(seem));
    }
    return set;
}

std::vector<std::string> SeemSet::texts() const {
    std::vector<std::string> texts;
    // One text per run, in ascending order.
    for (const Run& run : runs_) {
        SeemRange range;
        range.firstSeem = run.first;
        range.lastSeem = run.last;
        texts.push_back(SeemRange_Text(range));
    }
    return texts;
}

// Always four lower-case digits each, for example "0032_0001"; the parser reads either case.
std::string SeemRecord_Name(uint16_t seem, uint16_t record) { return fmt::format("{:04x}_{:04x}", seem, record); }
