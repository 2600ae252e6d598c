// Per-thread log streams: whole lines of every thread go to one descriptor under one global mutex.
// Every line is one expression: Log::get() << LogLevel(n) << ... << LogEnd.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

class Log : public std::streambuf, public std::ostream {
public:
    // The name is not shown; a stream is named with LogName. The first Log made picks the descriptor.
    Log(const char* name, int fd);
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    ~Log() override;

    // Makes this the calling thread's log.
    void setThreadLog();
    // The calling thread's log, made on first use (writing to the shared descriptor) when it has none.
    static Log& get();

    // Returns the mask as it was; a non-zero mask replaces it (bit n shows level n).
    static int setMask(int mask);
    static bool isShown(int level);
    // The descriptor every log writes to (normally set by the first Log made).
    static void setSharedDescriptor(int fd);

    // The global log mutex, for the fork protocol: held across fork, re-made in the child.
    static void lockMutex();
    static void unlockMutex();
    static void initMutex();

    // Used by the manipulators.
    void beginLine(int level);
    void endLine();
    void setStreamName(const std::string& name);
    const std::string& streamName() const { return _name; }

protected:
    int sync() override;
    std::streambuf::int_type overflow(std::streambuf::int_type c) override;

private:
    void flushPending();

    static constexpr int _bufsize = 1024;
    char* _outbuf;
    int _level = 0;
    bool _lineOpen = false;  // between LogLevel and LogEnd, holding the global log mutex
    std::string _name;
};

// Starts a line of the given level (takes the global log mutex until LogEnd).
struct LogLevel {
    explicit LogLevel(int level) : level(level) {}
    int level;
};
std::ostream& operator<<(std::ostream& out, const LogLevel& manipulator);

// Names the stream for this and all later lines; an empty name removes it.
struct LogName {
    explicit LogName(std::string name) : name(std::move(name)) {}
    std::string name;
};
std::ostream& operator<<(std::ostream& out, const LogName& manipulator);

// Ends the line: newline, write, level back to 6, global log mutex released.
std::ostream& LogEnd(std::ostream& out);
