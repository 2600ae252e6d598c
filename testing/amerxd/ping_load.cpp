// Ping load for amerxd (load-test helper): N connections each send M pings back to back and time each
// reply; prints pings per second and latency percentiles. With --echo it is instead the raw TCP peer
// to compare with: a thread per connection that answers each ping's bytes with the reply's bytes.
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
#include <mutex>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--echo") == 0) return echoServer();
    if (argc != 4) {
        std::fprintf(stderr, "usage: ping_load <port> <connections> <pings each> | ping_load --echo\n");
        return 2;
    }
    int port = std::atoi(argv[1]);
    int connections = std::atoi(argv[2]);
    int pings = std::atoi(argv[3]);
    std::vector<double> latencies;
    std::mutex lock;
    std::atomic<int> failures{0};
    std::barrier ready(connections + 1);
    // Connections are made one at a time, each answered once before the next is made: connecting all
    // at once overflows a short listen backlog, and the connections that then wait for the client's
    // retry cost every later ping more (measured: about twice the processor time per ping and over twice
    // the p50 on a quiet machine), whichever server they reach.
    std::mutex connecting;
    auto worker = [&] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        unsigned char reply[sizeof kReply];
        {
            std::lock_guard<std::mutex> guard(connecting);
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                write(fd, kPing, sizeof kPing) != static_cast<ssize_t>(sizeof kPing) ||
                norda::readAll(fd, reply, sizeof reply) != static_cast<ssize_t>(sizeof reply) ||
                std::memcmp(reply, kReply, sizeof reply) != 0) {
                ++failures;
                close(fd);
                fd = -1;
            }
        }
        // Rates are of connections already made: the listen backlog's connect retries are not pings.
        ready.arrive_and_wait();
        if (fd < 0) return;
        std::vector<double> mine;
        mine.reserve(static_cast<size_t>(pings));
        for (int i = 0; i < pings; ++i) {
            auto start = std::chrono::steady_clock::now();
            if (write(fd, kPing, sizeof kPing) != static_cast<ssize_t>(sizeof kPing) ||
                norda::readAll(fd, reply, sizeof reply) != static_cast<ssize_t>(sizeof reply) ||
                std::memcmp(reply, kReply, sizeof reply) != 0) {
                ++failures;
                break;
            }
            mine.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        close(fd);
        std::lock_guard<std::mutex> guard(lock);
        latencies.insert(latencies.end(), mine.begin(), mine.end());
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) threads.emplace_back(worker);
    ready.arrive_and_wait();
    auto start = std::chrono::steady_clock::now();
    for (auto& t : threads) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) {
        return latencies.empty() ? 0.0
                                 : latencies[std::min(latencies.size() - 1, static_cast<size_t>(latencies.size() * p))];
    };
    std::printf("ping  %2d connection(s): %8.0f pings/s  latency p50 %6.0f us  p90 %6.0f us  p99 %6.0f us%s\n",
                connections, latencies.size() / seconds, pct(0.5), pct(0.9), pct(0.99), failures ? "  (FAILURES)" : "");
    return failures ? 1 : 0;
}
