# Remote inputs (http, https, s3) read by the real driver from the loopback
# server of the client tests; outputs compared with the local run by samtools.
add_test(NAME e2e.remote_inputs
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/remote_check.sh" "$<TARGET_FILE:driver>"
                 "${PROJECT_SOURCE_DIR}/tests/base/http/http_test_server.py" "${PROJECT_SOURCE_DIR}/demo/ref.fa"
                 "${data}/demo_subset.bam" "${CMAKE_CURRENT_BINARY_DIR}/cases/remote_inputs")
set_tests_properties(e2e.remote_inputs PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
