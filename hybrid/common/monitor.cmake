# The accept thread and connection servers, kept in their own file list so that the two
# groups of sources of this library can grow apart without touching each other.
target_sources(hybrid_common PRIVATE ${CMAKE_CURRENT_LIST_DIR}/gds_socket_monitor.cpp)

norda_add_gtest(hybrid_monitor_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/gds_socket_monitor_test.cpp
    LIBS hybrid_common)
target_include_directories(hybrid_monitor_tests PRIVATE ${CMAKE_SOURCE_DIR}/testing/hybrid)
