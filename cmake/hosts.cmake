# What a host program gets besides its build: its man page, made at build time from its own
# --help by help2man (so that the page says what the program says), and a place in the install
# (`cmake --install BUILD --prefix PREFIX`: the program in bin/, its page in share/man/man1/).
include(GNUInstallDirs)
find_program(PEN_HELP2MAN help2man)
if(NOT PEN_HELP2MAN)
  message(WARNING "help2man was not found: the hosts' man pages are not made "
                  "(scripts/install-deps installs it)")
endif()

# pen_host(TARGET "what it does, in a few words")
function(pen_host target summary)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT PEN_HELP2MAN)
    return()
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/man1/${target}.1)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man/man1
    # The help's Chinese halves need a UTF-8 locale, in the program and in help2man alike.
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
            ${PEN_HELP2MAN} --no-info --locale=C.UTF-8 --name=${summary} --output=${page}
            $<TARGET_FILE:${target}>
    DEPENDS ${target}
    COMMENT "Man page of ${target}, from its --help"
    VERBATIM)
  add_custom_target(${target}-man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
