# Run by cpack once the files are in its staging folder: every file the
# package puts under /etc becomes a conffile, so that dpkg keeps an
# administrator's changes at upgrades and asks before replacing them. The
# list is made from what was installed (the station's configuration here,
# the sign-in's PAM file from access/), so that no file is left off it.
file(GLOB_RECURSE etc_files LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
  "${CPACK_TEMPORARY_DIRECTORY}/etc/*")
list(SORT etc_files)
list(TRANSFORM etc_files PREPEND "/")
list(JOIN etc_files "\n" conffiles)
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/conffiles" "${conffiles}\n")
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CPACK_TOPLEVEL_DIRECTORY}/conffiles")
