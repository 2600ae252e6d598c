# Test registration shared by every folder: GoogleTest binaries and Python test modules,
# both told where the programs are (NORDA_BIN_DIR) so that testing/run-program can start them.
#
# A test that needs real time that no seam can take away (a wait measured in tens of seconds) is
# labelled "slow": "make test" leaves those out, "make test-slow" and CI run them. A GoogleTest
# test is slow when its name (after the dot) starts with "Slow"; a Python test class when its name
# starts with "Slow"; a whole binary or module with LABELS slow.

set(NORDA_TEST_ENV
    "NORDA_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
    "NORDA_TESTING_DIR=${CMAKE_SOURCE_DIR}/testing"
    "PYTHONPATH=${CMAKE_SOURCE_DIR}/testing"
    "PYTHONDONTWRITEBYTECODE=1")
if(NORDA_SANITIZE)
    # Leak checks stay on; a child killed by a test must not abort the run on an unrelated report.
    list(APPEND NORDA_TEST_ENV "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" "NORDA_TIME_FACTOR=3")
endif()
if(NORDA_TSAN)
    # Every report, also from the daemons and children the tests start, goes to a file of its own
    # under tsan-reports/, which make test-tsan shows and fails on.
    list(APPEND NORDA_TEST_ENV
        "TSAN_OPTIONS=second_deadlock_stack=1:history_size=4:log_path=${CMAKE_BINARY_DIR}/tsan-reports/report:suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp"
        # ThreadSanitizer runs one thread of its own in every process; tests that count threads add it.
        "NORDA_RUNNER_THREADS=1"
        "NORDA_TIME_FACTOR=5")
endif()

# norda_add_gtest(<name> SOURCES <files...> [LIBS <libs...>] [LABELS <labels...>])
function(norda_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} norda_testing GTest::gtest GTest::gtest_main Threads::Threads)
    # Discovered tests get their properties as one flat name-value list, where a list-valued property
    # (ENVIRONMENT, LABELS) loses all but its first element: the environment reaches them through the
    # command that starts them instead, and each test carries one label.
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
        ${CMAKE_COMMAND} -E env ${NORDA_TEST_ENV} ${CMAKE_CROSSCOMPILING_EMULATOR})
    list(LENGTH ARG_LABELS label_count)
    if(label_count GREATER 1)
        message(FATAL_ERROR "${name}: a GoogleTest binary takes one label")
    endif()
    gtest_discover_tests(${name}
        TEST_FILTER "-*.Slow*"
        DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT 300 LABELS "${ARG_LABELS}")
    gtest_discover_tests(${name}
        TEST_FILTER "*.Slow*"
        DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT 300 LABELS slow)
endfunction()

# norda_add_pytest(<name> <module.py> [LABELS <labels...>] [ENVIRONMENT <VAR=value...>]): one CTest test per test class of a
# Python test module (which ends in unittest.main()), named <name>.<Class>, so that ctest -j runs a
# module's classes side by side. The classes are listed when CMake configures, again whenever the
# module changes; a module that cannot be listed then is registered whole, as <name>.
function(norda_add_pytest name module)
    cmake_parse_arguments(ARG "" "" "LABELS;ENVIRONMENT" ${ARGN})
    get_filename_component(module_abs ${module} ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${module_abs})
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env ${NORDA_TEST_ENV}
                ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/testing/list-test-classes ${module_abs}
        OUTPUT_VARIABLE classes
        ERROR_VARIABLE list_error
        RESULT_VARIABLE list_status)
    string(REGEX REPLACE "\n$" "" classes "${classes}")
    string(REPLACE "\n" ";" classes "${classes}")
    if(NOT list_status EQUAL 0 OR NOT classes)
        message(WARNING "${name}: the test classes of ${module} could not be listed, so it runs as one test:\n"
                        "${list_error}")
        norda_add_pytest_entry(${name} ${module_abs} "" "${ARG_LABELS}" "${ARG_ENVIRONMENT}")
        return()
    endif()
    foreach(class ${classes})
        set(labels ${ARG_LABELS})
        if(class MATCHES "^Slow")
            list(APPEND labels slow)
        endif()
        norda_add_pytest_entry(${name}.${class} ${module_abs} ${class} "${labels}" "${ARG_ENVIRONMENT}")
    endforeach()
endfunction()

function(norda_add_pytest_entry test module class labels environment)
    add_test(NAME ${test}
        COMMAND ${Python3_EXECUTABLE} ${module} ${class}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${NORDA_TEST_ENV};${environment}" TIMEOUT 600 LABELS "${labels}")
endfunction()
