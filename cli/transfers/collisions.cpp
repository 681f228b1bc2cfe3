#include "transfers/collisions.h"

#include <map>

#include <fmt/core.h>

#include "exit_status.h"
#include "transfers/local_names.h"

namespace {

// Where an item lands, as the destination's file system tells names apart: a
// Windows disk does not tell "A.TXT" from "a.txt".
std::string Place(const std::string& to, bool local) {
    if (!local || LocalName_Rules() != LocalNameRules::Windows) return to;
    std::string folded = to;
    for (auto& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

}  // namespace

void Plan_RefuseCollisions(const TransferPlan& plan, const char* operation) {
    const bool local = std::string(operation) == "get";
    std::map<std::string, const CopyItem*> seen;  // by destination
    for (const CopyItem& item : plan.items) {
        const auto [there, added] = seen.emplace(Place(item.to, local), &item);
        // A folder named twice (made once, filled from two sources) is no collision;
        // a file meeting anything is.
        if (added || (item.folder && there->second->folder)) continue;
        throw ToolError(ExitStatus::PhoneFailed,
                        fmt::format("{}: refused: {} and {} would both be copied to {}; nothing copied", operation,
                                    there->second->from, item.from, item.to));
    }
}
