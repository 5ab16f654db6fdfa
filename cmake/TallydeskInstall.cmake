# Where `cmake --install` puts things: the programs in bin/, the two shared
# libraries in a folder of their own under the library folder (lib/tallydesk,
# or lib/<multiarch>/tallydesk for the prefix /usr), since nothing outside
# the project links them; the programs find them through a run path relative
# to themselves, so an installed tree works wherever it is unpacked. The build
# tree keeps everything in build/*/bin with the run path $ORIGIN.
include(GNUInstallDirs)

set(TALLYDESK_INSTALL_LIBDIR "${CMAKE_INSTALL_LIBDIR}/tallydesk")
# Lower case, as Debian names the package's documentation folder.
set(TALLYDESK_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/tallydesk")

# tallydesk_install_programs(target...): into bin/, finding the libraries.
# (tallydesk-cli goes here too once it exists.)
function(tallydesk_install_programs)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${TALLYDESK_INSTALL_LIBDIR}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
endfunction()

# tallydesk_install_libraries(target...): the shared libraries the programs load.
function(tallydesk_install_libraries)
  install(TARGETS ${ARGN} LIBRARY DESTINATION ${TALLYDESK_INSTALL_LIBDIR})
endfunction()
