# The page scripts become web_scripts.cpp in the build tree at build time (and again
# whenever one of them changes). Included by web/CMakeLists.txt, which adds
# OVRIN_WEB_SCRIPTS_CPP to the library's sources.
set(OVRIN_WEB_SCRIPTS
  ${CMAKE_CURRENT_SOURCE_DIR}/js/tree.js
  ${CMAKE_CURRENT_SOURCE_DIR}/js/find_by_css.js
  ${CMAKE_CURRENT_SOURCE_DIR}/js/click_element.js
  ${CMAKE_CURRENT_SOURCE_DIR}/js/click_by_css.js
  ${CMAKE_CURRENT_SOURCE_DIR}/js/type_into_element.js
  ${CMAKE_CURRENT_SOURCE_DIR}/js/scroll_in_element.js
  ${CMAKE_CURRENT_SOURCE_DIR}/js/scroll_page.js
)
set(OVRIN_WEB_SCRIPTS_CPP ${CMAKE_CURRENT_BINARY_DIR}/web_scripts.cpp)
add_custom_command(
  OUTPUT ${OVRIN_WEB_SCRIPTS_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${OVRIN_WEB_SCRIPTS_CPP} "-DINPUTS=${OVRIN_WEB_SCRIPTS}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/js/embed.cmake
  DEPENDS ${OVRIN_WEB_SCRIPTS} ${CMAKE_CURRENT_SOURCE_DIR}/js/embed.cmake
  COMMENT "Embedding the page scripts"
  VERBATIM)
