# One library per subsystem folder: the core library from the folder's top, a `ui` library from its
# ui/ subfolder, and one test program from its tests/ subfolder.

function(brevant_target_defaults target)
  target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# brevant_library(<name> CORE_LIBS <qt/other libs...> DEPENDS <our libs...> UI_DEPENDS <our ui libs...>)
function(brevant_library name)
  cmake_parse_arguments(ARG "" "" "CORE_LIBS;DEPENDS;UI_DEPENDS;TEST_LIBS" ${ARGN})
  file(GLOB core_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${core_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC Qt6::Core ${ARG_CORE_LIBS} ${ARG_DEPENDS})
  target_precompile_headers(${name} PRIVATE
    <QByteArray> <QByteArrayList> <QString> <QList> <QMutex> <QDateTime> <QFile> <QDir>
    <algorithm> <cstdint> <functional> <memory> <string> <vector>)
  brevant_target_defaults(${name})

  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/ui)
    file(GLOB ui_sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.h)
    if(ui_sources)
      add_library(${name}_ui STATIC ${ui_sources})
      target_include_directories(${name}_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/ui)
      target_link_libraries(${name}_ui PUBLIC ${name} Qt6::Gui Qt6::Widgets Qt6::PrintSupport ${ARG_UI_DEPENDS})
      target_precompile_headers(${name}_ui PRIVATE <QByteArray> <QString> <QWidget> <QDialog> <QList>)
      brevant_target_defaults(${name}_ui)
    endif()
  endif()

  if(BREVANT_TESTS AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB test_sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h)
    if(test_sources)
      add_executable(${name}_tests ${test_sources})
      set(test_libs ${name})
      if(TARGET ${name}_ui)
        list(APPEND test_libs ${name}_ui)
      endif()
      target_link_libraries(${name}_tests PRIVATE ${test_libs} ${ARG_TEST_LIBS} GTest::gtest GTest::gtest_main)
      target_compile_definitions(${name}_tests PRIVATE
        BREVANT_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data/")
      target_precompile_headers(${name}_tests PRIVATE <gtest/gtest.h> <QByteArray> <QString> <QTemporaryDir>)
      brevant_target_defaults(${name}_tests)
      add_test(NAME ${name}_tests COMMAND ${name}_tests --gtest_brief=1)
      set_tests_properties(${name}_tests PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
  endif()
endfunction()
