// The binary interface as a host sees it: the order in which each export fetches its arguments,
// the result convention, a host written in C, and a host that has no screen to give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/c_host.h"
#include "support/fake_host.h"

namespace brushkit_test {
namespace {

template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& tested) {
    return tested.param.name;
}

TEST(Exports, HostWrittenInCGetsTheVersion) {
    int32_t version = 0;
    EXPECT_EQ(cHostGetDllVersion(brushkit().getDllVersion, &version), 5);
    EXPECT_EQ(version, 40);
}

struct FetchCase {
    const char* name;
    BK_Export Brushkit::*operation;
    // Arguments, in the order the host lists them; "var" marks a variable.
    std::vector<const char*> argumentKinds;
    std::vector<std::string> expectedCalls;
    bool returnsErrorCode;
};

// The screen id is 5 and every other integer a small in-range value, so a fetch of the id from
// the wrong position shows in the id passed to screenBuffer.
const FetchCase FETCH_CASES[] = {
    {"GetDllVersion", &Brushkit::getDllVersion, {"var"}, {"var"}, true},
    {"GetPaletteCode",
     &Brushkit::getPaletteCode,
     {"5", "1", "0", "var"},
     {"int(0)", "int(0)", "int(0)", "var", "screen(5)"},
     true},
    {"BufferClear", &Brushkit::bufferClear, {"5", "9"}, {"int(0)", "int(0)", "screen(5)"}, true},
    {"GetFiledata",
     &Brushkit::getFiledata,
     {"5", "var", "2", "1"},
     {"int(0)", "var", "int(0)", "int(0)", "screen(5)"},
     true},
    {"GetImage", &Brushkit::getImage, {"5", "var"}, {"int(0)", "var", "screen(5)"}, true},
    {"LoadFiledata",
     &Brushkit::loadFiledata,
     {"5", "var", "2", "1"},
     {"int(0)", "var", "int(0)", "int(0)", "screen(5)"},
     true},
    {"MakeSRLE",
     &Brushkit::makeSrle,
     {"5", "var", "var"},
     {"int(0)", "var", "var", "screen(5)"},
     false},
    {"LoadRunLengthData",
     &Brushkit::loadRunLengthData,
     {"5", "var", "3", "var"},
     {"int(0)", "var", "int(0)", "var", "screen(5)"},
     true},
    {"MakeGif",
     &Brushkit::makeGif,
     {"5", "var", "var"},
     {"int(0)", "var", "var", "screen(5)"},
     true},
};

class FetchOrder : public testing::TestWithParam<FetchCase> {};

// Every host operation sets the error code to the number of calls so far, so a result equal to
// the number of calls shows that the code was read after the last one.
TEST_P(FetchOrder, FetchesArgumentsInListOrderThenReadsTheErrorCode) {
    const FetchCase& c = GetParam();
    FakeScreen screen(2, 2);
    FakeHost host;
    host.addScreen(5, screen);
    host.errorCodeCountsCalls = true;
    std::vector<std::vector<uint8_t>> variables;
    std::vector<HostArg> args;
    for (const char* kind : c.argumentKinds) {
        if (std::string(kind) == "var") {
            variables.emplace_back(BK_GIF_CAPACITY(2, 2), 0);
            args.emplace_back(static_cast<void*>(variables.back().data()));
        } else {
            args.emplace_back(static_cast<int32_t>(std::stoi(kind)));
        }
    }
    const int32_t result = host.call(brushkit().*c.operation, args);
    EXPECT_EQ(host.calls(), c.expectedCalls);
    EXPECT_EQ(host.unusedArgs(), 0u);
    EXPECT_EQ(result, c.returnsErrorCode ? static_cast<int32_t>(c.expectedCalls.size()) : 0);
}

INSTANTIATE_TEST_SUITE_P(Exports, FetchOrder, testing::ValuesIn(FETCH_CASES), caseName<FetchCase>);

struct MissingScreenCase {
    const char* name;
    BK_Export Brushkit::*operation;
    std::vector<const char*> argumentKinds;
    bool returnsErrorCode;
};

const MissingScreenCase MISSING_SCREEN_CASES[] = {
    {"GetPaletteCode", &Brushkit::getPaletteCode, {"7", "0", "0", "var"}, true},
    {"BufferClear", &Brushkit::bufferClear, {"7", "1"}, true},
    {"GetFiledata", &Brushkit::getFiledata, {"7", "var", "4", "4"}, true},
    {"GetImage", &Brushkit::getImage, {"7", "var"}, true},
    {"LoadFiledata", &Brushkit::loadFiledata, {"7", "var", "4", "4"}, true},
    {"MakeSRLE", &Brushkit::makeSrle, {"7", "var", "var"}, false},
    {"MakeGif", &Brushkit::makeGif, {"7", "var", "var"}, false},
};

class MissingScreen : public testing::TestWithParam<MissingScreenCase> {};

// screenBuffer returns no record for id 7: no variable is written, and the export returns as it
// does on success. (BK_LoadRunLengthData reports overflow instead; see its tests.)
TEST_P(MissingScreen, WritesNothingAndReturnsAsOnSuccess) {
    const MissingScreenCase& c = GetParam();
    FakeHost host;
    host.errorCode = 3;
    std::vector<std::vector<uint8_t>> variables;
    std::vector<HostArg> args;
    for (const char* kind : c.argumentKinds) {
        if (std::string(kind) == "var") {
            variables.emplace_back(BK_GIF_CAPACITY(4, 4), 0x6B);
            args.emplace_back(static_cast<void*>(variables.back().data()));
        } else {
            args.emplace_back(static_cast<int32_t>(std::stoi(kind)));
        }
    }
    EXPECT_EQ(host.call(brushkit().*c.operation, args), c.returnsErrorCode ? 3 : 0);
    EXPECT_EQ(host.calls().back(), "screen(7)");
    for (const std::vector<uint8_t>& variable : variables) {
        EXPECT_EQ(std::count(variable.begin(), variable.end(), 0x6B),
                  static_cast<std::ptrdiff_t>(variable.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, MissingScreen, testing::ValuesIn(MISSING_SCREEN_CASES),
                         caseName<MissingScreenCase>);

}  // namespace
}  // namespace brushkit_test
