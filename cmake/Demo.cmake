# The demo build: deployment values that point at the loopback release server of demo/, with
# keys and a TLS certificate made here, in the build folder, the first time the build is
# configured. No secret key ever lands in the source tree.
set(ZORLA_DEMO_PORT 47613 CACHE STRING "Port of the demo release server on 127.0.0.1")
set(ZORLA_DEMO_DIR ${PROJECT_BINARY_DIR}/demo-secrets)
file(MAKE_DIRECTORY ${ZORLA_DEMO_DIR})

find_program(MINISIGN minisign REQUIRED)

# A minisign key pair without a password; the public key file is rewritten with the colon form
# of the comment so its base64 text has the usual 152 characters.
function(zorla_demo_key name out_var)
  set(secret ${ZORLA_DEMO_DIR}/${name}.key)
  set(public ${ZORLA_DEMO_DIR}/${name}.pub)
  if(NOT EXISTS ${secret})
    execute_process(COMMAND ${MINISIGN} -G -W -f -p ${public}.raw -s ${secret}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(STRINGS ${public}.raw lines)
    list(GET lines 0 comment)
    list(GET lines 1 key)
    string(REGEX REPLACE "public key ([0-9A-F]+)$" "public key: \\1" comment "${comment}")
    file(WRITE ${public} "${comment}\n${key}\n")
  endif()
  execute_process(COMMAND base64 -w0 ${public} OUTPUT_VARIABLE encoded COMMAND_ERROR_IS_FATAL ANY)
  set(${out_var} "${encoded}" PARENT_SCOPE)
endfunction()

zorla_demo_key(product ZORLA_PRODUCT_PUBLIC_KEY)
zorla_demo_key(launcher ZORLA_LAUNCHER_PUBLIC_KEY)

# A self-signed certificate for 127.0.0.1, trusted by the demo launcher alone.
zorla_test_certificate(${ZORLA_DEMO_DIR}/tls "subjectAltName = IP:127.0.0.1")

set(demo_host "https://127.0.0.1:${ZORLA_DEMO_PORT}")
set(ZORLA_PRODUCT_UPDATE_URL "${demo_host}/wp-json/tumblox-scan/v1/desktop/update")
set(ZORLA_PRODUCT_WEBSITE "${demo_host}/vexil-terminal/")
set(ZORLA_LAUNCHER_UPDATE_ENDPOINT "${demo_host}/launcher/latest.json")
set(ZORLA_TRUSTED_CA_FILE "${ZORLA_DEMO_DIR}/tls.pem")
