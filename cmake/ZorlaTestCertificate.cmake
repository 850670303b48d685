# zorla_test_certificate(PREFIX EXTENSION...)
# Makes PREFIX.pem and PREFIX.key once per build folder: a self-signed P-256 certificate for
# 127.0.0.1 that only the tests (or the demo) trust, with the given X.509 extension lines besides
# the CA ones.
# Its validity starts years back, not at the moment of the build, so a machine whose clock is set
# back between the build and the test run still finds it valid.
function(zorla_test_certificate prefix)
  if(EXISTS ${prefix}.pem)
    return()
  endif()
  find_program(OPENSSL openssl REQUIRED)
  set(work ${prefix}.ca)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  file(WRITE ${work}/index.txt "")
  file(WRITE ${work}/serial "01\n")
  list(JOIN ARGN "\n" extensions)
  file(WRITE ${work}/ca.cnf "[ca]
default_ca = test
[test]
database = ${work}/index.txt
new_certs_dir = ${work}
serial = ${work}/serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
[extensions]
basicConstraints = critical,CA:true
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
${extensions}
")
  execute_process(
    COMMAND ${OPENSSL} req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
            -keyout ${prefix}.key -out ${work}/request.csr -subj /CN=127.0.0.1
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
  execute_process(
    COMMAND ${OPENSSL} ca -batch -selfsign -notext -config ${work}/ca.cnf
            -keyfile ${prefix}.key -in ${work}/request.csr -out ${prefix}.pem
            -startdate 20200101000000Z -enddate 20491231235959Z -extensions extensions
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
endfunction()
