// The owner of a connected peer's socket, from the kernel's socket tables.
#include "peer_owner.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/owned_fd.h"

namespace amerxd {

bool PeerIdentity::mayRunAs(uid_t runUid) const { return actsAsAnyone() || (kind == LOCAL && uid == runUid); }

std::string PeerIdentity::describe() const {
    switch (kind) {
    case REMOTE: return "remote peer";
    case LOCAL: return "local peer uid " + std::to_string(uid);
    case LOCAL_UNKNOWN: break;
    }
    return "local peer of unknown uid";
}

namespace {

// Whether the diagnostics reply names exactly the peer's end and ours: an IPv6 socket talking IPv4
// shows its addresses as IPv4-mapped ones.
bool sameAddressPair(const inet_diag_msg& r, const sockaddr_in& local, const sockaddr_in& peer) {
    if (r.id.idiag_sport != peer.sin_port || r.id.idiag_dport != local.sin_port) return false;
    if (r.idiag_family == AF_INET)
        return r.id.idiag_src[0] == peer.sin_addr.s_addr && r.id.idiag_dst[0] == local.sin_addr.s_addr;
    if (r.idiag_family != AF_INET6) return false;
    auto mapped = [](const __be32* a, in_addr v4) {
        return a[0] == 0 && a[1] == 0 && a[2] == htonl(0xffff) && a[3] == v4.s_addr;
    };
    return mapped(r.id.idiag_src, peer.sin_addr) && mapped(r.id.idiag_dst, local.sin_addr);
}

SocketOwner ownerFromDiagnostics(const inet_diag_msg& r, const sockaddr_in& local, const sockaddr_in& peer) {
    SocketOwner owner;
    // A listener is what the look-up falls back to when no connected socket matches.
    if (r.idiag_state == TCP_LISTEN) {
        owner.result = SocketOwner::ABSENT;
        return owner;
    }
    // A socket that no process holds (closed, in TIME_WAIT) reports uid 0: it is nobody's, not root's.
    if (!sameAddressPair(r, local, peer) || r.idiag_inode == 0) {
        owner.result = SocketOwner::ORPHANED;
        return owner;
    }
    owner.result = SocketOwner::OWNED;
    owner.uid = static_cast<uid_t>(r.idiag_uid);
    return owner;
}

}  // namespace

SocketOwner ownerBySocketDiagnostics(const sockaddr_in& local, const sockaddr_in& peer) {
    SocketOwner unavailable;
    norda::UniqueFd nl(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!nl) return unavailable;
    // The kernel answers while the request is sent; the bound only guards against one that does not.
    struct timeval bound = {1, 0};
    setsockopt(nl.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message = {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The socket at the peer's end: its source is the peer's address, its destination ours.
    message.request.id.idiag_sport = peer.sin_port;
    message.request.id.idiag_dport = local.sin_port;
    message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    if (sendto(nl.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return unavailable;
    alignas(nlmsghdr) char reply[8192];
    ssize_t got = recv(nl.get(), reply, sizeof reply, 0);
    if (got <= 0) return unavailable;
    int left = static_cast<int>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_seq != message.header.nlmsg_seq) continue;
        if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            if (error->error != -ENOENT) return unavailable;
            SocketOwner absent;
            absent.result = SocketOwner::ABSENT;
            return absent;
        }
        if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return ownerFromDiagnostics(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)), local, peer);
    }
    return unavailable;
}

