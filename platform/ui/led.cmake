# The indicator lamp and the generated artwork (LED bitmap, application
# icon), embedded as resources under :/haldra/. Included from
# platform/ui/CMakeLists.txt.
#
# For installing, after this file: HALDRA_ARTWORK_DIR holds icon-N.png for
# each N in HALDRA_ICON_SIZES, and HALDRA_ICON_SVG names the scalable icon.

if(NOT TARGET haldra_artwork)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/artwork ${PROJECT_BINARY_DIR}/tools/artwork)
endif()

set(HALDRA_ARTWORK_DIR ${CMAKE_CURRENT_BINARY_DIR}/artwork CACHE INTERNAL "Generated artwork")
set(HALDRA_ICON_SIZES 32 48 64 128 256 CACHE INTERNAL "Application icon sizes in pixels")
set(HALDRA_ICON_SVG ${HALDRA_ARTWORK_DIR}/icon.svg CACHE INTERNAL "Application icon, scalable")

set(haldra_artwork_files
  ${HALDRA_ARTWORK_DIR}/led.bmp
  ${HALDRA_ARTWORK_DIR}/icon-32.png
  ${HALDRA_ARTWORK_DIR}/icon-48.png
  ${HALDRA_ARTWORK_DIR}/icon-64.png
  ${HALDRA_ARTWORK_DIR}/icon-256.png
)
# The program itself shows only the sizes above; the desktop gets them all.
list(TRANSFORM HALDRA_ICON_SIZES PREPEND ${HALDRA_ARTWORK_DIR}/icon- OUTPUT_VARIABLE haldra_icon_files)
list(TRANSFORM haldra_icon_files APPEND .png)
add_custom_command(
  OUTPUT ${HALDRA_ARTWORK_DIR}/led.bmp ${haldra_icon_files} ${HALDRA_ICON_SVG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${HALDRA_ARTWORK_DIR}
  COMMAND haldra_artwork ${HALDRA_ARTWORK_DIR}
  DEPENDS haldra_artwork
  COMMENT "Drawing the LED bitmap and the application icon"
  VERBATIM
)
add_custom_target(haldra_icons ALL DEPENDS ${haldra_icon_files} ${HALDRA_ICON_SVG})

add_library(haldra_led STATIC
  ${CMAKE_CURRENT_LIST_DIR}/led.cpp
  ${CMAKE_CURRENT_LIST_DIR}/led.h
)
set_target_properties(haldra_led PROPERTIES AUTOMOC ON)
target_include_directories(haldra_led PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(haldra_led PUBLIC haldra_ui Qt6::Widgets)
qt_add_resources(haldra_led haldra_artwork_resources
  PREFIX /haldra
  BASE ${HALDRA_ARTWORK_DIR}
  FILES ${haldra_artwork_files}
)
