// A test's verdict on what the strict virtual PC or phone recorded as off the
// protocol: nothing, or the first few deviations named.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline void ExpectNoViolations(const std::vector<std::string>& violations, const char* what) {
    std::string listed;
    for (size_t i = 0; i < violations.size() && i < 5; ++i) listed += "\n  " + violations[i];
    EXPECT_TRUE(violations.empty()) << violations.size() << " " << what << ":" << listed;
}
