# bench_tick: the main window's polling tick and its event-loop stalls, on the simulated processor.
if(TARGET velmora_panel AND TARGET velmora_sim)
  find_package(benchmark REQUIRED)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(bench_tick ${CMAKE_CURRENT_LIST_DIR}/bench_tick.cpp)
  target_link_libraries(bench_tick PRIVATE velmora_panel velmora_sim benchmark::benchmark Qt6::Test)
endif()
