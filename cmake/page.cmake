# The page is built by npm into KALVOREN_PAGE_DIST; every file there is compressed into the asset table.
file(GLOB_RECURSE KALVOREN_PAGE_SOURCES CONFIGURE_DEPENDS
     "${CMAKE_SOURCE_DIR}/page/src/*" "${CMAKE_SOURCE_DIR}/page/public/*")
set(KALVOREN_PAGE_INPUTS ${KALVOREN_PAGE_SOURCES})
foreach(f index.html package.json package-lock.json vite.config.ts tsconfig.json)
  if(EXISTS "${CMAKE_SOURCE_DIR}/page/${f}")
    list(APPEND KALVOREN_PAGE_INPUTS "${CMAKE_SOURCE_DIR}/page/${f}")
  endif()
endforeach()

set(KALVOREN_PAGE_STAMP "${CMAKE_BINARY_DIR}/page-dist.stamp")
if(KALVOREN_BUILD_PAGE)
  find_program(NPM_EXECUTABLE npm REQUIRED)
  add_custom_command(
    OUTPUT "${KALVOREN_PAGE_STAMP}"
    COMMAND "${NPM_EXECUTABLE}" run --silent build -- --outDir "${KALVOREN_PAGE_DIST}" --emptyOutDir
    COMMAND "${CMAKE_COMMAND}" -E touch "${KALVOREN_PAGE_STAMP}"
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/page"
    DEPENDS ${KALVOREN_PAGE_INPUTS}
    COMMENT "Building the page"
    VERBATIM)
else()
  add_custom_command(
    OUTPUT "${KALVOREN_PAGE_STAMP}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${KALVOREN_PAGE_STAMP}"
    VERBATIM)
endif()

# kalvoren_embed_assets(<out.cpp> <symbol> <folder> <stamp or file the folder depends on>)
function(kalvoren_embed_assets out symbol folder dependency)
  add_custom_command(
    OUTPUT "${out}"
    COMMAND embed_assets "${folder}" "${out}" "${symbol}"
    DEPENDS embed_assets "${dependency}"
    COMMENT "Compressing ${folder} into ${symbol}"
    VERBATIM)
endfunction()

# kalvoren_embed_text(<out.cpp> <symbol> <file>): a text file as a std::string_view constant.
function(kalvoren_embed_text out symbol file)
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol}
            -P "${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake"
    DEPENDS "${file}" "${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake"
    VERBATIM)
endfunction()

# The page's asset table, as generated source for src/.
set(KALVOREN_PAGE_ASSETS_CPP "${CMAKE_BINARY_DIR}/generated/page_assets.cpp")
kalvoren_embed_assets("${KALVOREN_PAGE_ASSETS_CPP}" "kalvoren::assets::kPageAssets"
                      "${KALVOREN_PAGE_DIST}" "${KALVOREN_PAGE_STAMP}")
add_custom_target(kalvoren_page_assets DEPENDS "${KALVOREN_PAGE_ASSETS_CPP}")
