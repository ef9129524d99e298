/*
 * Table-driven checks of parseOptions: each OptionCase gives a command line and the port, the
 * portError flag and the three flags that the parsed Options must carry, and the single test
 * compares all five fields. The cases establish several rules. Without a -p value the port stays
 * 49152. -b, -f and -d each set one flag, however often they repeat. An out-of-range port still
 * sets portError, while port keeps the number that was read.
 */
#include "server/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The fields after `arguments` appear in the order that the Values table spells them: expected
// port, portError, then the debug, logging and saveBitmap flags.
struct OptionCase {
    const char* name;
    std::vector<const char*> arguments;
    int32_t port;
    bool portError;
    bool debug;
    bool logging;
    bool saveBitmap;
};

// This lets gtest print just the case name in failure messages, not a raw byte dump of the struct.
void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }

class ParseOptionsTest : public testing::TestWithParam<OptionCase> {};

TEST_P(ParseOptionsTest, GivesPortFlagsAndError) {
    const OptionCase& c = GetParam();
    const Options options = parseOptions(c.arguments);
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.portError, c.portError);
    EXPECT_EQ(options.debug, c.debug);
    EXPECT_EQ(options.logging, c.logging);
    EXPECT_EQ(options.saveBitmap, c.saveBitmap);
}

// The name generator uses each case's `name` as the test suffix, so names must stay unique and be
// valid identifiers. In ErrorStaysOnceSet the error persists after a later valid -p, while the
// port takes 5000. In PValueIsConsumedNotParsedAsOption, "-d" is taken as the port value, so debug
// stays false.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseOptionsTest,
    testing::Values(
        OptionCase{"NoArguments", {}, 49152, false, false, false, false},
        OptionCase{"PortAndDebug", {"-p", "5000", "-d"}, 5000, false, true, false, false},
        OptionCase{"AllFlagsRepeated", {"-b", "-f", "-d", "-b"}, 49152, false, true, true, true},
        OptionCase{"PortNotANumber", {"-p", "abc"}, 0, true, false, false, false},
        OptionCase{"PortZero", {"-p", "0"}, 0, true, false, false, false},
        OptionCase{"ErrorStaysOnceSet", {"-p", "0", "-p", "5000"}, 5000, true, false, false, false},
        OptionCase{"TrailingPIsIgnored", {"-d", "-p"}, 49152, false, true, false, false},
        OptionCase{"UnknownAndLongOptionsIgnored",
                   {"-x", "-dd", "word", "-", "d"},
                   49152,
                   false,
                   false,
                   false,
                   false},
        OptionCase{"LeadingBlanksSignAndTrailingText",
                   {"-p", "  +6000xyz"},
                   6000,
                   false,
                   false,
                   false,
                   false},
        OptionCase{"PortAbove16Bits", {"-p", "70000"}, 70000, true, false, false, false},
        OptionCase{"NegativePort", {"-p", "-5"}, -5, true, false, false, false},
        OptionCase{"HighestPort", {"-p", "65535"}, 65535, false, false, false, false},
        OptionCase{"PortBeyondInt", {"-p", "99999999999"}, 0, true, false, false, false},
        OptionCase{
            "PValueIsConsumedNotParsedAsOption", {"-p", "-d"}, 0, true, false, false, false}),
    [](const testing::TestParamInfo<OptionCase>& param) { return param.param.name; });

}  // namespace
