// Every text the reader prints, as data, and the one function that prints them.
#pragma once

#include <cstdio>

namespace simtally {

// A parent process normally sees only the low eight bits of an exit status, so 255 is the largest
// value that arrives unchanged. main takes any nonzero result of prepare as a refusal, so success
// must stay 0.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitFailure = 255;

// printf-style output of one message; standard output is flushed before anything goes to
// standard error, so that the two streams keep their order when they share a file.
void say(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One message on standard output, then on standard error.
void sayOnBoth(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace msg {

// Reader protocol (standard error).
inline constexpr char kNullControl[] = "ERROR: eControl is NULL\n";
// Takes the requested history, then the ring's record count. READER_Attach prints it for a
// negative history as well as for one equal to or above that count.
inline constexpr char kHistoryTooLarge[] =
    "ERROR: requested history size of %d is greater than the EMITTER data size of %d\n";
inline constexpr char kSharedMemoryKey[] = "READER: Shared Memory Key is %d\n";
// READER_Attach prints this for the ring only after five lookups have failed, but for the control
// block after a single one.
inline constexpr char kShmgetFailed[] = "ERROR: shmget returned -1\n";
inline constexpr char kShmatFailed[] = "ERROR: shmat returned -1\n";
inline constexpr char kSegmentUnusable[] = "ERROR: shared memory segment is too small or not owned by this user\n";
// The argument must be an unsigned long, so READER_Attach casts the pointer; 08 is a minimum
// width, and longer addresses are printed whole.
inline constexpr char kWriterDataFound[] = "READER: Writer Data found at 0x%08lX\n";
inline constexpr char kReaderDataFound[] = "READER: Reader Data found at 0x%08lX\n";
inline constexpr char kMaxReadersExceeded[] = "ERROR: MAXIMUM readers of %d exceeded\n";
inline constexpr char kReaderAttached[] = "READER: Reader #%d attached\n";
inline constexpr char kWaitingForHeader[] = "READER(%d): Reader Waiting for Header %d in Emitter Data\n";
inline constexpr char kNoEmitterData[] = "READER(%d): waited %d seconds; no emitter data ... Exiting\n";
inline constexpr char kNoHeader[] = "READER(%d): Did not find TAG_HEADER (%d) found %d ... Exiting\n";
inline constexpr char kFoundHeader[] = "READER(%d): Reader Found the Header in Emitter Data\n";
// The countdown runs from 19 to 0, one line a second, so a verbose wait that fails prints this
// twenty times.
inline constexpr char kReadyWaiting[] =
    "READER(%d): ReadyWait still waiting for all readers to attach (countdown=%d)\n";
// The 20 is fixed text: it agrees with the twenty one-second steps in READER_WaitForHeader and has
// to change together with kReadyCountdown.
inline constexpr char kReadyWaitFailed[] =
    "READER(%d): ReadyWait failed waiting 20 seconds for all readers to attach. Exiting...\n";
inline constexpr char kNoActiveSlot[] = "ERROR: tmp_min_first == -1, readers:%d, first=%lld, ready=%d\n";
// The maximum itself is refused, since READER_SetReadersExpected accepts only 0 to kMaxReaders -
// 1; a negative count gets this message too.
inline constexpr char kTooManyExpected[] = "ERROR: readers_expected %d exceeded MAXIMUM readers %d\n";
inline constexpr char kSimulatorGone[] = "READER(%d): the simulator's process %u has gone away; its stream ends here\n";
inline constexpr char kEmitterExiting[] = "READER: Emitter #%d exiting\n";

// Life cycle.
inline constexpr char kStarted[] = "Reader %s Started\n";
inline constexpr char kTerminated[] = "Reader %s Terminated\n";
// Adjacent literals join into one format string: its single %s takes argv0, and a literal percent
// sign added to the text would have to be doubled.
inline constexpr char kUsage[] = "\nusage: %s [-c <cpu to monitor> | -C | -d] -p PID\n"
                                 "     -c <cpu to monitor> (track statistics for specified CPU - default=0)\n"
                                 "     -C (track cache line activity)\n"
                                 "     -d (dump instruction profile)\n"
                                 "     -l <label> (label for all output files)\n"
                                 "     -p <pid> (process id of simulator)\n";
inline constexpr char kCannotOpenReport[] = "Unable to open simtally output file '%s'\n";
inline constexpr char kCannotWriteReport[] = "ERROR: Unable to write simtally output file '%s': %s\n";
inline constexpr char kCpuNotANumber[] = "ERROR: -c %s: the CPU to monitor must be a number of 0 or more\n";
inline constexpr char kAttachFailed[] = "ERROR: Failed to attach reader\n";
inline constexpr char kSignalFailed[] = "signal(%s)";

// Record stream.
inline constexpr char kBadFirstRecord[] = "The first records should be the header and config but got tag=%d (0x%X)\n";
// takeConfiguration prints this also when the stream gives a CPU count of 0 or less, in which case
// no allocation was tried.
inline constexpr char kCpuModeAllocFailed[] = "ERROR: failed to allocate the cpu_mode array, cpus=%d\n";
// Usable CPU numbers end one below the count, so asking for CPU 4 of a 4-CPU configuration prints
// this.
inline constexpr char kCpuOutsideConfig[] =
    "ERROR: CPU # %ld to monitor is outside the stream's configuration of %d CPUs\n";
inline constexpr char kMonitoring[] = "Reader will monitor CPU # %d\n";
// Differs from kPrinterUnknownTag only in padding: tag 200 gives 0xC8 here and 0x000000C8 there.
inline constexpr char kUnknownTag[] = "Unknown tag of %d (0x%X) encountered\n";
inline constexpr char kPrinterUnknownTag[] = "Unknown tag of %d (0x%08X) encountered\n";
inline constexpr char kTaskAssign[] = "Task Assign CLOCK=0x%016llX CPU=%d ZELQ=%d : %s\n";
inline constexpr char kTaskStart[] = "Task Start  CLOCK=0x%016llX CPU=%d ZELQ=%d :\n";
inline constexpr char kTaskDone[] = "Task Done   CLOCK=0x%016llX CPU=%d ZELQ=%d :\n";
inline constexpr char kJitFlushCycle[] = "%lld  cpu: ";
inline constexpr char kExecutingJit[] = "Executing JIT code VSID:0x%016llX EA:0x%016llX\n";
inline constexpr char kLoading[] = "Loading %s\n";
inline constexpr char kFoundJitPid[] = "Found a JITable PID:%d (C_PID:%d) @ %lld\n";
inline constexpr char kIndexOverMax[] = "%s index = %d > MAX %d\n";

// Instruction profile and JIT table (standard output).
inline constexpr char kProfileAllocFailed[] = "6: IProfile: MALLOC failed unique=%lld non_unique=%lld\n";
inline constexpr char kL2AllocFailed[] = "7: IProfile: MALLOC failed unique=%lld non_unique=%lld\n";
inline constexpr char kDataMissUnknown[] = "WARNING: IProfileDMiss: No Instruction Found in Hash Table\n";
inline constexpr char kJitAllocFailed[] = "JIT: MALLOC failed\n";

}  // namespace msg

}  // namespace simtally
