// Socket addresses from a script's host text: IPv4, IPv6 with an optional "%scope", and
// the pick by the socket's family. Numeric forms need no resolver; names go to the
// system resolver and its failures are kept as -10000 - (resolver error).
#include "sockaddr_conv.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

namespace
{

constexpr size_t max_looked_up_name = 255;

void report_lookup_error(php_socket *php_sock, int resolver_error)
{
    PHP_SOCKET_ERROR(php_sock, "Host lookup failed", -10000 - resolver_error);
}

// getaddrinfo reports through its own codes and leaves h_errno as an earlier call set
// it; the error kept must describe this lookup, so the code is turned into the
// resolver error it stands for.
int resolver_error_of(int gai_error)
{
    switch (gai_error) {
    case EAI_NONAME:
        return HOST_NOT_FOUND;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return NO_DATA;
    case EAI_AGAIN:
        return TRY_AGAIN;
    default:
        return NO_RECOVERY;
    }
}

struct addrinfo_list {
    addrinfo *head = nullptr;
    ~addrinfo_list()
    {
        if (head) {
            freeaddrinfo(head);
        }
    }
};

} // namespace

extern "C" int php_set_inet_addr(struct sockaddr_in *sin, char *string, php_socket *php_sock)
{
    struct in_addr tmp;
    if (inet_aton(string, &tmp)) {
        sin->sin_addr.s_addr = tmp.s_addr;
        return 1;
    }
    // A name this long is no host name; it is refused as an unknown host (the
    // resolver's own error would be whatever an earlier lookup left).
    if (strlen(string) > max_looked_up_name) {
        report_lookup_error(php_sock, HOST_NOT_FOUND);
        return 0;
    }
    struct hostent *host_entry = gethostbyname(string);
    if (!host_entry) {
        report_lookup_error(php_sock, h_errno);
        return 0;
    }
    if (host_entry->h_addrtype != AF_INET) {
        php_error_docref(nullptr, E_WARNING,
                         "Host lookup failed: Non AF_INET domain returned on AF_INET socket");
        return 0;
    }
    memcpy(&sin->sin_addr.s_addr, host_entry->h_addr_list[0], static_cast<size_t>(host_entry->h_length));
    return 1;
}

extern "C" int php_set_inet6_addr(struct sockaddr_in6 *sin6, char *string, php_socket *php_sock)
{
    const char *scope = strchr(string, '%');
    struct in6_addr tmp;
    if (inet_pton(AF_INET6, string, &tmp) > 0) {
        memcpy(sin6->sin6_addr.s6_addr, &tmp, sizeof(tmp));
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG;
        addrinfo_list results;
        int gai_error = getaddrinfo(string, nullptr, &hints, &results.head);
        if (gai_error != 0 || !results.head) {
            report_lookup_error(php_sock, resolver_error_of(gai_error));
            return 0;
        }
        if (results.head->ai_family != AF_INET6 || results.head->ai_addrlen != sizeof(struct sockaddr_in6)) {
            php_error_docref(nullptr, E_WARNING,
                             "Host lookup failed: Non AF_INET6 domain returned on AF_INET6 socket");
            return 0;
        }
        memcpy(sin6->sin6_addr.s6_addr,
               reinterpret_cast<sockaddr_in6 *>(results.head->ai_addr)->sin6_addr.s6_addr,
               sizeof(struct in6_addr));
    }
    if (!scope) {
        return 1;
    }
    scope++;
    zend_long lval = 0;
    double dval = 0;
    if (is_numeric_string(scope, strlen(scope), &lval, &dval, 0) == IS_LONG) {
        sin6->sin6_scope_id = lval > 0 ? static_cast<uint32_t>(lval) : 0;
        return 1;
    }
    unsigned scope_id = 0;
    php_string_to_if_index(scope, &scope_id);
    sin6->sin6_scope_id = scope_id;
    return 1;
}

extern "C" int php_set_inet46_addr(struct sockaddr *ss, socklen_t *ss_len, char *string, php_socket *php_sock)
{
    if (php_sock->type == AF_INET) {
        struct sockaddr_in t {
        };
        if (php_set_inet_addr(&t, string, php_sock)) {
            memcpy(ss, &t, sizeof(t));
            ss->sa_family = AF_INET;
            *ss_len = sizeof(t);
            return 1;
        }
    } else if (php_sock->type == AF_INET6) {
        struct sockaddr_in6 t {
        };
        if (php_set_inet6_addr(&t, string, php_sock)) {
            memcpy(ss, &t, sizeof(t));
            ss->sa_family = AF_INET6;
            *ss_len = sizeof(t);
            return 1;
        }
    } else {
        php_error_docref(nullptr, E_WARNING,
                         "IP address used in the context of an unexpected type of socket");
    }
    return 0;
}
