// Choosing and applying the NUMA node of a launched program.
#include "numa_placement.h"

#include <numa.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework.h"
#include "merx_errors.h"
#include "request_values.h"

namespace amerxd {
namespace {
constexpr int kMpolPreferred = 1;  // the kernel's MPOL_PREFERRED
}

// Node 0 is written as 1 in its byte, which leaves 0 free to mean no node. For example 0x00010300
// has group 1 and node byte 3, giving node 2, while 0x00010000 gives -1.
int requestedNode(uint32_t aeDeid, bool useNuma) {
    unsigned group = (aeDeid >> 16) & 0xff;
    unsigned nodePlusOne = (aeDeid >> 8) & 0xff;
    if (!useNuma || group == 0 || nodePlusOne == 0) return -1;
    return static_cast<int>(nodePlusOne) - 1;
}

// `node` is set even when the answer is a refusal, because get_affinity puts it in its log line.
// Without libnuma there is no last node to compare with, so the request passes and set_affinity
// later falls back to a single CPU.
int placeNode(uint32_t aeDeid, bool useNuma, bool numaAvailable, int maxNode, int& node) {
    node = requestedNode(aeDeid, useNuma);
    if (node < 0 || !numaAvailable || maxNode < 0 || node <= maxNode) return 0;
    errno = MERX_ERR_NUMA_NODE;
    return -1;
}

int get_affinity(uint32_t aeDeid, int& node) {
    bool useNuma = setting("amerxd_use_numa") == "true";
    bool available = numa_available() >= 0;
    // libnuma's other calls are defined only once numa_available has succeeded, hence -1 here
    // otherwise.
    int maxNode = available ? numa_max_node() : -1;
    if (placeNode(aeDeid, useNuma, available, maxNode, node) == 0) return 0;
    logAt(3, "exec: get_affinity(" + deidText(aeDeid) + ") node=" + std::to_string(node) +
                 " exceeds numa_max_node=" + std::to_string(maxNode));
    // Set again because building and writing the log line may have changed errno.
    errno = MERX_ERR_NUMA_NODE;
    return -1;
}

// Runs in the parent because libnuma allocates memory, which the child may not do after the fork.
// A failed look-up is not returned but kept in prepareErrno, for set_affinity to report in the
// child.
AffinityPlan prepareAffinity(int node) {
    AffinityPlan plan;
    plan.node = node;
    CPU_ZERO(&plan.cpus);
    if (node < 0) return plan;
    plan.useLibnuma = numa_available() >= 0;
    if (!plan.useLibnuma) {
        if (node < CPU_SETSIZE) CPU_SET(node, &plan.cpus);
        return plan;
    }
    struct bitmask* mask = numa_allocate_cpumask();
    if (mask == nullptr || numa_node_to_cpus(node, mask) != 0) {
        // Zero would read as success in set_affinity, so a failure that left errno at 0 becomes
        // EINVAL.
        plan.prepareErrno = errno != 0 ? errno : EINVAL;
    } else {
        for (unsigned cpu = 0; cpu < mask->size && cpu < CPU_SETSIZE; ++cpu)
            if (numa_bitmask_isbitset(mask, cpu)) CPU_SET(cpu, &plan.cpus);
    }
    if (mask != nullptr) numa_free_cpumask(mask);
    return plan;
}

// With libnuma a failed binding ends the launch; without it the failure is only logged and the
// program runs unbound.
int set_affinity(const AffinityPlan& plan, const ChildLog& log) {
    if (plan.node < 0) return 0;
    char nodeText[24];
    decimalText(nodeText, plan.node);
    if (!plan.useLibnuma) {
        if (sched_setaffinity(0, sizeof plan.cpus, &plan.cpus) != 0) {
            const char* line[] = {"exec: set_affinity(", nodeText, ") sched_setaffinity, ", errorName(errno), nullptr};
            childLogLine(log, 4, line);
        }
        return 0;
    }
    int e = plan.prepareErrno;
    // A node may have memory but no CPUs; its empty set is refused before the kernel is asked.
    if (e == 0 && CPU_COUNT(&plan.cpus) == 0) e = EINVAL;
    if (e == 0 && sched_setaffinity(0, sizeof plan.cpus, &plan.cpus) != 0) e = errno;
    if (e != 0) {
        const char* line[] = {"exec: set_affinity(", nodeText, ") numa_run_on_node failed, ", errorName(e), nullptr};
        childLogLine(log, 1, line);
        // runLaunchChild passes errno on to failLaunch, so it is restored after the logging.
        errno = e;
        return -1;
    }
    // Memory preference for the node; a failure changes nothing for the launch.
    unsigned long nodeMask[16] = {};
    // One bit per node: with 64-bit words, node 70 is bit 6 of word 1. A node beyond the mask sets
    // no bit.
    if (plan.node < static_cast<int>(sizeof nodeMask * 8))
        nodeMask[plan.node / (8 * sizeof(unsigned long))] |= 1ul << (plan.node % (8 * sizeof(unsigned long)));
    syscall(SYS_set_mempolicy, kMpolPreferred, nodeMask, sizeof nodeMask * 8);
    return 0;
}

}  // namespace amerxd
