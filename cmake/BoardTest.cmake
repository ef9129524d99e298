# board_test(<name> SOURCES <files...> LIBS <targets...>): one GoogleTest executable, its cases
# discovered by CTest. Test helpers are included as "support/<name>.h"; BOARD_TEMPLATE_PATH names
# the repository's snapshot template.
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  include(${PROJECT_SOURCE_DIR}/cmake/WineTests.cmake)
else()
  find_package(GTest REQUIRED)
endif()

function(board_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name}
    PRIVATE BOARD_TEMPLATE_PATH="${PROJECT_SOURCE_DIR}/data/template.bmp")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 180 ${BOARD_TEST_PROPERTIES} ${ARG_PROPERTIES})
endfunction()
