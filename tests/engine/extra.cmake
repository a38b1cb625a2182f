# The engine tests check the files they write with the independent readers
# of the data and index formats (kept with the storage tests).
target_sources(test_engine PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/storage/data_file_reader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/storage/index_reader.cpp)

# The multi-process stress of record changes; EditStress.SmallRun runs it at
# small scale, a large run takes its arguments (see the program's header).
add_executable(edit_stress ${CMAKE_CURRENT_SOURCE_DIR}/engine/stress/edit_stress.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/storage/data_file_reader.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/storage/index_reader.cpp)
target_link_libraries(edit_stress PRIVATE cairn)
add_dependencies(test_engine edit_stress)

# The kill-point test of crash safety; KillPoints.EveryWriteOfEachChange runs
# it at small scale, a long run takes more changes (see the program's header).
add_executable(kill_points ${CMAKE_CURRENT_SOURCE_DIR}/engine/stress/kill_points.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/storage/data_file_reader.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/storage/index_reader.cpp)
target_link_libraries(kill_points PRIVATE cairn)
add_dependencies(test_engine kill_points)

# The fuzz target of damaged table files; the replay of its seed corpus is
# an ordinary test, the libFuzzer build needs clang (CAIRN_FUZZ, see
# tests/sql/extra.cmake for the instrumentation of the engine).
set(CAIRN_TABLE_FUZZ_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/engine/fuzz/table_file_fuzz.cpp)
add_executable(table_file_fuzz_replay ${CAIRN_TABLE_FUZZ_SOURCE}
                                      ${CMAKE_CURRENT_SOURCE_DIR}/sql/fuzz/replay_main.cpp)
target_link_libraries(table_file_fuzz_replay PRIVATE cairn)
add_test(NAME table_file_fuzz_corpus_replay
         COMMAND table_file_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/engine/fuzz_table_corpus)
if(CAIRN_FUZZ)
  add_executable(table_file_fuzz ${CAIRN_TABLE_FUZZ_SOURCE})
  target_compile_options(table_file_fuzz PRIVATE -fsanitize=fuzzer,address)
  target_link_options(table_file_fuzz PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(table_file_fuzz PRIVATE cairn)
endif()
