# cmake --install with GLIMPSE_GNOME_HELPER_GROUP set: the system-wide form for GNOME. The helper
# becomes setgid to that group (the kernel then keeps LD_PRELOAD and ptrace out of it), the
# extension goes to share/gnome-shell/extensions answering only callers of that effective group,
# and a session.d policy lets only that group send to the extension's name. Included after the
# helper's own install rule, as it changes the installed helper.
set(GLIMPSE_GNOME_HELPER_GROUP "" CACHE STRING
  "Group for a system-wide install on GNOME (setgid helper, extension and bus policy); empty: none")
if(GLIMPSE_GNOME_HELPER_GROUP)
  # The shell loads one format: the one of the shell found now, else ES modules.
  execute_process(COMMAND gnome-shell --version OUTPUT_VARIABLE shell_version ERROR_QUIET)
  string(REGEX MATCH "[0-9]+" shell_major "${shell_version}")
  set(format modules)
  if(shell_major AND shell_major LESS 45)
    set(format legacy)
  endif()
  install(DIRECTORY ${GLIMPSE_GNOME_EXTENSION_DIR}/${format}/${GLIMPSE_GNOME_EXTENSION_UUID}
    DESTINATION share/gnome-shell/extensions)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/session-policy.conf.in
    ${GLIMPSE_GNOME_EXTENSION_DIR}/org.mirelt.GlimpseShell.conf @ONLY)
  install(FILES ${GLIMPSE_GNOME_EXTENSION_DIR}/org.mirelt.GlimpseShell.conf
    DESTINATION share/dbus-1/session.d)
  install(CODE "
    set(group \"${GLIMPSE_GNOME_HELPER_GROUP}\")
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    execute_process(COMMAND getent group \${group} OUTPUT_VARIABLE entry RESULT_VARIABLE failed)
    if(failed OR NOT entry MATCHES \"^[^:]*:[^:]*:([0-9]+):\")
      message(FATAL_ERROR \"There is no group \${group} for the GNOME install.\")
    endif()
    file(WRITE \"\${root}/share/gnome-shell/extensions/${GLIMPSE_GNOME_EXTENSION_UUID}/allowed-executables\"
      \"egid:\${CMAKE_MATCH_1}\\n\")
    execute_process(COMMAND chgrp \${group} \"\${root}/bin/mirelt-glimpse-helper\" RESULT_VARIABLE failed)
    if(NOT failed)
      execute_process(COMMAND chmod 2755 \"\${root}/bin/mirelt-glimpse-helper\" RESULT_VARIABLE failed)
    endif()
    if(failed)
      message(FATAL_ERROR \"The helper could not be made setgid \${group}.\")
    endif()")
endif()
