// Log: the line buffer, its flush with the prefix, the level mask and the global log mutex.
#include "log.h"

#include <atomic>
#include <memory>
#include <pthread.h>
#include <sys/uio.h>

#include "log_prefix.h"
#include "pthread_mutex.h"
#include "support/file_io.h"

namespace {

std::atomic<int> logMask{0x3f};
std::atomic<int> sharedDescriptor{-1};

// Never destroyed: threads still running at exit may write a line.
PthreadMutex& globalLogMutex() {
    static PthreadMutex* mutex = [] {
        auto* m = new PthreadMutex;
        m->init(PTHREAD_MUTEX_ERRORCHECK);
        return m;
    }();
    return *mutex;
}

// Set up before main, while there is one thread.
[[maybe_unused]] PthreadMutex& earlyMutex = globalLogMutex();

thread_local Log* threadLog = nullptr;
// A log made on demand by Log::get() goes away with its thread.
thread_local std::unique_ptr<Log> onDemandLog;

}  // namespace

Log::Log(const char*, int fd) : std::streambuf(), std::ostream(this), _outbuf(new char[_bufsize]) {
    int unset = -1;
    sharedDescriptor.compare_exchange_strong(unset, fd);
    setp(_outbuf, _outbuf + _bufsize);
}

Log::~Log() {
    flushPending();
    delete[] _outbuf;
    if (threadLog == this) threadLog = nullptr;
    // A line left unfinished (an exception between LogLevel and LogEnd) still holds the mutex.
    if (_lineOpen) globalLogMutex().Unlock(false);
}

void Log::setThreadLog() { threadLog = this; }

Log& Log::get() {
    if (!threadLog) {
        onDemandLog = std::make_unique<Log>(nullptr, 1);
        threadLog = onDemandLog.get();
    }
    return *threadLog;
}

int Log::setMask(int mask) { return mask ? logMask.exchange(mask) : logMask.load(); }

bool Log::isShown(int level) {
    return (static_cast<unsigned>(logMask.load()) >> (static_cast<unsigned>(level) & 31)) & 1;
}

void Log::setSharedDescriptor(int fd) { sharedDescriptor = fd; }

void Log::lockMutex() { globalLogMutex().Lock(); }

void Log::unlockMutex() { globalLogMutex().Unlock(true); }

void Log::initMutex() { globalLogMutex().init(PTHREAD_MUTEX_ERRORCHECK); }

void Log::beginLine(int level) {
    globalLogMutex().Lock();
    _lineOpen = true;
    _level = level;
}

void Log::endLine() {
    flushPending();
    _level = 6;
    _lineOpen = false;
    globalLogMutex().Unlock(true);
}

void Log::setStreamName(const std::string& name) { _name = name; }

void Log::flushPending() {
    std::ptrdiff_t pending = pptr() - pbase();
    if (pending < 1) return;
    if (isShown(_level)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::string prefix = formatLogPrefix(now, _level, static_cast<unsigned long>(pthread_self()), _name);
        iovec parts[2] = {{prefix.data(), prefix.size()}, {pbase(), static_cast<size_t>(pending)}};
        norda::writevAll(sharedDescriptor.load(), parts, 2);  // a line that cannot be written is dropped
    }
    setp(_outbuf, _outbuf + _bufsize);
}

int Log::sync() {
    flushPending();
    return 0;
}

std::streambuf::int_type Log::overflow(std::streambuf::int_type c) {
    flushPending();
    if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof()))
        return std::streambuf::traits_type::not_eof(c);
    *pptr() = std::streambuf::traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::ostream& operator<<(std::ostream& out, const LogLevel& manipulator) {
    if (Log* log = dynamic_cast<Log*>(&out)) log->beginLine(manipulator.level);
    return out;
}

std::ostream& operator<<(std::ostream& out, const LogName& manipulator) {
    if (Log* log = dynamic_cast<Log*>(&out)) log->setStreamName(manipulator.name);
    return out;
}

std::ostream& LogEnd(std::ostream& out) {
    out.put('\n');
    if (Log* log = dynamic_cast<Log*>(&out))
        log->endLine();
    else
        out.flush();
    return out;
}
