# The window (GTK 3 + WebKitGTK 4.1), the page it shows, and the executable.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(SOUP3 REQUIRED IMPORTED_TARGET libsoup-3.0)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_program(NPM_EXECUTABLE npm REQUIRED)
find_program(NPX_EXECUTABLE npx REQUIRED)
find_program(BROTLI_EXECUTABLE brotli REQUIRED)

set(DOVRA_UI_DIR ${CMAKE_CURRENT_SOURCE_DIR}/ui)
set(DOVRA_UI_DIST ${CMAKE_CURRENT_BINARY_DIR}/ui-dist)
set(DOVRA_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated)

# The page's packages, exactly as locked. npm ci wipes node_modules, so it
# runs only when they are missing or the lock file changed.
set(DOVRA_UI_INSTALLED ${DOVRA_UI_DIR}/node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${DOVRA_UI_INSTALLED}
  COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${DOVRA_UI_INSTALLED}
  DEPENDS ${DOVRA_UI_DIR}/package.json ${DOVRA_UI_DIR}/package-lock.json
  WORKING_DIRECTORY ${DOVRA_UI_DIR}
  COMMENT "Installing the page's packages (npm ci)"
  VERBATIM)

file(GLOB_RECURSE DOVRA_UI_SOURCES CONFIGURE_DEPENDS
  ${DOVRA_UI_DIR}/src/*.ts ${DOVRA_UI_DIR}/src/*.tsx ${DOVRA_UI_DIR}/src/*.css
  ${DOVRA_UI_DIR}/src/*.svg ${DOVRA_UI_DIR}/src/*.json ${DOVRA_UI_DIR}/public/*)
list(FILTER DOVRA_UI_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")
set(DOVRA_UI_CONFIG
  ${DOVRA_UI_DIR}/index.html ${DOVRA_UI_DIR}/vite.config.ts ${DOVRA_UI_DIR}/tsconfig.json
  ${DOVRA_UI_DIR}/tailwind.config.js ${DOVRA_UI_DIR}/postcss.config.js)

# The build goes to the build directory, so two build trees never share it.
set(DOVRA_UI_STAMP ${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp)
add_custom_command(
  OUTPUT ${DOVRA_UI_STAMP}
  COMMAND ${NPX_EXECUTABLE} --no-install tsc --noEmit -p .
  COMMAND ${NPX_EXECUTABLE} --no-install vite build --logLevel warn
          --outDir ${DOVRA_UI_DIST} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${DOVRA_UI_STAMP}
  DEPENDS ${DOVRA_UI_INSTALLED} ${DOVRA_UI_SOURCES} ${DOVRA_UI_CONFIG}
  WORKING_DIRECTORY ${DOVRA_UI_DIR}
  COMMENT "Building the page (vite build)"
  VERBATIM)

set(DOVRA_ASSET_TABLE ${DOVRA_GENERATED}/shell/asset_table_data.cpp)
add_custom_command(
  OUTPUT ${DOVRA_ASSET_TABLE}
  COMMAND ${CMAKE_COMMAND} -DDIST=${DOVRA_UI_DIST} -DOUT=${DOVRA_ASSET_TABLE}
          -DBROTLI=${BROTLI_EXECUTABLE} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/ui-br
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_assets.cmake
  DEPENDS ${DOVRA_UI_STAMP} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_assets.cmake
  COMMENT "Embedding the page (brotli)"
  VERBATIM)

set(DOVRA_WINDOW_ICON ${DOVRA_GENERATED}/config/window_icon.cpp)
add_custom_command(
  OUTPUT ${DOVRA_WINDOW_ICON}
  COMMAND ${CMAKE_COMMAND} -DRAW=${CMAKE_CURRENT_SOURCE_DIR}/config/window_icon.rgba
          -DSYMBOL=dovra::config::kWindowIconRgba -DOUT=${DOVRA_WINDOW_ICON}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_assets.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/config/window_icon.rgba
          ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_assets.cmake
  VERBATIM)

file(GLOB DOVRA_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/*.cpp)
add_library(dovra_shell STATIC ${DOVRA_SHELL_SOURCES} ${DOVRA_ASSET_TABLE} ${DOVRA_WINDOW_ICON})
target_link_libraries(dovra_shell PUBLIC
  dovra_core PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::SOUP3 PkgConfig::BROTLIDEC)

add_executable(dovra app/main.cpp app/run.cpp)
target_link_libraries(dovra PRIVATE dovra_shell)
set_target_properties(dovra PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# The bare window that bench/startup measures the application against; built
# on request only (cmake --build build --target dovra_startup_reference).
add_executable(dovra_startup_reference EXCLUDE_FROM_ALL
  bench/startup_reference.cpp src/shell/process_clock.cpp)
target_include_directories(dovra_startup_reference PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(dovra_startup_reference PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
set_target_properties(dovra_startup_reference PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# The bare window whose scrolling the page benchmarks read their frame
# figures against (bench/page-bench.mjs); built on request only
# (cmake --build build --target dovra_frame_reference).
add_executable(dovra_frame_reference EXCLUDE_FROM_ALL bench/frame_reference.cpp)
target_link_libraries(dovra_frame_reference PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
set_target_properties(dovra_frame_reference PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# Tests of the window's pure parts (request paths, the embedded page, the
# file allow-set). The window itself is tested end to end from e2e/.
if(DOVRA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  enable_testing()
  file(GLOB DOVRA_SHELL_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/*.cpp)
  if(DOVRA_SHELL_TESTS)
    add_executable(dovra_shell_tests ${DOVRA_SHELL_TESTS})
    target_link_libraries(dovra_shell_tests PRIVATE dovra_shell dovra_test_support GTest::gtest_main)
    gtest_discover_tests(dovra_shell_tests PROPERTIES LABELS shell DISCOVERY_TIMEOUT 60)
  endif()
endif()
