// Fuzz target of the wire decoder and the datastream reader: the same bytes decoded whole, fed to
// the incremental decoder in pieces of varying size, and received through a socket must give the
// same datastreams and end the same way. Every decoded variable's printed form must stay on one line.
//
// Input: one byte that seeds the piece sizes, then the wire bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_report.h"
#include "gds_socket.h"
#include "gds_wire.h"

namespace {

using Variable = std::pair<uint16_t, std::string>;
using Stream = std::vector<Variable>;

// What one way of decoding made of the bytes: the complete datastreams, and how it ended.
struct Outcome {
    std::vector<Stream> streams;
    bool limitExceeded = false;  // a length limit was exceeded (the error's text in `error`)
    bool truncated = false;      // the bytes ended inside a datastream
    std::string error;
};

Stream copyOf(const GDSDatastream& ds) {
    Stream s;
    for (const auto& v : ds) s.emplace_back(v->identifier(), std::string(v->bytes()));
    return s;
}

size_t encodedSize(const std::vector<Stream>& streams) {
    size_t size = 0;
    for (const Stream& s : streams)
        for (const Variable& v : s) size += GDS_HEADER_SIZE + v.second.size();
    return size;
}

[[noreturn]] void disagree(const char* how, const Outcome& whole, const Outcome& other) {
    auto describe = [](const Outcome& o) {
        return std::to_string(o.streams.size()) + " datastreams, limit " + std::to_string(o.limitExceeded) +
               ", truncated " + std::to_string(o.truncated) + ", '" + o.error + "'";
    };
    fuzz::fail(std::string("decoders disagree (") + how + "): whole " + describe(whole) + "; other " + describe(other));
}

Outcome decodeWhole(const uint8_t* bytes, size_t count) {
    Outcome out;
    try {
        for (const GDSDatastream& ds : decodeGDSBytes(bytes, count)) out.streams.push_back(copyOf(ds));
    } catch (const GDSWireError& e) {
        if (e.errnum != EPROTO) std::abort();
        out.error = e.what();
    }
    return out;
}

// Feeds the decoder pieces of sizes drawn from `seed`; with `bounded`, never more than it needs.
Outcome decodeInPieces(const uint8_t* bytes, size_t count, unsigned seed, bool bounded) {
    Outcome out;
    size_t used = 0;
    try {
        while (used < count) {
            GDSDatastream ds;
            GDSDecoder decoder(ds);
            while (used < count && !decoder.complete()) {
                seed = seed * 1103515245u + 12345u;
                size_t piece = 1 + (seed >> 16) % 23;
                if (piece > count - used) piece = count - used;
                if (bounded && piece > decoder.needed()) piece = decoder.needed();
                size_t took = decoder.feed(bytes + used, piece);
                if (took == 0 || took > piece || (took < piece && !decoder.complete())) std::abort();
                used += took;
            }
            if (!decoder.complete()) {
                out.truncated = true;
                break;
            }
            out.streams.push_back(copyOf(ds));
        }
    } catch (const GDSWireError& e) {
        if (e.errnum != EPROTO) std::abort();
        out.limitExceeded = true;
        out.error = e.what();
    }
    return out;
}

// Receives datastreams through a connected socket until the writer's end is closed.
Outcome receiveThroughSocket(const uint8_t* bytes, size_t count) {
    Outcome out;
    Ptr<GDSSocketClient> writer;
    Ptr<GDSSocketConnection> reader;
    GDSSocketPair(writer, reader);
    for (size_t sent = 0; sent < count;) {
        ssize_t n = ::send(writer->fd(), bytes + sent, count - sent, MSG_NOSIGNAL);
        if (n <= 0) std::abort();  // the input is bounded well below the socket's buffer
        sent += static_cast<size_t>(n);
    }
    ::shutdown(writer->fd(), SHUT_WR);
    for (;;) {
        GDSDatastream ds;
        try {
            reader->receive(ds, 0);
            out.streams.push_back(copyOf(ds));
        } catch (const GDSSocket::Error& e) {
            if (e.errnum == EPROTO) {
                out.limitExceeded = true;
                out.error = e.what();
            } else if (e.errnum != ESPIPE) {
                std::abort();
            } else {
                // Closed: a datastream (or a header) cut short shows only in the bytes left over.
                out.truncated = encodedSize(out.streams) != count;
            }
            return out;
        }
    }
}

// Whole decoding fails with one error for both ways the others can end badly, and keeps nothing.
void expectAgreement(const char* how, const Outcome& whole, const Outcome& other) {
    bool failed = other.limitExceeded || other.truncated;
    if (whole.error.empty() == failed) disagree(how, whole, other);
    if (whole.error.empty() && other.streams != whole.streams) disagree(how, whole, other);
    if (other.limitExceeded && other.error.empty()) disagree(how, whole, other);
}

void expectOneLinePrint(const Outcome& decoded) {
    for (const Stream& s : decoded.streams) {
        for (const Variable& v : s) {
            GDSVariable variable(v.second.size(), v.first, v.second.data());
            std::ostringstream printed;
            printGDSVariable(printed, variable);
            for (unsigned char c : printed.str())
                if (c < 0x20 || c == 0x7f) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const unsigned seed = data[0];
    const uint8_t* bytes = data + 1;
    const size_t count = size - 1;

    Outcome whole = decodeWhole(bytes, count);
    Outcome pieces = decodeInPieces(bytes, count, seed, false);
    Outcome bounded = decodeInPieces(bytes, count, seed, true);
    Outcome received = receiveThroughSocket(bytes, count);
    expectAgreement("pieces", whole, pieces);
    expectAgreement("bounded pieces", whole, bounded);
    expectAgreement("socket", whole, received);
    // The incremental ways stop at the same place whatever their piece sizes.
    if (pieces.streams != bounded.streams || pieces.streams != received.streams) disagree("prefix", pieces, received);
    if (pieces.error != bounded.error || pieces.error != received.error) disagree("error", pieces, received);
    expectOneLinePrint(pieces);
    return 0;
}
