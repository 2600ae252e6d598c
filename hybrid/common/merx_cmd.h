// Commands and replies: a datastream with the connection it belongs to; executing a command yields a reply.
#pragma once

#include <string>

#include "gds_socket.h"
#include "gds_variable.h"
#include "obj.h"

class MERXCmdReply;

class MERXCmdBase : public Obj {
public:
    MERXCmdBase() = default;
    MERXCmdBase(const GDSDatastream& ds, const Ptr<GDSSocket>& socket) : datastream(ds), socket(socket) {}
    virtual Ptr<MERXCmdReply> execute() = 0;

    GDSDatastream datastream;
    Ptr<GDSSocket> socket;
};

class MERXCmd : public MERXCmdBase {
public:
    MERXCmd(const GDSDatastream& ds, const Ptr<GDSSocket>& socket) : MERXCmdBase(ds, socket) {}
    // Sends the command and waits for the peer's reply; failures come back as replies with -1.
    Ptr<MERXCmdReply> execute() override;
};

// The answer to a command that nothing serves: -1 with MERX_ERR_INVALID_PARAMETER.
class MERXCmd_unknown : public MERXCmd {
public:
    using MERXCmd::MERXCmd;
    Ptr<MERXCmdReply> execute() override;
};

class MERXCmdReply : public MERXCmdBase {
public:
    // The reply to a request (first identifier | 0x8000), going out on the request's socket.
    MERXCmdReply(const MERXCmd& request, int rc, int err = 0);
    MERXCmdReply(const Ptr<MERXCmd>& request, int rc, int err = 0);
    MERXCmdReply(unsigned requestIdentifier, int rc, const Ptr<GDSSocket>& socket, int err = 0);
    // A reply received from the peer; its return code is read from its first variable.
    MERXCmdReply(const GDSDatastream& received, const Ptr<GDSSocket>& socket);

    // 0: "1", -1: "0", positive: " " (return code 1); other negative values change nothing.
    void setReturnCode(int rc);
    // MERXD_CMD_RSP_ERRNO as a number; 0 when absent.
    int getErrno() const;
    Ptr<MERXCmdReply> execute() override;

    int returnCode = 1;

private:
    void build(unsigned requestIdentifier, int rc, int err);
};

class MERXCmdBuilderBase {
public:
    virtual ~MERXCmdBuilderBase() = default;
    virtual Ptr<MERXCmdBase> build(const GDSDatastream& received, const Ptr<GDSSocket>& connection) = 0;
};

std::string intToString(int value);
