# bench_dbus: a script's SetEntries call to the write on the simulated wire, beside a slider's move.
if(TARGET velmora_panel AND TARGET velmora_sim)
  find_package(Qt6 REQUIRED COMPONENTS Test DBus)
  add_executable(bench_dbus ${CMAKE_CURRENT_LIST_DIR}/bench_dbus.cpp)
  target_link_libraries(bench_dbus PRIVATE velmora_panel velmora_sim Qt6::Test Qt6::DBus)
endif()
