# One library per subsystem folder: the core library from the folder's top, a `ui` library from its
# ui/ subfolder, and one test program from its tests/ subfolder.
#
# With -DCMAKE_UNITY_BUILD=ON (as scripts/test.sh builds) the .cpp files of one target are compiled
# together in batches: a file-scope name (static function, anonymous-namespace type or constant, macro)
# must not repeat in another .cpp of the same folder.

set(BREVANT_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity-build batch")

# What the sources of each kind of target include most; kept in the precompiled header.
set(BREVANT_CORE_PCH
  <QByteArray> <QByteArrayList> <QString> <QList> <QHash> <QMutex> <QMutexLocker> <QThread>
  <QDateTime> <QElapsedTimer> <QFile> <QFileInfo> <QDir> <QObject>
  <algorithm> <atomic> <cmath> <cstdint> <cstring> <functional> <map> <memory> <string> <vector>)
set(BREVANT_UI_PCH
  <QWidget> <QDialog> <QLabel> <QLineEdit> <QPushButton> <QCheckBox> <QComboBox> <QGroupBox>
  <QPlainTextEdit> <QVBoxLayout> <QHBoxLayout> <QGridLayout> <QFormLayout> <QCloseEvent> <QKeyEvent>
  <QTimer> <QPointer> <QApplication>)
set(BREVANT_TEST_PCH <gtest/gtest.h> <QTemporaryDir> <QStandardPaths> <QProcess> <thread>)

# Four shared precompiled headers, each built once and reused by every target of its kind: a header
# precompiled per target cost a fifth of the whole build. The donor targets link what their headers
# need, so they compile with the same flags as the targets that reuse them.
set(BREVANT_PCH_DIR ${CMAKE_BINARY_DIR}/pch)
file(MAKE_DIRECTORY ${BREVANT_PCH_DIR})
function(brevant_pch_donor name)
  set(source ${BREVANT_PCH_DIR}/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The precompiled header's own translation unit.\n")
  endif()
  add_library(${name} STATIC ${source})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF AUTOMOC OFF)
  target_compile_definitions(${name} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII)
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

function(brevant_target_defaults target)
  target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_UNITY_BUILD)
    # A unity batch includes the .cpp files, so a test class of gtest deriving from a fixture in an
    # anonymous namespace looks as if it were in a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${BREVANT_UNITY_BATCH_SIZE})
endfunction()

# Test code runs little: unoptimised it compiles in half the time (a quarter of the whole build with
# the sanitizers), while the code under test keeps the build type's flags. The test headers' donors
# take the same flag, so the precompiled headers still fit.
function(brevant_test_code target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# Made once, before the first library.
macro(brevant_make_pch_donors)
  if(NOT TARGET brevant_pch_core)
    brevant_pch_donor(brevant_pch_core Qt6::Core)
    target_precompile_headers(brevant_pch_core PRIVATE ${BREVANT_CORE_PCH})
    brevant_pch_donor(brevant_pch_ui Qt6::Core Qt6::Gui Qt6::Widgets Qt6::PrintSupport)
    target_precompile_headers(brevant_pch_ui PRIVATE ${BREVANT_CORE_PCH} ${BREVANT_UI_PCH})
    if(BREVANT_TESTS)
      brevant_pch_donor(brevant_pch_test Qt6::Core GTest::gtest)
      target_precompile_headers(brevant_pch_test PRIVATE ${BREVANT_CORE_PCH} ${BREVANT_TEST_PCH})
      brevant_test_code(brevant_pch_test)
      brevant_pch_donor(brevant_pch_test_ui Qt6::Core Qt6::Gui Qt6::Widgets Qt6::PrintSupport GTest::gtest)
      target_precompile_headers(brevant_pch_test_ui PRIVATE ${BREVANT_CORE_PCH} ${BREVANT_TEST_PCH} ${BREVANT_UI_PCH})
      brevant_test_code(brevant_pch_test_ui)
    endif()
  endif()
endmacro()

# brevant_library(<name> CORE_LIBS <qt/other libs...> DEPENDS <our libs...> UI_DEPENDS <our ui libs...>)
function(brevant_library name)
  cmake_parse_arguments(ARG "" "" "CORE_LIBS;DEPENDS;UI_DEPENDS;TEST_LIBS" ${ARGN})
  file(GLOB core_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  brevant_make_pch_donors()
  add_library(${name} STATIC ${core_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC Qt6::Core ${ARG_CORE_LIBS} ${ARG_DEPENDS})
  target_precompile_headers(${name} REUSE_FROM brevant_pch_core)
  brevant_target_defaults(${name})

  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/ui)
    file(GLOB ui_sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.h)
    if(ui_sources)
      add_library(${name}_ui STATIC ${ui_sources})
      target_include_directories(${name}_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/ui)
      target_link_libraries(${name}_ui PUBLIC ${name} Qt6::Gui Qt6::Widgets Qt6::PrintSupport ${ARG_UI_DEPENDS})
      target_precompile_headers(${name}_ui REUSE_FROM brevant_pch_ui)
      brevant_target_defaults(${name}_ui)
    endif()
  endif()

  if(BREVANT_TESTS AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB test_sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h)
    if(test_sources)
      add_executable(${name}_tests ${test_sources})
      set(test_libs ${name})
      set(test_pch brevant_pch_test)
      if(TARGET ${name}_ui)
        list(APPEND test_libs ${name}_ui)
        set(test_pch brevant_pch_test_ui)
      endif()
      target_link_libraries(${name}_tests PRIVATE ${test_libs} ${ARG_TEST_LIBS} GTest::gtest GTest::gtest_main)
      target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/foundation/tests)
      target_compile_definitions(${name}_tests PRIVATE
        BREVANT_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data/")
      target_precompile_headers(${name}_tests REUSE_FROM ${test_pch})
      brevant_target_defaults(${name}_tests)
      brevant_test_code(${name}_tests)
      add_test(NAME ${name}_tests COMMAND ${name}_tests --gtest_brief=1)
      set_tests_properties(${name}_tests PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
  endif()
endfunction()
