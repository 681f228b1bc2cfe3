// The seems and records a seem backup, restore or diff covers, as the user
// names them (hex, as in SSSS_RRRR file names):
//   SSSS             a whole seem: its records from 0001 until the phone refuses one
//   SSSS-TTTT        the whole seems from SSSS to TTTT
//   SSSS_RRRR        one record
//   SSSS_RRRR-QQQQ   records RRRR to QQQQ of seem SSSS (also SSSS_RRRR-SSSS_QQQQ)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Records of a scanned seem are numbered from here.
constexpr uint16_t FIRST_RECORD = 0x0001;

struct SeemRange {
    uint16_t firstSeem = 0;
    uint16_t lastSeem = 0;
    bool wholeSeems = true;  // records found by reading; else firstRecord..lastRecord of firstSeem
    uint16_t firstRecord = 0;
    uint16_t lastRecord = 0;

    bool covers(uint16_t seem, uint16_t record) const;
};

// Throws InputError naming `operation` for text that is no range.
SeemRange SeemRange_Parse(const std::string& text, const std::string& operation);
std::vector<SeemRange> SeemRange_ParseAll(const std::vector<std::string>& texts, const std::string& operation);
// Every seem, 0000 to ffff.
SeemRange SeemRange_Everything();
// The range as the user would write it.
std::string SeemRange_Text(const SeemRange& range);

// A set of seems kept as sorted, disjoint runs: which seems a backup has read
// to the end.
class SeemSet {
public:
    struct Run {
        uint16_t first, last;
    };
    bool contains(uint16_t seem) const;
    void add(uint16_t seem);
    const std::vector<Run>& runs() const { return runs_; }
    // Runs written as "0032" or "0000-0031"; throws std::invalid_argument.
    static SeemSet FromTexts(const std::vector<std::string>& texts);
    std::vector<std::string> texts() const;

private:
    std::vector<Run> runs_;
};

// "0032_0001"
std::string SeemRecord_Name(uint16_t seem, uint16_t record);
