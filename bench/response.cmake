# bench_response: the equaliser's response curve, Qt-free.
find_package(benchmark REQUIRED)
add_executable(bench_response ${CMAKE_CURRENT_LIST_DIR}/bench_response.cpp)
target_link_libraries(bench_response PRIVATE velmora_core benchmark::benchmark)
