// The daemon's life: start-up steps in order, the main thread's wait, and the ordered shutdown.
#include "daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "ae_cwd_manager.h"
#include "ae_process.h"
#include "allowed_hosts.h"
#include "be_signal_monitor.h"
#include "be_socket_monitor.h"
#include "framework.h"
#include "gds_socket.h"
#include "log.h"
#include "pid_file.h"
#include "request_values.h"
#include "trusted_path.h"
#include "wait_time.h"

namespace amerxd {
namespace {

// Carries the daemon from opening its log to releasing its last records. The steps share state
// through members, so order matters: openLog provides the descriptor that startLogging uses,
// readConfiguration the port that openListeningSocket reads, and that socket goes to the accept
// thread. A step returning false has already reported why. The main thread then waits on the stop
// request it shares with the signal thread, and shutdown takes the threads down before the data
// they use.
constexpr int kMainPollSeconds = 5;
constexpr int kReportSenderStopMs = 1000;
constexpr const char* kReceiveMemoryKey = "amerxd_receive_memory_mb";

constexpr const char* kBanner = "Merxd SPI version: 0.08 $Name:  $ Sep 18 2007 11:55:50";

// Globals whose release belongs to the end of the process.
Ptr<GDSSocketServer> listeningSocket;
std::unique_ptr<PidFile> pidFile;

}  // namespace

bool Daemon::openLog() {
    // A link planted by another user in a directory everyone may write is not followed (EACCES).
    logFd_ = openConfiguredFile(options_.logPath, O_WRONLY | O_CREAT | O_APPEND, 0640);
    if (logFd_ < 0) {
        std::fprintf(stderr, "open log file %s: %s\n", options_.logPath.c_str(), std::strerror(errno));
        return false;
    }
    dup2(logFd_, 1);
    dup2(logFd_, 2);
    setLogDescriptor(logFd_);
    return true;
}

bool Daemon::detach() {
    if (!options_.daemon) return true;
    // daemon() forks, so no thread may have been started yet: only the calling thread would
    // survive. It also changes to the root directory, which relative paths used later start from,
    // and points descriptors 0 to 2 at /dev/null; logFd_ is a separate descriptor and stays open.
    if (daemon(0, 0) != 0) {
        std::fprintf(stderr, "daemon: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

void Daemon::startLogging() {
    mainLog_ = new Log(nullptr, logFd_);
    mainLog_->setThreadLog();
    // Sets the bits of all levels up to the chosen one: level 5 gives (1 << 6) - 1 = 63, bits 0 to
    // 5.
    mainLog_->setMask((1 << (options_.logLevel + 1)) - 1);
    *mainLog_ << LogLevel(5) << LogName(kProgramName) << "Starting, pid: [" << getpid() << "] " << kBanner << LogEnd;
}

bool Daemon::readConfiguration() {
    // Later writes win: this default yields to the command line, and both yield to the file. The
    // command line has to come before the file also because it may name the file in merxd_conf.
    setSetting(kAllowedHostsKey, kAllowedHostsDefault);
    for (const auto& [key, value] : options_.settings) setSetting(key, value);
    try {
        readSettingsFile(setting("merxd_conf"));
    } catch (const std::exception& e) {
        logAt(2, std::string("read_config: ") + e.what());
        return false;
    }
    // Set after the file is read, so the file cannot change it.
    setSetting("merx_role", "AS");
    logInvalidAllowedHosts(setting(kAllowedHostsKey));
    long megabytes = settingNumberOr(kReceiveMemoryKey, 0);
    // Accepts 1 to 1048576 megabytes, and the shift turns them into bytes: 64 becomes 67108864.
    // Anything else, or no number at all, leaves the limit the member was built with.
    if (megabytes > 0 && megabytes <= (1L << 20)) receiveBudget_.setLimit(static_cast<uint64_t>(megabytes) << 20);
    return true;
}

void Daemon::raiseDescriptorLimit() {
    rlimit limit{};
    // Needs to run before startAcceptThread, since BESocketMonitor takes its connection bounds
    // from the limit in force when it is built. A failure here is not fatal: the old limit stays.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        logAt(3, std::string("setrlimit(RLIMIT_NOFILE): ") + std::strerror(errno));
}

void Daemon::blockSignals() {
    sigset_t all;
    sigfillset(&all);
    // New threads inherit this mask, which is why it must be in place before the first one starts.
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

void Daemon::startSignalThread() {
    signalThread_ = new BESignalMonitor(stop_, reports_);
    signalThread_->start();
}

bool Daemon::openListeningSocket() {
    port_ = static_cast<int>(std::strtol(setting("amerxd_port").c_str(), nullptr, 10));
    try {
        listeningSocket = new GDSSocketServer(options_.haveServerIp ? options_.serverIp.c_str() : nullptr, port_);
        // The socket gets a pointer to a member of this object, so the object must outlive it;
        // shutdown drops the global reference.
        listeningSocket->setReceiveBudget(&receiveBudget_);
        listeningSocket->setClock(clock_);
    } catch (const GDSSocket::Error& e) {
        if (e.errnum == EADDRINUSE)
            logAt(2, "port " + std::to_string(port_) + " is already in use, there may be another " + kProgramName +
                         " running");
        else
            logAt(2, std::string("amerxd socket error: ") + e.what());
        return false;
    }
    return true;
}

void Daemon::writePidFile() {
    if (options_.daemon && !options_.pidFile.empty()) pidFile = std::make_unique<PidFile>(options_.pidFile);
}

bool Daemon::resetWorkingDirectories() {
    AeCwdManager& cwd = aeCwdManager();
    std::string base = cwd.aeCwdBase();
    // A missing base directory is fine, as on a first start; any other failure ends the start-up,
    // so no leftover directories are carried into the new run.
    if (cwd.remove_directory(base) != 0 && errno != ENOENT) {
        logAt(1, "remove directory " + printable(base) + " failed: " + std::strerror(errno));
        return false;
    }
    if (cwd.createBase() != 0) {
        logAt(1, "create directory " + printable(base) + " failed: " + std::strerror(errno));
        return false;
    }
    return true;
}

void Daemon::startAcceptThread() {
    logAt(6, "Listening for client connections on port " + std::to_string(port_));
    acceptThread_ =
        new BESocketMonitor(Ptr<GDSSocketConnectionServerList>(new GDSSocketConnectionServerList()), listeningSocket);
    // Shutdown joins this thread before deleting it, so it must be joinable from the start.
    acceptThread_->setJoinable(true);
    acceptThread_->start();
}

int Daemon::waitForTerminatingSignal() {
    // Woken at once by the signal thread; the bounded wait also sees the setting made otherwise.
    for (;;) {
        // Checked before each wait, so a value that is already set returns at once; one set later
        // without a wake-up is seen after at most one 5-second wait.
        if (int configured = settingInt("terminate_signal"); configured != 0) return configured;
        if (int signal = stop_.waitFor(clock_.settingMs(kMainPollSeconds)); signal != 0) return signal;
    }
}

void Daemon::shutdown(int signal) {
    logAt(5, "Terminating due to signal " + std::to_string(signal) + ", please wait...");
    if (acceptThread_ != nullptr) {
        // The socket is shut down ahead of the join, which waits for the accept thread to finish;
        // only then may the monitor be deleted and the socket released.
        listeningSocket->shutdown();
        acceptThread_->stop(Thread::JOIN);
        delete acceptThread_;
        acceptThread_ = nullptr;
    }
    listeningSocket.reset();
    if (signalThread_ != nullptr) {
        signalThread_->stop(Thread::CANCEL | Thread::JOIN);
        delete signalThread_;
        signalThread_ = nullptr;
    }
    // Reports still queued are dropped; a host that holds a reply back cannot hold the exit.
    reports_.stopAll(kReportSenderStopMs);
    releaseProcessRecords();
    // Deleted last, after the steps that may still log on this thread.
    delete mainLog_;
    mainLog_ = nullptr;
}

void Daemon::releaseProcessRecords() {
    // The table itself outlives the detached threads that may still use it; its records go now,
    // and with them the working directories they hold.
    AeProcessTable& table = aeProcessTable();
    // Held over lookup and removal together, so no other user of the mutex can change the table in
    // between.
    PthreadMutexGuard guard(&table.mutex);
    for (int status : {AeProcess::CREATED, AeProcess::RUNNING, AeProcess::TERMINATING, AeProcess::ENDED})
        for (const Ptr<AeProcess>& record : table.findByStatus(status)) table.rmvAeProcess(record);
}

}  // namespace amerxd
