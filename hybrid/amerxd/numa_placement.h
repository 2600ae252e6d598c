// NUMA placement of launched programs: the node chosen from the accelerator DE identifier, checked
// before anything starts, and the binding that the child applies with async-signal-safe calls only.
#pragma once

#include <sched.h>

#include <cstdint>

#include "child_log.h"

namespace amerxd {

// The node a DE identifier asks for: bits 16-23 must be non-zero and bits 8-15 hold node + 1; -1 = none.
int requestedNode(uint32_t aeDeid, bool useNuma);

// 0 with `node` set (possibly -1); -1 with errno -34992 when the node is beyond the machine's last one.
// `numaAvailable` and `maxNode` are what libnuma reports.
int placeNode(uint32_t aeDeid, bool useNuma, bool numaAvailable, int maxNode, int& node);

// The daemon's check, on this machine's libnuma and the "amerxd_use_numa" setting; logs a refusal.
int get_affinity(uint32_t aeDeid, int& node);

// Everything the child needs to bind itself, worked out before the fork.
struct AffinityPlan {
    int node = -1;
    bool useLibnuma = false;  // libnuma usable: bind to the node's CPUs and prefer its memory
    cpu_set_t cpus;           // the node's CPUs, or the CPU numbered like the node without libnuma
    int prepareErrno = 0;     // the node's CPUs could not be found (the child fails its launch)
};
AffinityPlan prepareAffinity(int node);

// In the child: 0 to go on, -1 (errno set) when the launch must fail.
int set_affinity(const AffinityPlan& plan, const ChildLog& log);

}  // namespace amerxd
