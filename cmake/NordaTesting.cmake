# Test registration shared by every folder: GoogleTest binaries and Python test modules,
# both told where the programs are (NORDA_BIN_DIR) so that testing/run-program can start them.

set(NORDA_TEST_ENV
    "NORDA_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
    "NORDA_TESTING_DIR=${CMAKE_SOURCE_DIR}/testing"
    "PYTHONPATH=${CMAKE_SOURCE_DIR}/testing"
    "PYTHONDONTWRITEBYTECODE=1")
if(NORDA_SANITIZE)
    # Leak checks stay on; a child killed by a test must not abort the run on an unrelated report.
    list(APPEND NORDA_TEST_ENV "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()

# norda_add_gtest(<name> SOURCES <files...> [LIBS <libs...>] [LABELS <labels...>])
function(norda_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} norda_testing GTest::gtest GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 120
        PROPERTIES ENVIRONMENT "${NORDA_TEST_ENV}" TIMEOUT 300 LABELS "${ARG_LABELS}")
endfunction()

# norda_add_pytest(<name> <module.py>): one CTest test per Python test module, which ends in unittest.main().
function(norda_add_pytest name module)
    get_filename_component(module_abs ${module} ABSOLUTE)
    add_test(NAME ${name}
        COMMAND ${Python3_EXECUTABLE} ${module_abs}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${NORDA_TEST_ENV}" TIMEOUT 600)
endfunction()
