/*
 * Pulls the mount's own -o options out of the list given to FUSE. A table maps each timeout prefix
 * to a MountSettings field, and log= is handled on its own. Every other option keeps its order and
 * stays for FUSE. The first bad value stops the scan with an error.
 */
#include "mount/mount_options.h"

#include <cstdlib>

namespace {

// One day in seconds (86400), the largest timeout accepted.
constexpr double LONGEST_TIMEOUT = 24 * 60 * 60;

struct TimeoutOption {
    const char* name;
    double MountSettings::*field;
};
constexpr TimeoutOption TIMEOUTS[] = {
    {"entry_timeout=", &MountSettings::entrySeconds},
    {"attr_timeout=", &MountSettings::attributeSeconds},
    {"listing_timeout=", &MountSettings::listingSeconds},
};
constexpr const char* LOG = "log=";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::optional<double> Seconds(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must parse. "2.5" gives 2.5, while "" or "5s" fail. The negated range test
    // also rejects NaN and infinity.
    if (text.empty() || *end != '\0' || !(value >= 0 && value <= LONGEST_TIMEOUT)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<OwnOptions> MountOptions_Take(std::vector<std::string>* fuseOptions, std::string* error) {
    OwnOptions own;
    std::vector<std::string> rest;
    for (const auto& option : *fuseOptions) {
        bool taken = false;
        for (const auto& timeout : TIMEOUTS) {
            if (!StartsWith(option, timeout.name)) continue;
            const auto seconds = Seconds(option.substr(std::string(timeout.name).size()));
            if (!seconds) {
                *error = option + ": not a number of seconds from 0 to 86400";
                return std::nullopt;
            }
            // The value is written through the member pointer, so a repeated option overrides the
            // earlier one.
            own.settings.*timeout.field = *seconds;
            taken = true;
        }
        if (StartsWith(option, LOG)) {
            own.logFile = option.substr(std::string(LOG).size());
            if (own.logFile.empty()) {
                *error = "log=: the log file's name is missing";
                return std::nullopt;
            }
            taken = true;
        }
        if (!taken) rest.push_back(option);
    }
    *fuseOptions = std::move(rest);
    return own;
}
