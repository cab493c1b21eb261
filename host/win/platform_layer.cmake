# The Qt-free Windows platform layer of the host, shared by the cross-compiled
# sub-build and a native Windows build.
set(OSTREL_HOST_WIN_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(ostrel_host_win STATIC
  ${OSTREL_HOST_WIN_DIR}/src/debug_console.cpp
  ${OSTREL_HOST_WIN_DIR}/src/host_window.cpp
  ${OSTREL_HOST_WIN_DIR}/src/run_host.cpp
  ${OSTREL_HOST_WIN_DIR}/src/single_instance.cpp
  ${OSTREL_HOST_WIN_DIR}/src/system_theme.cpp
  ${OSTREL_HOST_WIN_DIR}/src/text_conversion.cpp
  ${OSTREL_HOST_WIN_DIR}/src/verify_signature.cpp
  ${OSTREL_HOST_WIN_DIR}/src/win32_window.cpp)
target_include_directories(ostrel_host_win PUBLIC ${OSTREL_HOST_WIN_DIR}/src)
target_compile_definitions(ostrel_host_win PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                  _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_compile_features(ostrel_host_win PUBLIC cxx_std_20)
target_link_libraries(ostrel_host_win PUBLIC dwmapi shell32 ole32 user32 kernel32 wintrust)

# ostrel_host_win_resources(<target> <icon file>): attaches the version
# information, icon 101 and the manifest to a program.
function(ostrel_host_win_resources target icon)
  set(_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  if(NOT DEFINED OSTREL_VERSION_TEXT)
    set(OSTREL_VERSION_TEXT "0.13.41+180")
  endif()
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\+([0-9]+)$" _match "${OSTREL_VERSION_TEXT}")
  set(OSTREL_VERSION_MAJOR ${CMAKE_MATCH_1})
  set(OSTREL_VERSION_MINOR ${CMAKE_MATCH_2})
  set(OSTREL_VERSION_PATCH ${CMAKE_MATCH_3})
  set(OSTREL_BUILD_NUMBER ${CMAKE_MATCH_4})
  set(OSTREL_APP_ICON ${icon})
  set(OSTREL_APP_MANIFEST ${_dir}/resources/ostrel_manager.exe.manifest)
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  configure_file(${_dir}/resources/ostrel_manager.rc.in ${_rc} @ONLY)
  set_source_files_properties(${_rc} PROPERTIES
    OBJECT_DEPENDS "${icon};${OSTREL_APP_MANIFEST};${_dir}/src/resource_ids.h")
  target_sources(${target} PRIVATE ${_rc})
  # The resource compiler finds resource_ids.h through the target's includes.
  target_include_directories(${target} PRIVATE ${_dir}/src)
  if(MSVC)
    # The manifest comes from the resource script, not from the linker.
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  endif()
endfunction()
