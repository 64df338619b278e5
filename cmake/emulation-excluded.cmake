# The tests left out of a cross build's run under emulation: the one list, read by ctest.
# Pairs of a ctest name pattern (a regular expression) and the reason ctest prints for it.
# Only tests that must start a native program of a real host that cannot take a module built
# for ARM, or that need a kernel facility the emulator lacks or gets wrong; their modules still cross-build
# and their other tests run.
set(ADDONS_EMULATION_EXCLUDED
  "^Realm(Test)?[./]"
    "starts the build machine's KDC and Kerberos tools, which cannot load the ARM module"
  "^mail_server\\."
    "starts the build machine's mail server tools, which cannot load the ARM plug-in"
  "^fuzz_sockets_replay$"
    "the emulator's recvmsg passes the kernel more control room than asked and copies all it got back past the program's buffer, so received descriptors and the heap differ from the target's"
)

# Disables each of the tests named that a pattern above matches, and says why. Called both where
# the build declares a test and from the files ctest reads after discovering a program's tests.
function(addons_exclude_under_emulation)
  foreach(test IN LISTS ARGN)
    set(rules ${ADDONS_EMULATION_EXCLUDED})
    while(rules)
      list(POP_FRONT rules pattern reason)
      if(test MATCHES "${pattern}")
        set_tests_properties(${test} PROPERTIES DISABLED TRUE)
        message(NOTICE "not run under emulation: ${test}: ${reason}")
        break()
      endif()
    endwhile()
  endforeach()
endfunction()
