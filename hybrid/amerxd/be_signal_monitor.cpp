// Signal thread: waits synchronously for the daemon's signals; reaps children and reports their end.
#include "be_signal_monitor.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "ae_process.h"
#include "allowed_hosts.h"
#include "framework.h"
#include "gds_ids.h"
#include "log.h"

namespace amerxd {
namespace {

// sigtimedwait collects signals that are blocked. run() builds the set but blocks nothing, so the
// mask must be in place before this thread starts.
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGCHLD, SIGHUP};
constexpr time_t kReapEverySeconds = 1;

// Expects the status of a child that has ended, as waitpid gives it without WUNTRACED. On Linux
// 256 reads as exit(1), 9 as signal 9, and 139 (128 + 11) as signal 11 with a core dump.
std::string endText(pid_t pid, int status) {
    std::string text = "process " + std::to_string(pid);
    if (WIFEXITED(status)) return text + " terminated due to exit(" + std::to_string(WEXITSTATUS(status)) + ")";
    text += " terminated due to signal(" + std::to_string(WTERMSIG(status)) + ")";
    if (WCOREDUMP(status)) text += " with core dump";
    return text;
}

}  // namespace

void* BESignalMonitor::run() {
    Log log(nullptr, 1);
    log.setThreadLog();
    log << LogLevel(6) << LogName("SignalMon") << "BESignalMonitor started" << LogEnd;
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    for (;;) {
        // Looked at after each wait, so a stop request is noticed within about a second even when
        // no signal comes.
        if (isThreadStopping()) {
            log << LogLevel(6) << "BESignalMonitor stopping" << LogEnd;
            return nullptr;
        }
        // Cancellable only while waiting: a report half sent or a record half updated is never cut off.
        // The wait is bounded so that a child is reaped and reported even if its SIGCHLD never reaches
        // this wait: every bound, waitpid collects whatever has ended.
        const struct timespec bound = {kReapEverySeconds, 0};
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
        int sig = sigtimedwait(&set, nullptr, &bound);
        // Saved at once, before another call can overwrite errno.
        int err = errno;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        if (sig < 0) {
            // EAGAIN means the bound passed without a signal.
            if (err == EAGAIN) {
                reapChildren();
                continue;
            }
            // A handler for a signal outside the set interrupted the wait.
            if (err == EINTR) continue;
            logAt(1, std::string("BESignalMonitor: sigwait failed, rc=") + std::strerror(err));
            std::abort();
        }
        switch (sig) {
        case SIGHUP: rereadConfiguration(); break;
        case SIGCHLD: reapChildren(); break;
        default:
            // Stored before the stop is raised, so whoever the stop wakes can already read the
            // signal number. The loop then carries on reaping until the thread itself is told to
            // stop.
            setSetting("terminate_signal", std::to_string(sig));
            stop_.raise(sig);
            break;
        }
    }
}

void BESignalMonitor::rereadConfiguration() {
    std::string path = setting("merxd_conf");
    logAt(5, "reading config file " + path);
    // An exception from reading or checking the file is logged here, so a bad configuration does
    // not end the signal thread.
    try {
        readSettingsFile(path);
        logInvalidAllowedHosts(setting(kAllowedHostsKey));
    } catch (const std::exception& e) {
        logAt(2, "reading config file " + path + ": " + e.what());
    }
}

void BESignalMonitor::reapChildren() {
    // Pending SIGCHLDs merge: three children ending together may give one signal, so this collects
    // until none is left.
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        // Children remain, but none of them has ended.
        if (pid == 0) return;
        if (pid < 0) {
            // ECHILD only says that there are no children, which is normal for an idle daemon.
            if (errno != ECHILD) logAt(1, std::string("BESignalMonitor: waitpid failed: ") + std::strerror(errno));
            return;
        }
        logAt(5, endText(pid, status));
        recordEnd(pid, status);
    }
}

void BESignalMonitor::recordEnd(pid_t pid, int status) {
    AeProcessTable& table = aeProcessTable();
    // A transfer holds this mutex from before its fork until its record is added, so even a child
    // that dies at once is found here.
    PthreadMutexGuard tableGuard(&table.mutex);
    Ptr<AeProcess> record = table.findAeProcess(0, static_cast<uint64_t>(pid));
    if (!record) return;  // forgotten by an exit command
    // Locked before the table is released, so the record cannot be taken out between the lookup
    // and the marking of its end. awaitTransferChild relies on this.
    PthreadMutexGuard recordGuard(&record->mutex);
    tableGuard.unlock();
    // The raw wait status, not the exit code: BECmd_xfer decodes it with WIFEXITED and
    // WEXITSTATUS.
    record->exitCode = status;
    record->status = AeProcess::ENDED;
    // Whatever the program left behind in its group goes with it.
    killpg(pid, SIGKILL);
    Ptr<BeProcess> launched = dynamicPtrCast<BeProcess>(record);
    // Transfer records are built with host id 0 and so send no report; their command waits on the
    // condition instead.
    if (record->heDeid != 0 && launched) send_sigchld(launched);
    // Broadcast, because a terminator and a transfer command may both be waiting on one record.
    int rc = pthread_cond_broadcast(&record->childExitedCondition);
    if (rc != 0) {
        recordGuard.unlock();
        logAt(1, std::string("BESignalMonitor: pthread_cond_broadcast failed: ") + std::strerror(rc));
    }
}

// Called with the record's mutex held, so the fields are read as one consistent state.
void BESignalMonitor::send_sigchld(const Ptr<BeProcess>& record) {
    GDSDatastream report;
    report.push_back(Ptr<GDSVariable>(new GDSVariable(MERXD_CMD_SIGCHLD, nullptr)));
    report.push_back(Ptr<GDSVariable>(new GDSVariable(MERXD_HE_DEID, std::to_string(record->heDeid).c_str())));
    report.push_back(Ptr<GDSVariable>(new GDSVariable(MERXD_HE_PID, std::to_string(record->hePid).c_str())));
    report.push_back(Ptr<GDSVariable>(new GDSVariable(MERXD_AE_DEID, std::to_string(record->aeDeid).c_str())));
    report.push_back(Ptr<GDSVariable>(new GDSVariable(MERXD_AE_PID, std::to_string(record->aePid).c_str())));
    // Sent undecoded, so on Linux a program that ended with exit(1) is reported as "256".
    report.push_back(
        Ptr<GDSVariable>(new GDSVariable(MERXD_CMD_SIGCHLD_STATUS, std::to_string(record->exitCode).c_str())));
    reports_.send(record->hostIp, std::move(report), "process " + std::to_string(record->aePid));
}

}  // namespace amerxd
