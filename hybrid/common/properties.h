// Settings: a locked map of text keys and values with integer access, read from key=value files.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "pthread_mutex.h"

class Properties {
public:
    Properties();
    Properties(const Properties&) = delete;
    Properties& operator=(const Properties&) = delete;
    virtual ~Properties() = default;

    // Adds and replaces settings from a key=value file; throws std::invalid_argument
    // "Can't open properties file: <path>" when it cannot be opened.
    void read(const std::string& path);
    // The value, or "" for an absent key, which is then added with an empty value.
    std::string get(const std::string& key);
    // The value of a present key; an absent key stays absent.
    bool lookup(const std::string& key, std::string& value);
    // strtol of the value (0 when empty or not a number).
    int getInt(const std::string& key);
    void set(const std::string& key, const std::string& value);
    void setInt(const std::string& key, int value);
    // One "<property name='...' value='...' />" line per setting, in key order.
    void dumpXml(std::ostream& out);
    // Goes up with every change (set, read): a reader that keeps a value may take it again only when
    // this differs from what it was then.
    uint64_t generation() const { return _generation.load(std::memory_order_acquire); }

private:
    PthreadMutex _mutex;
    std::atomic<uint64_t> _generation{0};
    std::map<std::string, std::string> _settings;
};

// Longest line the reader accepts, without its newline; a longer line ends the reading.
inline constexpr size_t PROPERTY_LINE_MAX = 1023;

// Splits one configuration line at its first '=' into key and value, each without surrounding blanks.
// False for a comment (first non-blank character '#') or a line without '='.
bool parsePropertyLine(std::string_view line, std::string& key, std::string& value);
