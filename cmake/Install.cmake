# cmake --install: the helper (with its modules) in bin/, the addon and the client as Node packages in
# lib/node_modules/ (the layout of a global npm prefix, so the client finds the helper in bin/),
# and the protocol schema in share/.
set(node_packages lib/node_modules)
install(TARGETS mirelt-glimpse-helper RUNTIME DESTINATION bin)
# The helper loads its desktop modules from its own folder.
list(TRANSFORM GLIMPSE_DESKTOP_MODULES PREPEND mirelt-glimpse- OUTPUT_VARIABLE module_targets)
install(TARGETS ${module_targets} LIBRARY DESTINATION bin)

set(material_package ${node_packages}/mirelt-window-material)
install(TARGETS mirelt_window_material LIBRARY DESTINATION ${material_package}/build/Release)
install(FILES mirelt-window-material/package.json mirelt-window-material/index.js
  mirelt-window-material/index.d.ts DESTINATION ${material_package})

set(client_package ${node_packages}/mirelt-glimpse-client)
install(FILES mirelt-glimpse-client/package.json mirelt-glimpse-client/index.js
  mirelt-glimpse-client/index.d.ts DESTINATION ${client_package})
install(FILES protocol/glimpse-helper.schema.json DESTINATION ${client_package} RENAME schema.json)
install(FILES protocol/glimpse-helper.schema.json DESTINATION share/mirelt-glimpse)
include(gnome-shell-extension/SystemInstall.cmake)
