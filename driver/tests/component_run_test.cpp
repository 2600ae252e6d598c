// Running a component in-process, where the driver's starting conditions can be set up exactly.
#include <csignal>

#include <gtest/gtest.h>

#include "component_run.h"
#include "driver_state.h"
#include "run_signals.h"

namespace zrc {
namespace {

// A parent that ignores SIGCHLD passes that on; the driver must still see its children's statuses.
TEST(ZrcRunComponent, StatusSeenWhenStartedWithChildrenIgnored) {
    const DriverOptions options;
    std::signal(SIGCHLD, SIG_IGN);
    installSignalHandling();
    RunState run(options);
    EXPECT_EQ(runComponent(run, "/bin/sh", Slot::Scratch, {"sh", "-c", "exit 7"}), 7);
    restoreChildSignals();
}

}  // namespace
}  // namespace zrc
