# Remote inputs through private tinyproxy (CONNECT, Basic) and microsocks
# (SOCKS5, user/password) instances: outputs equal the direct run.
add_test(NAME e2e.remote_proxy
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/remote_proxy_check.sh" "$<TARGET_FILE:driver>"
                 "${PROJECT_SOURCE_DIR}/tests/base/http/http_test_server.py" "${PROJECT_SOURCE_DIR}/demo/ref.fa"
                 "${data}/demo_subset.bam" "${CMAKE_CURRENT_BINARY_DIR}/cases/remote_proxy")
set_tests_properties(e2e.remote_proxy PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
