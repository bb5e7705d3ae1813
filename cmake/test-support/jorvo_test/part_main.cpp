// The main function of a test program that holds several test programs of
// one component (jorvo_join_tests in cmake/JorvoHelpers.cmake). Each CTest
// test of such a program names its part, the sources its cases are defined
// in, with --jorvo_part=SOURCE[,SOURCE...] (paths as the cases' __FILE__
// reads them, relative to the clone); the program then runs only those cases,
// within whatever --gtest_filter or GTEST_FILTER selects. A part that selects
// no case ends the program with status 1, so that a part never passes empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view PartFlag = "--jorvo_part=";

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) {
            pieces.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

// GoogleTest's glob: '*' any run of characters, '?' any one character.
bool glob_matches(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) {
        return name.empty();
    }
    if (pattern[0] == '*') {
        for (std::size_t skip = 0; skip <= name.size(); ++skip) {
            if (glob_matches(pattern.substr(1), name.substr(skip))) {
                return true;
            }
        }
        return false;
    }
    return !name.empty() && (pattern[0] == '?' || pattern[0] == name[0]) &&
           glob_matches(pattern.substr(1), name.substr(1));
}

bool any_matches(const std::vector<std::string>& patterns, const std::string& name) {
    for (const std::string& pattern : patterns) {
        if (glob_matches(pattern, name)) {
            return true;
        }
    }
    return false;
}

// Whether a filter ("POSITIVE[-NEGATIVE]", each a ':' list of globs; an empty
// positive side means every case) selects the case.
bool filter_selects(const std::string& filter, const std::string& name) {
    const std::size_t dash = filter.find('-');
    const std::string positive = filter.substr(0, dash);
    const std::string negative = dash == std::string::npos ? std::string{} : filter.substr(dash + 1);
    const std::vector<std::string> positives = split(positive, ':');
    return (positives.empty() || any_matches(positives, name)) && !any_matches(split(negative, ':'), name);
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::set<std::string> sources;
    bool part_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.substr(0, PartFlag.size()) == PartFlag) {
            part_given = true;
            for (std::string& source : split(argument.substr(PartFlag.size()), ',')) {
                sources.insert(std::move(source));
            }
        }
    }
    if (!part_given) {
        return RUN_ALL_TESTS();
    }
    const std::string filter = GTEST_FLAG_GET(filter);
    std::string selected;
    int count = 0;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& info = *suite.GetTestInfo(t);
            const std::string name = std::string{suite.name()} + "." + info.name();
            if (sources.count(info.file()) != 0 && filter_selects(filter, name)) {
                selected += (count++ == 0 ? "" : ":") + name;
            }
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "no test case of this part's sources matches the filter \"%s\"\n", filter.c_str());
        return 1;
    }
    GTEST_FLAG_SET(filter, selected);
    return RUN_ALL_TESTS();
}
