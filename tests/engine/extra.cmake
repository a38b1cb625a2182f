# The engine tests check the files they write with the independent readers
# of the data and index formats (kept with the storage tests).
target_sources(test_engine PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/storage/data_file_reader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/storage/index_reader.cpp)
