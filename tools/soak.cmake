# The soak harness: the main window on the simulated bus with random faults and user actions.
if(TARGET velmora_sim)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(velmora-soak ${PROJECT_SOURCE_DIR}/tools/soak.cpp)
  target_link_libraries(velmora-soak PRIVATE velmora_panel velmora_sim Qt6::Test)
endif()
