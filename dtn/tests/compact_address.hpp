// Addresses in the compact form the tests build expectations from: the address bytes, then the
// port big-endian; 6 bytes for IPv4, 18 for IPv6. Search values and saved-node records use it.
#pragma once

#include <arpa/inet.h>
#include <string>

inline std::string compact4(const char *ip, int port)
{
    unsigned char v[6];
    inet_pton(AF_INET, ip, v);
    v[4] = static_cast<unsigned char>(port >> 8);
    v[5] = static_cast<unsigned char>(port);
    return std::string(reinterpret_cast<char *>(v), 6);
}

inline std::string compact6(const char *ip, int port)
{
    unsigned char v[18];
    inet_pton(AF_INET6, ip, v);
    v[16] = static_cast<unsigned char>(port >> 8);
    v[17] = static_cast<unsigned char>(port);
    return std::string(reinterpret_cast<char *>(v), 18);
}
