// Where the two ends of a loopback exchange run decides its cost more than
// anything either end does: on one CPU a round trip is two context
// switches, on two CPUs it waits for the other CPU to wake from idle. Left
// to the scheduler, a path under test and its baseline each land either
// way on their own, so benchmarks measure both under each placement in
// turn, pinned with these helpers.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace bench {

// The CPUs the process was allowed at its first use of these helpers,
// before any pinning.
inline const cpu_set_t &AllowedCpus()
{
    static const cpu_set_t allowed = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof set, &set);
        return set;
    }();
    return allowed;
}

// The first `most` CPUs this process may run on.
inline std::vector<int> UsableCpus(std::size_t most = 2)
{
    const cpu_set_t &allowed = AllowedCpus();
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < most; ++c)
        if (CPU_ISSET(c, &allowed))
            cpus.push_back(c);
    return cpus;
}

// Pins a process (0: the calling thread) to `cpu`, or lets it run on every
// CPU it was allowed when `cpu` is negative.
inline bool PinToCpu(pid_t pid, int cpu)
{
    cpu_set_t set = AllowedCpus();
    if (cpu >= 0) {
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
    }
    return sched_setaffinity(pid, sizeof set, &set) == 0;
}

// The two ends of an exchange: the side that calls and the side that answers.
struct Placement {
    const char *name;
    int callerCpu, peerCpu;  // -1: wherever the scheduler puts it
};

// Both ends on one CPU, on two CPUs (when there are two), and wherever the
// scheduler puts them.
inline std::vector<Placement> StandardPlacements()
{
    const std::vector<int> cpus = UsableCpus();
    std::vector<Placement> places{{"both ends on one CPU", cpus[0], cpus[0]}};
    if (cpus.size() > 1)
        places.push_back({"ends on two CPUs", cpus[0], cpus[1]});
    places.push_back({"as the scheduler places them", -1, -1});
    return places;
}

} // namespace bench
