# The tests left out of a cross build's run under emulation: the one list, read by ctest.
# Pairs of a ctest name pattern (a regular expression) and the reason ctest prints for it.
# Only tests that must start a native program of a real host that cannot take a module built
# for ARM, or that need a kernel facility the emulator lacks; their modules still cross-build
# and their other tests run.
set(ADDONS_EMULATION_EXCLUDED
  "^Realm(Test)?[./]"
    "starts the build machine's KDC and Kerberos tools, which cannot load the ARM module"
  "^mail_server\\."
    "starts the build machine's mail server tools, which cannot load the ARM plug-in"
)