namespace {

struct TableLine {
    char local[64];  // address:port as the kernel prints it
    char remote[64];
    unsigned long uid;
    unsigned long inode;
};

bool parseTableLine(const char* text, TableLine& line) {
    return std::sscanf(text, "%*s %63s %63s %*s %*s %*s %*s %lu %*s %lu", line.local, line.remote, &line.uid,
                       &line.inode) == 4;
}

// Calls `each` for every socket line of the table; false when it cannot be read.
template <class Each>
bool forEachLine(const std::string& path, Each each) {
    norda::UniqueFile table(std::fopen(path.c_str(), "re"));
    if (!table) return false;
    char text[512];
    bool header = true;
    while (std::fgets(text, sizeof text, table.get()) != nullptr) {
        bool whole = std::strchr(text, '\n') != nullptr;
        TableLine line;
        if (!header && parseTableLine(text, line)) each(line);
        header = false;
        // The rest of a line too long for the buffer is no line of its own.
        for (int c = 0; !whole && (c = std::fgetc(table.get())) != EOF && c != '\n';) {}
    }
    return true;
}

// Whether the "tcp6" end `v6` ("<32 hex digits>:<port>") is the IPv4-mapped form of the "tcp" end `v4`
// ("<8 hex digits>:<port>"). The kernel prints each 32-bit word in its own byte order, so the mapping
// word reads either way round; the address word is printed as in the IPv4 table.
bool mappedEnd(const char* v6, const char* v4) {
    if (std::strlen(v6) != 37 || std::strlen(v4) != 13 || std::strncmp(v6, "0000000000000000", 16) != 0) return false;
    if (std::strncmp(v6 + 16, "0000FFFF", 8) != 0 && std::strncmp(v6 + 16, "FFFF0000", 8) != 0) return false;
    return std::strcmp(v6 + 24, v4) == 0;
}

// Folds one candidate for the peer's socket into the answer: any orphan or disagreement leaves no owner.
void addCandidate(SocketOwner& owner, const TableLine& line) {
    if (line.inode == 0 || (owner.result == SocketOwner::OWNED && owner.uid != line.uid)) {
        owner.result = SocketOwner::ORPHANED;
    } else if (owner.result == SocketOwner::ABSENT) {
        owner.result = SocketOwner::OWNED;
        owner.uid = static_cast<uid_t>(line.uid);
    }
}

}  // namespace

SocketOwner ownerBySocketTables(int fd, const char* procNet) {
    SocketOwner owner;
    struct stat own;
    if (fstat(fd, &own) != 0 || !S_ISSOCK(own.st_mode)) return owner;
    std::string v4 = std::string(procNet) + "/tcp", v6 = std::string(procNet) + "/tcp6";
    TableLine ours = {};
    bool found = false;
    bool readable = forEachLine(v4, [&](const TableLine& line) {
        if (!found && line.inode == own.st_ino) {
            ours = line;
            found = true;
        }
    });
    if (!readable || !found) return owner;
    owner.result = SocketOwner::ABSENT;
    forEachLine(v4, [&](const TableLine& line) {
        if (std::strcmp(line.local, ours.remote) == 0 && std::strcmp(line.remote, ours.local) == 0)
            addCandidate(owner, line);
    });
    // Without IPv6 the table is missing, and so is every socket it would list.
    forEachLine(v6, [&](const TableLine& line) {
        if (mappedEnd(line.local, ours.remote) && mappedEnd(line.remote, ours.local)) addCandidate(owner, line);
    });
    return owner;
}

bool addressIsLocal(in_addr address) {
    uint32_t host = ntohl(address.s_addr);
    if ((host >> 24) == 127 || host == 0) return true;
    ifaddrs* list = nullptr;
    // Not knowing this machine's addresses, take every address for one of them: a peer is then never
    // mistaken for a remote host, which any local user could otherwise pass for.
    if (getifaddrs(&list) != 0) return true;
    bool local = false;
    for (ifaddrs* i = list; i != nullptr && !local; i = i->ifa_next)
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
            local = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address.s_addr;
    freeifaddrs(list);
    return local;
}

PeerIdentity identifyPeer(int fd) {
    PeerIdentity identity;
    sockaddr_in local = {}, peer = {};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || local.sin_family != AF_INET ||
        peer.sin_family != AF_INET)
        return identity;
    SocketOwner owner = ownerBySocketDiagnostics(local, peer);
    if (owner.result == SocketOwner::UNAVAILABLE) owner = ownerBySocketTables(fd);
    switch (owner.result) {
    case SocketOwner::OWNED:
        identity.kind = PeerIdentity::LOCAL;
        identity.uid = owner.uid;
        break;
    case SocketOwner::ORPHANED: break;
    case SocketOwner::ABSENT:
    case SocketOwner::UNAVAILABLE:
        // Found nowhere here: a local address still means a local peer, one whose owner is unknown.
        if (!addressIsLocal(peer.sin_addr)) identity.kind = PeerIdentity::REMOTE;
        break;
    }
    return identity;
}

}  // namespace amerxd
