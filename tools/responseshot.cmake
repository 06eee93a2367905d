# velmora-responseshot: PNGs of the response window with a shaped equaliser and live notch filters.
if(TARGET velmora_sim)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(velmora-responseshot ${PROJECT_SOURCE_DIR}/tools/responseshot.cpp)
  target_link_libraries(velmora-responseshot PRIVATE velmora_panel velmora_sim Qt6::Test)
endif()
