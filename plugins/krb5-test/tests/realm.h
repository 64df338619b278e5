// A private Kerberos realm for one test: database, KDC on a free loopback port and profiles that
// load the module under test on both sides, all in a temporary directory removed at the end.
#pragma once

#include <string>
#include <sys/types.h>

struct test_realm {
    std::string dir;
    std::string realm = "TEST.ROUTER";
    int port = 0;
    pid_t kdc_pid = -1;

    // Creates the database and the profiles and points KRB5_CONFIG / KRB5_KDC_PROFILE at them.
    // Returns an empty text on success, otherwise what went wrong.
    std::string create(const std::string &module_path);
    // Feeds commands to kadmin.local; its output is discarded, since it echoes passwords.
    std::string admin(const std::string &commands);
    // Starts the KDC and waits until it accepts connections.
    std::string start_kdc();
    // Stops the KDC; returns what the sanitizers reported in the KDC process (sanitized builds).
    std::string stop_kdc();
    // Stops what is still running and removes the directory.
    ~test_realm();

    std::string path(const char *name) const { return dir + "/" + name; }
};

// A fresh random password, so the realm holds no fixed secret.
std::string random_password();
