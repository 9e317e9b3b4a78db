# The Windows build's tests under wine. wine keeps a prefix (its Windows
# folder tree) and a server process; both are made before the first test and
# the server is kept running until after the last, so that what a test sees
# is the program's own output and status, never wine starting up: a prefix
# made on first use, a server that concurrent runs start and stop under one
# another, or wine 10's complaint that XDG_RUNTIME_DIR is not set.
add_test(NAME wine_start
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wine_server.sh start)
add_test(NAME wine_stop
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wine_server.sh stop)
# Making the prefix takes wine a minute or so on a small machine.
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine
                     SKIP_RETURN_CODE 77 TIMEOUT 600)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 120)

# Gives every test of the calling folder wine's environment, and the tests
# that run wine the server; called once the folder's tests are defined.
function(rec2csv_use_wine)
  get_property(tests DIRECTORY PROPERTY TESTS)
  set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT
               WINEPREFIX=${PROJECT_BINARY_DIR}/wine/prefix
               XDG_RUNTIME_DIR=${PROJECT_BINARY_DIR}/wine/runtime
               WINEDEBUG=-all)
  list(REMOVE_ITEM tests wine_start wine_stop)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY FIXTURES_REQUIRED wine)
  endif()
endfunction()
cmake_language(DEFER CALL rec2csv_use_wine)
