// Failures of the GoogleTest helpers.
#include "support/scenario.h"

#include <gtest/gtest.h>

namespace board_test {

void failAt(const std::source_location& where, const std::string& message) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << message;
    throw ScenarioStopped();
}

}  // namespace board_test
