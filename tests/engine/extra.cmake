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
