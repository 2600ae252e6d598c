// Line breaking on ICU's line break iterator, with hard cuts for pieces wider than the line.
#include "line_breaking.h"

#include <unicode/brkiter.h>
#include <unicode/utf16.h>

#include "codeset.h"
#include "debug_log.h"

const icu::UnicodeString& newlineText() {
    static const icu::UnicodeString newline(static_cast<UChar32>(0x000A));
    return newline;
}

namespace {
// A hard cut at `end` that would split a surrogate pair moves one unit back, unless that
// leaves nothing, when the pair is taken whole.
int32_t cutWithoutSplittingPair(const icu::UnicodeString& text, int32_t start, int32_t end) {
    if (end < text.length() && U16_IS_LEAD(text.charAt(end - 1)) && U16_IS_TRAIL(text.charAt(end))) {
        return end - 1 > start ? end - 1 : end + 1;
    }
    return end;
}
}  // namespace

std::unique_ptr<Lines> breakText(const icu::UnicodeString& text, int32_t width, const icu::Locale& locale) {
    if (width < 1) {
        debug("Invalid width " + std::to_string(width) + " in breakText");
        return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createLineInstance(locale, status));
    if (U_FAILURE(status) || !iterator) {
        debug("Unable to create a BreakIterator");
        debug("UErrorCode = " + std::to_string(static_cast<int>(status)));
        return nullptr;
    }
    iterator->setText(text);
    auto result = std::make_unique<Lines>();
    const bool traceOn = tracing();
    // Takes text[from, to) as the next line; `label` tells the trace which rule ended it.
    auto takeLine = [&](int32_t from, int32_t to, const char* label) {
        icu::UnicodeString line(text, from, to - from);
        if (traceOn) trace(std::string(label) + encodeForOutput(line) + "'");
        result->push_back(line.append(newlineText()));
    };

    int32_t start = iterator->first();
    int32_t end = start;
    int32_t next = iterator->next();
    while (end != icu::BreakIterator::DONE) {
        if (traceOn) {
            trace("-------------------");
            trace("start   : " + std::to_string(start));
            trace("end     : " + std::to_string(end));
            trace("nextPos : " + std::to_string(next));
        }
        int32_t newline = text.indexOf(newlineText(), start, end - start);
        if (newline < 0 && start == end && next - start >= width) {
            // A hard cut must not swallow a newline: it would give a line that ends in two.
            newline = text.indexOf(newlineText(), start, width);
        }
        if (newline >= 0) {
            takeLine(start, newline, "Got string 1: '");
            start = newline + 1;
            end = start;
        } else if (next - start < width) {
            end = next;
            next = iterator->next();
        } else {
            if (start == end) end = cutWithoutSplittingPair(text, start, start + width);
            takeLine(start, end, "Got string 2: '");
            start = end;
        }
    }
    int32_t last = iterator->last();
    if (last > start) takeLine(start, last, "Got string 3: '");
    if (result->empty()) {
        debug("Function breakText ended up with a vector of size 0");
        return nullptr;
    }
    return result;
}
