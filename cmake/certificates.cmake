# The local journal service's certificates, made once per build folder:
# a private certificate authority (the app's one extra trust anchor) and a
# loopback server certificate signed by it.
find_program(OPENSSL_EXECUTABLE openssl REQUIRED)

set(AMBREL_CERT_DIR "${CMAKE_BINARY_DIR}/certs")
set(AMBREL_CA_CERT "${AMBREL_CERT_DIR}/ca.pem")
set(AMBREL_SERVER_CERT "${AMBREL_CERT_DIR}/server.pem")
set(AMBREL_SERVER_KEY "${AMBREL_CERT_DIR}/server.key")

if(NOT EXISTS "${AMBREL_SERVER_CERT}")
  file(MAKE_DIRECTORY "${AMBREL_CERT_DIR}")
  file(WRITE "${AMBREL_CERT_DIR}/server.ext"
       "basicConstraints=CA:FALSE\n"
       "keyUsage=digitalSignature,keyEncipherment\n"
       "extendedKeyUsage=serverAuth\n"
       "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n")
  set(_run ${OPENSSL_EXECUTABLE})
  execute_process(
    COMMAND ${_run} req -x509 -newkey rsa:2048 -nodes -days 3650
            -subj "/CN=Ambrel local journal service CA"
            -addext "basicConstraints=critical,CA:TRUE"
            -addext "keyUsage=critical,keyCertSign,cRLSign"
            -keyout ca.key -out ca.pem
    WORKING_DIRECTORY "${AMBREL_CERT_DIR}" COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
  execute_process(
    COMMAND ${_run} req -newkey rsa:2048 -nodes -subj "/CN=localhost"
            -keyout server.key -out server.csr
    WORKING_DIRECTORY "${AMBREL_CERT_DIR}" COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
  execute_process(
    COMMAND ${_run} x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial
            -days 3650 -extfile server.ext -out server.pem
    WORKING_DIRECTORY "${AMBREL_CERT_DIR}" COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE "${AMBREL_CERT_DIR}/server.csr" "${AMBREL_CERT_DIR}/ca.key")
endif()
