// Async-signal-safe log lines for forked children: same prefix as every other log line.
#include "child_log.h"

#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "framework.h"
#include "log.h"
#include "log_text.h"

namespace amerxd {
namespace {

// Formats one log line in a fixed stack buffer and emits it with a single write, so a forked child
// needs neither heap nor locks. captureChildLog runs in the parent because localtime_r and the Log
// calls are not async-signal-safe; childLogLine then derives date and time from the captured UTC
// offset by integer arithmetic alone. The number and error texts serve as pieces for such lines.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr char kLevelLetters[] = "UACEWNID";

struct Buffer {
    // At most 2047 bytes are used; text beyond that is cut, not written past the end.
    char bytes[2048];
    size_t used = 0;
    void add(const char* text) {
        while (*text != '\0' && used < sizeof bytes - 1) bytes[used++] = *text++;
    }
    // Pieces that may come from a request: the log's one escaping, with its bound.
    void addEscaped(const char* text) {
        size_t length = 0;
        while (text[length] != '\0') ++length;
        used += escapeLogText(std::string_view(text, length), bytes + used, sizeof bytes - 1 - used);
    }
    // Digits are produced lowest first, padded with zeros up to the width, then copied in reverse:
    // 7 with width 2 is stored as "70" and comes out as "07". Width 0 means no padding.
    void addDigits(unsigned long long value, int width) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < 24);
        while (n < width && n < 24) digits[n++] = '0';
        while (n > 0 && used < sizeof bytes - 1) bytes[used++] = digits[--n];
    }
};

// Month and day of a day count since 1970-01-01 (proleptic Gregorian calendar).
void civilFromDays(long long days, unsigned& month, unsigned& day) {
    // Counting from 1 March of year 0 puts the leap day at the end of the year. Day 0 becomes
    // 719468: era 4, day of era 135080, year of era 369, day of year 306, mp 10, hence day 1 and
    // month 1.
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(days - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
}

}  // namespace

ChildLog captureChildLog() {
    ChildLog log;
    log.fd = logDescriptor();
    log.mask = Log::setMask(0);
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    log.utcOffset = local.tm_gmtoff;
    log.tid = static_cast<unsigned long>(pthread_self());
    const std::string& name = Log::get().streamName();
    // copy adds no terminator; the zero-filled array and the limit of 63 characters supply it.
    name.copy(log.name, sizeof log.name - 1);
    return log;
}

char* unsignedText(char* buf, unsigned long long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    int i = 0;
    while (n > 0) buf[i++] = digits[--n];
    buf[i] = '\0';
    return buf;
}

char* decimalText(char* buf, long long value) {
    if (value < 0) {
        buf[0] = '-';
        // Adding 1 before negating keeps the smallest long long from overflowing: -5 gives 4, then
        // 5.
        unsignedText(buf + 1, static_cast<unsigned long long>(-(value + 1)) + 1);
    } else {
        unsignedText(buf, static_cast<unsigned long long>(value));
    }
    return buf;
}

const char* errorName(int error) {
    const char* text = strerrordesc_np(error);
    return text != nullptr ? text : "Unknown error";
}

void childLogLine(const ChildLog& log, int level, const char* const* pieces) {
    // The level check also protects the shift and the index into kLevelLetters.
    if (log.fd < 0 || level < 0 || level > 7 || (log.mask & (1 << level)) == 0) return;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    long long local = static_cast<long long>(ts.tv_sec) + log.utcOffset;
    // Rounds down for times before 1970 too: -1 gives day -1 and second 86399, not a negative time
    // of day.
    long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    long long secondsOfDay = local - days * 86400;
    unsigned month = 1, day = 1;
    civilFromDays(days, month, day);
    Buffer b;
    b.add(kMonths[month - 1]);
    b.add(" ");
    b.addDigits(day, 2);
    b.add(" ");
    b.addDigits(static_cast<unsigned long long>(secondsOfDay / 3600), 2);
    b.add(":");
    b.addDigits(static_cast<unsigned long long>(secondsOfDay / 60 % 60), 2);
    b.add(":");
    b.addDigits(static_cast<unsigned long long>(secondsOfDay % 60), 2);
    b.add(".");
    b.addDigits(static_cast<unsigned long long>(ts.tv_nsec), 9);
    char letter[2] = {kLevelLetters[level], '\0'};
    b.add(" (");
    b.add(letter);
    b.add(") [");
    b.addDigits(log.tid, 0);
    b.add("]");
    if (log.name[0] != '\0') {
        b.add(" ");
        b.add(log.name);
    }
    b.add("\t");
    for (const char* const* p = pieces; *p != nullptr; ++p) b.addEscaped(*p);
    b.add("\n");
    ssize_t ignored = write(log.fd, b.bytes, b.used);
    (void)ignored;
}

void childLogLine(const ChildLog& log, int level, std::initializer_list<const char*> pieces) {
    const char* line[16];
    size_t n = 0;
    for (const char* p : pieces)
        if (n < 15) line[n++] = p;
    // The loop stops storing at 15 pieces so that this slot is still free for the terminator.
    line[n] = nullptr;
    childLogLine(log, level, line);
}

}  // namespace amerxd
