# What `cmake --install` puts where: the programs in bin/, and on Linux beside them the
# desktop entry with its file types and icon, the man pages, q9flash's bash completion, the
# udev rule for FTDI adapters' latency timer, the README and the changelog.
include(GNUInstallDirs)

install(TARGETS q9flash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET q9updater)
  install(TARGETS q9updater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(q9_packaging ${PROJECT_SOURCE_DIR}/packaging)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${q9_packaging}/changelog
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(WIN32)
  return()
endif()

if(TARGET q9updater)
  install(FILES ${q9_packaging}/q9updater.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${q9_packaging}/q9updater-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
    RENAME q9updater.xml)
  install(FILES ${q9_packaging}/icons/q9updater.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${q9_packaging}/icons/q9updater-${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME q9updater.png)
  endforeach()
  install(FILES ${q9_packaging}/man/q9updater.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

if(TARGET q9_generated_docs)
  install(FILES ${CMAKE_BINARY_DIR}/share/man/man1/q9flash.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/share/bash-completion/q9flash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

# udev reads its rules below the prefix's lib/ (/usr/lib/udev/rules.d for a package).
install(FILES ${q9_packaging}/udev/60-q9updater-ftdi-latency.rules
  DESTINATION lib/udev/rules.d)
