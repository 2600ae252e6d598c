// The daemon's command factory: the class of a command is chosen by its request's first identifier.
#pragma once

#include "merx_cmd.h"

namespace amerxd {

class BECmdBuilder : public MERXCmdBuilderBase {
public:
    Ptr<MERXCmdBase> build(const GDSDatastream& received, const Ptr<GDSSocket>& connection) override;
};

}  // namespace amerxd
