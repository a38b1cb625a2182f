# The fuzz targets of the SQL parser and of expression evaluation. The
# replays of their seed corpora are ordinary tests; the libFuzzer build needs
# clang (configure with CXX=clang++ and -DCAIRN_FUZZ=ON).
set(CAIRN_SQL_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/sql/fuzz)

add_executable(sql_parser_fuzz_replay ${CAIRN_SQL_FUZZ_DIR}/sql_parser_fuzz.cpp
                                      ${CAIRN_SQL_FUZZ_DIR}/replay_main.cpp)
target_link_libraries(sql_parser_fuzz_replay PRIVATE cairn)
add_test(NAME sql_parser_fuzz_corpus_replay
         COMMAND sql_parser_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/sql/fuzz_corpus)

if(CAIRN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CAIRN_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  # Coverage feedback from the engine code, and AddressSanitizer everywhere
  # the engine is linked.
  foreach(layer ${CAIRN_LAYER_TARGETS})
    target_compile_options(${layer} PRIVATE -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  endforeach()
  target_link_options(cairn INTERFACE -fsanitize=address)
  add_executable(sql_parser_fuzz ${CAIRN_SQL_FUZZ_DIR}/sql_parser_fuzz.cpp)
  target_compile_options(sql_parser_fuzz PRIVATE -fsanitize=fuzzer,address)
  target_link_options(sql_parser_fuzz PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(sql_parser_fuzz PRIVATE cairn)
  # Type checking, compiling and evaluation of expressions and filters.
  add_executable(expression_eval_fuzz ${CAIRN_SQL_FUZZ_DIR}/expression_eval_fuzz.cpp)
  target_compile_options(expression_eval_fuzz PRIVATE -fsanitize=fuzzer,address)
  target_link_options(expression_eval_fuzz PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(expression_eval_fuzz PRIVATE cairn)
endif()

# The differential SELECT test runs SQLite beside the engine as its oracle.
find_package(SQLite3 REQUIRED)
target_link_libraries(test_sql PRIVATE SQLite::SQLite3)

# The table statement tests read what CREATE TABLE wrote with the storage
# tests' independent readers of the formats.
target_sources(test_sql PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/storage/data_file_reader.cpp
                                ${CMAKE_CURRENT_SOURCE_DIR}/storage/index_reader.cpp)
