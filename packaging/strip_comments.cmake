# Run by CPack on the staged files: the compilers' .comment and .note
# sections of the stripped binaries are of no use in a package (dh_strip
# drops them too).
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/*"
     "${CPACK_TEMPORARY_DIRECTORY}/usr/lib/*.so")
foreach(binary IN LISTS staged)
  execute_process(COMMAND objcopy --remove-section=.comment --remove-section=.note "${binary}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "objcopy failed on ${binary}")
  endif()
endforeach()
