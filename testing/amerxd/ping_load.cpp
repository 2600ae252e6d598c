// Ping load for amerxd (load-test helper): N connections each send M pings back to back and time each
// reply; prints pings per second and latency percentiles. Given a second port, each connection has a twin
// to the second peer, and the two take turns ping by ping, so that both peers meet the same machine from
// one ping to the next; a line of figures for each port. With --echo it is instead the raw
// TCP peer to compare with: a thread per connection that answers each ping's bytes with the reply's bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "support/file_io.h"

namespace {

// MERXD_CMD_PING "x", MERXD_VERSION_ID "0.08" (end mark on the last), written out byte by byte.
const unsigned char kPing[] = {0, 0, 0, 2, 0x18, 0, 0, 0, 'x', 0, 0x80, 0, 0, 5, 0, 9, 0, 0, '0', '.', '0', '8', 0};
const unsigned char kReply[] = {0x80, 0, 0, 2, 0x98, 0, 0, 0, '1', 0};

// Listens on a free loopback port, prints it, and serves until stdin closes.
int echoServer() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 128) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        std::perror("echo server");
        return 1;
    }
    std::printf("%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    std::thread([] {
        char c;
        while (read(0, &c, 1) > 0) {}
        std::exit(0);
    }).detach();
    for (;;) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::thread([fd] {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            unsigned char request[sizeof kPing];
            while (norda::readAll(fd, request, sizeof request) == static_cast<ssize_t>(sizeof request))
                if (write(fd, kReply, sizeof kReply) != static_cast<ssize_t>(sizeof kReply)) break;
            close(fd);
        }).detach();
    }
}

// One ping on a connection: its round trip in microseconds, or -1 when the answer is not the reply.
double pingOnce(int fd) {
    unsigned char reply[sizeof kReply];
    auto start = std::chrono::steady_clock::now();
    if (write(fd, kPing, sizeof kPing) != static_cast<ssize_t>(sizeof kPing) ||
        norda::readAll(fd, reply, sizeof reply) != static_cast<ssize_t>(sizeof reply) ||
        std::memcmp(reply, kReply, sizeof reply) != 0)
        return -1;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Connects to a loopback port and has one ping answered; -1 on any failure.
int connectAndPing(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || pingOnce(fd) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The pings of every connection to one peer.
struct Peer {
    int port = 0;
    std::vector<double> latencies;
};

// A connection and its twin to the second peer, which take turns: each its own client thread, as a
// connection alone has, so that the system places each pair of client and server as it would alone.
struct Twins {
    std::binary_semaphore turn[2]{std::binary_semaphore(1), std::binary_semaphore(0)};
    std::atomic<bool> stop{false};
};

// With two peers each rate is that peer's share of the run: both were pinged in the same seconds.
void printFigures(Peer& peer, int connections, double seconds, bool paired, bool failed) {
    auto& sorted = peer.latencies;
    std::sort(sorted.begin(), sorted.end());
    auto pct = [&](double p) {
        return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, static_cast<size_t>(sorted.size() * p))];
    };
    if (paired) std::printf("port %d ", peer.port);
    std::printf("ping  %2d connection(s): %8.0f pings/s  latency p50 %6.1f us  p90 %6.1f us  p99 %6.1f us%s\n",
                connections, sorted.size() / seconds, pct(0.5), pct(0.9), pct(0.99), failed ? "  (FAILURES)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--echo") == 0) return echoServer();
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: ping_load <port> <connections> <pings each> [<second port>] | ping_load --echo\n");
        return 2;
    }
    std::vector<Peer> peers(argc - 3);
    peers[0].port = std::atoi(argv[1]);
    if (argc == 5) peers[1].port = std::atoi(argv[4]);
    bool paired = peers.size() > 1;
    int connections = std::atoi(argv[2]);
    int pings = std::atoi(argv[3]);
    std::deque<Twins> twins(connections);
    std::mutex lock;
    std::atomic<int> failures{0};
    std::barrier ready(connections * static_cast<int>(peers.size()) + 1);
    // Connections are made one at a time, each answered once before the next is made: connecting all
    // at once overflows a short listen backlog, and the connections that then wait for the client's
    // retry cost every later ping more (measured: about twice the processor time per ping and over twice
    // the p50 on a quiet machine), whichever server they reach.
    std::mutex connecting;
    auto worker = [&](Twins& pair, size_t p) {
        int fd;
        {
            std::lock_guard<std::mutex> guard(connecting);
            fd = connectAndPing(peers[p].port);
        }
        if (fd < 0) {
            ++failures;
            pair.stop = true;
        }
        // Rates are of connections already made: the listen backlog's connect retries are not pings.
        ready.arrive_and_wait();
        std::vector<double> mine;
        mine.reserve(static_cast<size_t>(pings));
        for (int i = 0; i < pings; ++i) {
            if (paired) pair.turn[p].acquire();
            double latency = pair.stop ? -1 : pingOnce(fd);
            if (latency >= 0)
                mine.push_back(latency);
            else if (!pair.stop.exchange(true))
                ++failures;
            if (paired) pair.turn[1 - p].release();
            if (latency < 0) break;
        }
        if (fd >= 0) close(fd);
        std::lock_guard<std::mutex> guard(lock);
        peers[p].latencies.insert(peers[p].latencies.end(), mine.begin(), mine.end());
    };
    std::vector<std::thread> threads;
    for (auto& pair : twins)
        for (size_t p = 0; p < peers.size(); ++p) threads.emplace_back(worker, std::ref(pair), p);
    ready.arrive_and_wait();
    auto start = std::chrono::steady_clock::now();
    for (auto& t : threads) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& peer : peers) printFigures(peer, connections, seconds, paired, failures > 0);
    return failures ? 1 : 0;
}
