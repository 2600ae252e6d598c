/* Test preload for amerxd: a machine with four NUMA nodes whose node n is CPU n alone. */
#include <numa.h>

int numa_available(void) { return 0; }

int numa_max_node(void) { return 3; }

int numa_node_to_cpus(int node, struct bitmask* mask) {
    numa_bitmask_clearall(mask);
    numa_bitmask_setbit(mask, (unsigned int)node);
    return 0;
}
