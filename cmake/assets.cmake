# Page assets built into the program.
#
# plasketon_embed_assets(<target> DIR <folder> NAMESPACE <ns> FUNCTION <name> [WEB <project>])
#   Makes the static library <target> holding `const plasketon_shell::AssetTable& <ns>::<name>()`,
#   generated at build time from every file under <folder>. With WEB, <project> is an npm project
#   whose `npm run build` writes <folder>: it runs first whenever its sources change. A folder that
#   does not exist (and no project to build it) gives an empty table. -DPLASKETON_WEB_BUILD=OFF
#   embeds <folder> as it is, without building the pages.

option(PLASKETON_WEB_BUILD "Build the pages (npm run build) before embedding them" ON)

add_executable(plasketon-embed-assets ${CMAKE_SOURCE_DIR}/shell/embed/embed_assets.cpp)
target_link_libraries(plasketon-embed-assets PRIVATE PkgConfig::GTK3 PkgConfig::BROTLI)
# The tool runs during the build: never under the sanitizers.
target_compile_options(plasketon-embed-assets PRIVATE -fno-sanitize=all)
target_link_options(plasketon-embed-assets PRIVATE -fno-sanitize=all)

function(plasketon_embed_assets target)
  cmake_parse_arguments(ARG "" "DIR;NAMESPACE;FUNCTION;WEB" "" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  set(depends plasketon-embed-assets)

  if(PLASKETON_WEB_BUILD AND ARG_WEB AND EXISTS "${ARG_WEB}/package.json")
    file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS "${ARG_WEB}/src/*" "${ARG_WEB}/public/*")
    file(GLOB web_top CONFIGURE_DEPENDS "${ARG_WEB}/*.html" "${ARG_WEB}/*.json" "${ARG_WEB}/*.ts")
    list(APPEND web_sources ${web_top})
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}-web.stamp")
    add_custom_command(OUTPUT "${stamp}"
      COMMAND ${CMAKE_COMMAND} -DWEB=${ARG_WEB} -P "${CMAKE_SOURCE_DIR}/cmake/build-web.cmake"
      COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
      DEPENDS ${web_sources}
      COMMENT "Building the pages in ${ARG_WEB}"
      VERBATIM)
    list(APPEND depends "${stamp}")
  elseif(IS_DIRECTORY "${ARG_DIR}")
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${ARG_DIR}/*")
    list(APPEND depends ${files})
  endif()

  add_custom_command(OUTPUT "${out}"
    COMMAND plasketon-embed-assets --dir "${ARG_DIR}" --out "${out}"
      --namespace ${ARG_NAMESPACE} --function ${ARG_FUNCTION} --missing-ok
    DEPENDS ${depends}
    COMMENT "Embedding the page assets of ${ARG_DIR}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC plasketon_shell)
endfunction()
