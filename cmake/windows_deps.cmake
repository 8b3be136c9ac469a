# Dependencies of the Windows build. CLI11 and RapidJSON are header-only: a
# small prefix in the build tree holds links to their two header folders, so
# the Windows compiler sees them and nothing else of the host's /usr/include.
# GoogleTest is built from the sources Debian ships.
set(TESK_HOST_INCLUDE /usr/include CACHE PATH "Where the host's CLI11 and RapidJSON headers are")
set(TESK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")

set(prefix ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${prefix})
foreach(folder CLI rapidjson)
  if(NOT EXISTS ${TESK_HOST_INCLUDE}/${folder})
    message(FATAL_ERROR "${TESK_HOST_INCLUDE}/${folder} is missing: run scripts/setup")
  endif()
  file(CREATE_LINK ${TESK_HOST_INCLUDE}/${folder} ${prefix}/${folder} SYMBOLIC)
endforeach()

add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${prefix})
set(RAPIDJSON_INCLUDE_DIRS ${prefix})

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TESK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest 1.11 and later name their targets GTest::gtest themselves.
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()

# One program file with everything in it: it runs on a factory PC as copied.
add_link_options(-static)
add_compile_definitions(NOMINMAX _WIN32_WINNT=0x0601)
