// How a GoogleTest helper fails the running test: it reports at the caller's line
// (std::source_location) and then stops the scenario by throwing ScenarioStopped, which
// GoogleTest turns into the end of the test.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace board_test {

struct ScenarioStopped : std::runtime_error {
    ScenarioStopped() : std::runtime_error("scenario stopped at the failure reported above") {}
};

// Records a fatal failure at `where` and throws ScenarioStopped.
[[noreturn]] void failAt(const std::source_location& where, const std::string& message);

}  // namespace board_test
