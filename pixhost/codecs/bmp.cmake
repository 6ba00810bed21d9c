# The BMP reader and writer, a library of their own, and their tests:
# natively, and on Windows as 32-bit code under Wine. The size rules that
# every reader shares, and the metadata rules (metadata.h: which profile is
# kept, which picture is written grey), come with it.
add_library(pixhost_bmp STATIC ${CMAKE_CURRENT_LIST_DIR}/bmp.cpp ${CMAKE_CURRENT_LIST_DIR}/picture_size.cpp
  ${CMAKE_CURRENT_LIST_DIR}/metadata.cpp)
# rows.h, for the row reader and writer, names the task runner of threads/.
target_include_directories(pixhost_bmp PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../threads)

if(PIXWASH_TESTS)
  include(GoogleTest)
  add_executable(pixhost_bmp_tests ${CMAKE_CURRENT_LIST_DIR}/../tests/test_bmp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/bmp_fixtures.cpp)
  target_include_directories(pixhost_bmp_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests)
  target_link_libraries(pixhost_bmp_tests PRIVATE pixhost_bmp GTest::gtest_main)
  if(WIN32)
    target_link_libraries(pixhost_bmp_tests PRIVATE kernel32)
    target_link_options(pixhost_bmp_tests PRIVATE -static)
  endif()
  # Listed when the tests run (through CMAKE_CROSSCOMPILING_EMULATOR on
  # Windows), not at build time, when Wine's prefix may not exist yet.
  gtest_discover_tests(pixhost_bmp_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 120)
endif()
