// Who is at the other end of an accepted connection. For a peer on this machine the kernel records the
// owner of its socket; a peer elsewhere can only be known by its address.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <string>

namespace amerxd {

struct PeerIdentity {
    enum Kind {
        REMOTE,         // another machine: the allowed-hosts setting is its only gate
        LOCAL,          // this machine, its socket owned by `uid`
        LOCAL_UNKNOWN,  // this machine, owner not known (gone, ambiguous, or not to be found): no user at all
    };
    Kind kind = LOCAL_UNKNOWN;
    uid_t uid = 0;

    // Whether requests from this peer may run something as `uid`: root and remote peers as anyone,
    // others only as themselves.
    bool mayRunAs(uid_t runUid) const;
    // Whether it may run something as any user at all.
    bool actsAsAnyone() const { return kind == REMOTE || (kind == LOCAL && uid == 0); }
    // "local peer uid 1000", "local peer of unknown uid", "remote peer".
    std::string describe() const;
};

// The identity of the peer of the accepted IPv4 TCP connection `fd`, asked once, when it is accepted:
// later the peer could close and another socket take its address and port.
PeerIdentity identifyPeer(int fd);

// What the kernel's socket tables say about the socket at `peer` connected to `local`.
struct SocketOwner {
    enum Result {
        OWNED,        // found, owned by `uid`
        ORPHANED,     // found, but no longer owned by a process (closed, in TIME_WAIT), or ambiguous
        ABSENT,       // no such socket on this machine
        UNAVAILABLE,  // the tables could not be asked
    };
    Result result = UNAVAILABLE;
    uid_t uid = 0;
};

// Through the socket-diagnostics netlink interface, by the exact address pair.
SocketOwner ownerBySocketDiagnostics(const sockaddr_in& local, const sockaddr_in& peer);
// Through the socket tables under `procNet` (normally "/proc/net"): the line of our own socket `fd` (found by
// its inode) gives the kernel's text for both ends, whatever the byte order it prints them in; the peer's
// socket is the line with the two ends swapped, in "tcp" or, as an IPv4-mapped address, in "tcp6".
SocketOwner ownerBySocketTables(int fd, const char* procNet = "/proc/net");

// Whether the IPv4 address (network order) is this machine's: the whole loopback range, the unspecified
// address, or an address of one of its interfaces.
bool addressIsLocal(in_addr address);

}  // namespace amerxd
