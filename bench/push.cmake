# bench_push: from a slider step to its write on the simulated wire, the window polling on its own
# timer meanwhile.
if(TARGET velmora_panel AND TARGET velmora_sim)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(bench_push ${CMAKE_CURRENT_LIST_DIR}/bench_push.cpp)
  target_link_libraries(bench_push PRIVATE velmora_panel velmora_sim Qt6::Test)
endif()
