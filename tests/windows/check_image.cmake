# Reads the header of a PE image with objdump and checks the fields the launcher's image fixes:
# the Windows GUI subsystem, 1 MiB of stack reserved and 4 KiB committed.
#   cmake -DOBJDUMP=... -DIMAGE=... -P check_image.cmake
execute_process(COMMAND ${OBJDUMP} -p ${IMAGE} OUTPUT_VARIABLE header RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${IMAGE}")
endif()
set(failures "")
foreach(field "Subsystem[ \t]+0*2[ \t]" "SizeOfStackReserve[ \t]+0*100000\n"
              "SizeOfStackCommit[ \t]+0*1000\n")
  if(NOT header MATCHES "${field}")
    string(APPEND failures "  no ${field}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${IMAGE}:\n${failures}")
endif()
message(STATUS "subsystem, stack reserve and commit as wanted")
