# The update code's folders, lowest first, and for each the folders it builds
# on: its library links exactly these, and its sources include the headers of
# these and of no other folder. The install reports through the client (its
# progress, its outcome, the server it talks to), so the client never reaches
# up into the install; both use the files below them. Read by CMakeLists.txt
# and by check_includes.cmake.
set(ORVELLE_UPDATE_LAYERS files client install commands)
set(ORVELLE_UPDATE_USES_files "")
set(ORVELLE_UPDATE_USES_client files)
set(ORVELLE_UPDATE_USES_install files client)
set(ORVELLE_UPDATE_USES_commands client install)
