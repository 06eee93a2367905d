# A one-shot (or endless) Save through the main window, for tests that run it as another user or
# kill it in the middle of a save.
add_executable(velmora-savebank ${PROJECT_SOURCE_DIR}/tools/savebank.cpp)
target_link_libraries(velmora-savebank PRIVATE velmora_panel)
