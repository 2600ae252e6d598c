// Ping (version check), quit (ends its own connection) and debug (log mask and the state dump).
#include "be_cmd_control.h"

#include <sstream>

#include "merx_errors.h"
#include "framework.h"
#include "gds_ids.h"
#include "request_values.h"
#include "thread.h"

namespace amerxd {
namespace {

// Set by the debug value "0"; the value "1" sets kVerboseMask, which has bits 6 and 7 in addition.
constexpr int kNormalMask = 0x3f;
constexpr int kVerboseMask = 0xff;

Ptr<MERXCmdReply> reply(const MERXCmd& request, int rc, int err) {
    return Ptr<MERXCmdReply>(new MERXCmdReply(request, rc, err));
}

// Builds the whole XML text in memory, with the process table ahead of the settings, for execute()
// to send as a single variable.
std::string stateDocument(const Ptr<GDSSocket>& connection) {
    std::ostringstream out;
    out << "<amerxd version='" << kProtocolVersion << "' ip='" << connection->localIp() << "' >\n";
    dumpProcessTable(out);
    out << "<merxProperties >\n";
    dumpSettings(out);
    out << "</merxProperties >\n";
    out << "</amerxd >\n";
    return out.str();
}

}  // namespace

Ptr<MERXCmdReply> BECmd_ping::execute() {
    // Every ping comes through here: the version is compared where it lies, not copied.
    Ptr<GDSVariable> version = datastream.find(MERXD_VERSION_ID);
    if (!version) {
        logAt(3, "ping: missing version");
        return reply(*this, -1, MERX_ERR_VERSION_MISMATCH);
    }
    // The match is on the text, not the number: "0.8" is refused against "0.08". A missing version
    // gets the same error code, so only the log tells the two cases apart.
    if (textView(*version) != kProtocolVersion) {
        logAt(3, "ping: version mismatch");
        return reply(*this, -1, MERX_ERR_VERSION_MISMATCH);
    }
    return reply(*this, 0, 0);
}

Ptr<MERXCmdReply> BECmd_quit::execute() {
    // Acts on the thread that runs this command. When Thread::self() gives null there is nothing
    // to stop, and the answer still reports success.
    if (Thread* self = Thread::self()) self->stop(Thread::MARK);
    return reply(*this, 0, 0);
}

Ptr<MERXCmdReply> BECmd_debug::execute() {
    // The selector is the value of the command variable itself. Indexing needs no check for an
    // empty request, because BECmdBuilder picks this class by that first variable.
    const GDSVariable& selector = *datastream[0];
    if (!hasValue(selector)) {
        logAt(3, "debug: missing on/off");
        return reply(*this, -1, MERX_ERR_INVALID_PARAMETER);
    }
    std::string value = textOf(selector);
    // Values are compared as exact text, so "01" or "on" falls through to the invalid-parameter
    // answer and leaves the mask as it was.
    if (value == "0" || value == "1") {
        setLogMask(value == "0" ? kNormalMask : kVerboseMask);
        return reply(*this, 0, 0);
    }
    if (value == "2") {
        // Value "2" leaves the log mask alone; the state document follows in the success reply as
        // an extra variable.
        Ptr<MERXCmdReply> answer = reply(*this, 0, 0);
        std::string document = stateDocument(socket);
        answer->datastream.push_back(Ptr<GDSVariable>(new GDSVariable(MERXD_CMD_DEBUG_RSP_XML, document.c_str())));
        return answer;
    }
    logAt(3, "debug: invalid on/off");
    return reply(*this, -1, MERX_ERR_INVALID_PARAMETER);
}

}  // namespace amerxd
