// Line breaking on ICU's line break iterator, with hard cuts for pieces wider than the line.
#include "line_breaking.h"

#include <unicode/brkiter.h>
#include <unicode/utf16.h>

#include "codeset.h"
#include "debug_log.h"
#include "display_width.h"

const icu::UnicodeString& newlineText() {
    static const icu::UnicodeString newline(static_cast<UChar32>(0x000A));
    return newline;
}

namespace {
// The end of a hard cut at `start`, the start of a line: as many whole code points as fill at
// most `width` columns, with the zero-width marks that follow the last of them; at least one code
// point, however wide.
int32_t hardCutEnd(const icu::UnicodeString& text, int32_t start, int32_t width) {
    const UChar* units = text.getBuffer();
    const int32_t length = text.length();
    int32_t column = 0;
    int32_t end = start;
    while (end < length) {
        int32_t after = end;
        UChar32 c;
        U16_NEXT(units, after, length, c);
        int32_t columnAfterC = columnAfter(c, column);
        if (end > start && columnAfterC > column && columnAfterC > width) break;
        column = columnAfterC;
        end = after;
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
    int32_t endColumn = 0;  // the column after text[start, end): every line starts in column 0
    int32_t next = iterator->next();
    while (end != icu::BreakIterator::DONE) {
        if (traceOn) {
            trace("-------------------");
            trace("start   : " + std::to_string(start));
            trace("end     : " + std::to_string(end));
            trace("nextPos : " + std::to_string(next));
        }
        // The piece up to the next break opportunity fits when the line stays under the width,
        // so that a line ended at a break leaves the last column free. The end marker always fits.
        // Where the piece starts decides how far its tabs reach.
        int32_t pieceEndColumn =
            next == icu::BreakIterator::DONE ? endColumn : columnAfter(text, end, next, endColumn, width);
        const bool pieceFits = pieceEndColumn < width;
        int32_t newline = text.indexOf(newlineText(), start, end - start);
        int32_t cut = -1;
        if (newline < 0 && start == end && !pieceFits) {
            // A hard cut must not swallow a newline: it would give a line that ends in two.
            cut = hardCutEnd(text, start, width);
            newline = text.indexOf(newlineText(), start, cut - start);
        }
        if (newline >= 0) {
            takeLine(start, newline, "Got string 1: '");
            start = newline + 1;
            end = start;
            endColumn = 0;
        } else if (pieceFits) {
            end = next;
            endColumn = pieceEndColumn;
            next = iterator->next();
        } else {
            if (start == end) end = cut;
            takeLine(start, end, "Got string 2: '");
            start = end;
            endColumn = 0;
            // A hard cut can end past the next break opportunity (zero-width characters after it):
            // the pieces it took must not come again.
            if (next != icu::BreakIterator::DONE && next < end) next = iterator->following(end);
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
