// The generated udev rule gives the seat's user the processors' nodes, and only theirs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <tuple>

namespace {

std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

TEST(UdevRuleTest, TagsExactlyTheAcceptedDevices) {
    const std::string file = VELMORA_UDEV_RULES_FILE;
    // Rules numbered 73 and above come after the seat rules have applied the uaccess tags.
    const auto slash = file.find_last_of('/');
    EXPECT_LT(std::stoi(file.substr(slash + 1)), 73);

    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    const std::regex rule(
        R"re(SUBSYSTEM=="hidraw", ATTRS\{idVendor\}=="([0-9a-f]{4})", ATTRS\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess")re");
    std::set<std::tuple<std::string, std::string>> tagged;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, rule)) << line;
        tagged.emplace(match[1], match[2]);
    }
    const std::set<std::tuple<std::string, std::string>> expected = {
        {Hex4(VELMORA_TEST_VENDOR_ID_1), "0008"},
        {Hex4(VELMORA_TEST_VENDOR_ID_1), "0009"},
        {Hex4(VELMORA_TEST_VENDOR_ID_2), "5020"},
    };
    EXPECT_EQ(tagged, expected);
}

}  // namespace
