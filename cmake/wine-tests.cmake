# Runs the Windows test binary through wine, one test per process, all on one
# wine desktop shown on an Xvfb. Tests are listed from the sources: listing
# them by running the binary would start wine from ctest itself, before its
# services are up.
find_program(CHATGLOT_WINESERVER wineserver REQUIRED)
find_program(CHATGLOT_XVFB Xvfb REQUIRED)
set(CHATGLOT_WINE_STATE "${CMAKE_BINARY_DIR}/wine")
set(wine_environment
  "WINEPREFIX=${CHATGLOT_WINE_STATE}/prefix"
  "CHATGLOT_WINE_STATE=${CHATGLOT_WINE_STATE}"
  "WINEDEBUG=-all"
  # No Mono or Gecko installer dialogue while the prefix is made.
  "WINEDLLOVERRIDES=mscoree,mshtml=")
set_target_properties(chatglot_tests PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-on-display.sh)

add_test(NAME wine_services_start COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-services.sh start ${CHATGLOT_WINE_STATE})
add_test(NAME wine_services_stop COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-services.sh stop ${CHATGLOT_WINE_STATE})
set_tests_properties(wine_services_start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${wine_environment}" TIMEOUT 120)
set_tests_properties(wine_services_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${wine_environment}")

get_target_property(test_sources chatglot_tests SOURCES)
list(FILTER test_sources INCLUDE REGEX "_test\\.cpp$")
gtest_add_tests(TARGET chatglot_tests SOURCES ${test_sources} TEST_LIST wine_tests)
set_tests_properties(${wine_tests} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${wine_environment}" TIMEOUT 120)

# https stand-ins on the build machine for the transport's TLS tests.
find_program(CHATGLOT_OPENSSL openssl REQUIRED)
find_program(CHATGLOT_PYTHON python3 REQUIRED)
add_test(NAME tls_stand_ins_start COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-tls-stand-ins.sh start ${CHATGLOT_WINE_STATE}
  ${PROJECT_SOURCE_DIR}/tests/win32/https_stand_in.py)
add_test(NAME tls_stand_ins_stop COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-tls-stand-ins.sh stop ${CHATGLOT_WINE_STATE})
set_tests_properties(tls_stand_ins_start PROPERTIES FIXTURES_SETUP tls TIMEOUT 60)
set_tests_properties(tls_stand_ins_stop PROPERTIES FIXTURES_CLEANUP tls)
# A process reads the Root store once: the stand-ins' CA is added to it, and
# removed again, by tests of their own, each its own wine process.
if(wine_tests MATCHES "Win32TlsStandIns")
  set_tests_properties(Win32TlsStandIns.TrustTheirCa PROPERTIES FIXTURES_SETUP tls_trust FIXTURES_REQUIRED "wine;tls")
  set_tests_properties(Win32TlsStandIns.ForgetTheirCa PROPERTIES FIXTURES_CLEANUP tls_trust FIXTURES_REQUIRED "wine;tls")
  set(tls_tests ${wine_tests})
  list(FILTER tls_tests INCLUDE REGEX "^Win32HttpTransport\\.Https")
  set_tests_properties(${tls_tests} PROPERTIES FIXTURES_REQUIRED "wine;tls;tls_trust")
endif()

# Every process of the prefix shares one input queue and its hooks: tests
# that press keys take turns.
set(keyboard_tests ${wine_tests})
list(FILTER keyboard_tests INCLUDE REGEX "^Win32(Listener|Synthesiser|Desktop|Program)")
if(keyboard_tests)
  set_tests_properties(${keyboard_tests} PROPERTIES RESOURCE_LOCK wine_keyboard)
endif()
