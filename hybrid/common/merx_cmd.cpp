// Replies built from requests or read from the peer, the client side of a command, the unknown command.
#include "merx_cmd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "gds_ids.h"
#include "log.h"
#include "merx_errors.h"
#include "merx_properties.h"
#include "thread.h"

// Every locally built reply starts with the request's first identifier plus the reply bit, and
// that variable's one-character value carries the result. Executing a command sends its datastream
// and waits, turning a socket error into a local reply with -1, so callers read returnCode and
// getErrno() instead of catching GDSSocket::Error. A received reply keeps the peer's variables and
// only derives returnCode from them.
std::string intToString(int value) { return std::to_string(value); }

namespace {

unsigned firstIdentifier(const GDSDatastream& ds) {
    // A request without variables has no identifier to answer, so callers must rule that out
    // first.
    HYBRID_CHECK(!ds.empty());
    return ds[0]->identifier();
}

}  // namespace

MERXCmdReply::MERXCmdReply(const MERXCmd& request, int rc, int err) : MERXCmdBase(GDSDatastream(), request.socket) {
    build(firstIdentifier(request.datastream), rc, err);
}

MERXCmdReply::MERXCmdReply(const Ptr<MERXCmd>& request, int rc, int err) : MERXCmdReply(*request, rc, err) {}

MERXCmdReply::MERXCmdReply(unsigned requestIdentifier, int rc, const Ptr<GDSSocket>& socket, int err)
    : MERXCmdBase(GDSDatastream(), socket) {
    build(requestIdentifier, rc, err);
}

MERXCmdReply::MERXCmdReply(const GDSDatastream& received, const Ptr<GDSSocket>& socket)
    : MERXCmdBase(received, socket) {
    if (received.empty()) return;
    const GDSVariable& first = *received[0];
    // Length 2 is the mark and its NUL; anything else leaves returnCode at its default of 1.
    if ((first.identifier() & GDS_REPLY_BIT) && first.length() == 2) {
        if (std::strcmp(first.text(), "1") == 0)
            returnCode = 0;
        else if (std::strcmp(first.text(), "0") == 0)
            returnCode = -1;
    }
}

// The blank value goes in first because setReturnCode overwrites its first byte in place. With rc
// -1 and err 22 the reply holds "0" and then "22"; with err 0 the second variable is left out.
void MERXCmdReply::build(unsigned requestIdentifier, int rc, int err) {
    datastream.push_back(new GDSVariable(static_cast<uint16_t>(requestIdentifier | GDS_REPLY_BIT), " "));
    setReturnCode(rc);
    if (err != 0) datastream.push_back(new GDSVariable(MERXD_CMD_RSP_ERRNO, intToString(err).c_str()));
}

void MERXCmdReply::setReturnCode(int rc) {
    if (rc < -1) return;
    char mark = rc == 0 ? '1' : rc > 0 ? ' ' : '0';
    returnCode = rc == 0 ? 0 : rc > 0 ? 1 : -1;
    if (!datastream.empty() && datastream[0]->length() >= 1) datastream[0]->data()[0] = mark;
}

int MERXCmdReply::getErrno() const {
    Ptr<GDSVariable> v = datastream.find(MERXD_CMD_RSP_ERRNO);
    return v ? static_cast<int>(std::strtol(v->text(), nullptr, 10)) : 0;
}

// A reply is its own result. It must have been made with new, because the last Ptr to go deletes
// it.
Ptr<MERXCmdReply> MERXCmdReply::execute() { return Ptr<MERXCmdReply>(this); }

Ptr<MERXCmdReply> MERXCmd::execute() {
    try {
        socket->send(datastream, true);
    } catch (const GDSSocket::Error& e) {
        return new MERXCmdReply(*this, -1, e.errnum);
    }
    Thread* thread = Thread::self();
    for (;;) {
        GDSDatastream received;
        try {
            socket->receive(received, merxProperties().getInt("merxd_receive_timeout"));
            return new MERXCmdReply(received, socket);
        } catch (const GDSSocket::Error& e) {
            // A timeout or an interrupted call does not end the wait: the timeout only sets how
            // often the stop request is looked at. Without a Thread object, only a reply or
            // another socket error ends the loop.
            if (e.errnum != EINTR && e.errnum != ETIMEDOUT) return new MERXCmdReply(*this, -1, e.errnum);
            if (thread && thread->isThreadStopping()) return new MERXCmdReply(*this, -1, ETIMEDOUT);
        }
    }
}

Ptr<MERXCmdReply> MERXCmd_unknown::execute() {
    Log& log = Log::get();
    log << LogLevel(1) << "Unknown command: ";
    printGDSDatastream(log, datastream) << LogEnd;
    // An empty request (which no receive produces) is answered as identifier 0.
    unsigned identifier = datastream.empty() ? 0 : datastream[0]->identifier();
    return new MERXCmdReply(identifier, -1, socket, MERX_ERR_INVALID_PARAMETER);
}
