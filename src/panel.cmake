# The panel: application, main window and the seven pages, on our dialog layer.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(velmora_panel STATIC
  velmoraapp.cpp
  velmoradlg.cpp
  effectpage.cpp
  ineqdlg.cpp
  dfbc.cpp
  responseplot.cpp
  responsewnd.cpp
  reverbdlg.cpp
)
target_include_directories(velmora_panel PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(velmora_panel PUBLIC velmora_dlg velmora_usb velmora_core velmora_devicelock
  Qt6::Widgets)

file(GLOB VELMORA_TEMPLATES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/res/templates/*.dlg)
qt_add_resources(velmora_panel velmora_res
  PREFIX "/"
  BASE ${PROJECT_SOURCE_DIR}/res
  FILES
    ${PROJECT_SOURCE_DIR}/res/strings.txt
    ${PROJECT_SOURCE_DIR}/res/velmora.png
    ${PROJECT_SOURCE_DIR}/res/velmora.svg
    ${VELMORA_TEMPLATES}
)

if(TARGET velmora_hid)
  add_executable(velmora main.cpp)
  target_link_libraries(velmora PRIVATE velmora_panel velmora_hid)
  install(TARGETS velmora RUNTIME DESTINATION bin)
endif()
if(TARGET velmora_sim)
  add_executable(velmora-demo demo_main.cpp)
  target_link_libraries(velmora-demo PRIVATE velmora_panel velmora_sim)
  install(TARGETS velmora-demo RUNTIME DESTINATION bin)
endif()

find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(velmora-screenshots ${PROJECT_SOURCE_DIR}/tools/screenshots.cpp)
target_link_libraries(velmora-screenshots PRIVATE velmora_panel velmora_sim Qt6::Test)
include(${PROJECT_SOURCE_DIR}/tools/soak.cmake)
include(${PROJECT_SOURCE_DIR}/tools/savebank.cmake)
include(${PROJECT_SOURCE_DIR}/tools/responseshot.cmake)
