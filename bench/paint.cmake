# bench_paint: what the response view's paints cost the window's event loop, against plain widgets.
if(TARGET velmora_panel)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(bench_paint ${CMAKE_CURRENT_LIST_DIR}/bench_paint.cpp)
  target_link_libraries(bench_paint PRIVATE velmora_panel Qt6::Test)
endif()
