// Typed wire variables, datastreams of them, and their one-line printed form.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "obj.h"
#include "thread_cache.h"

class GDSVariable : public Obj {
public:
    // Values of at most this many bytes are kept inside the variable itself: requests and replies are
    // mostly made of such, and a variable then costs one allocation, not two.
    static constexpr size_t kInlineLength = 23;

    // Raw bytes; with null data the bytes are zero and left for the caller to fill.
    GDSVariable(uint64_t length, uint16_t identifier, const void* data);
    // Adopts a buffer of at least length + 1 bytes; its byte at `length` becomes the trailing NUL.
    GDSVariable(uint64_t length, uint16_t identifier, std::unique_ptr<char[]> data);
    // Text with its terminating NUL (length = strlen + 1); a null text gives length 0.
    GDSVariable(uint16_t identifier, const char* text);
    GDSVariable(const GDSVariable&) = delete;
    GDSVariable& operator=(const GDSVariable&) = delete;
    ~GDSVariable() override;

    uint64_t length() const { return _length; }
    uint16_t identifier() const { return _identifier; }
    // The value, always followed by one NUL that the length does not count, so it reads as text
    // ("" for length 0); writable in place.
    char* data() { return _data; }
    const char* data() const { return _data; }
    const char* text() const { return _data; }
    std::string_view bytes() const { return {_data, static_cast<size_t>(_length)}; }

private:
    // Room for the value and its NUL: inside the variable when the value is short enough.
    void place();
    // The same, zeroed.
    void allocate();
    // Room for the value, filled with these _length bytes and the NUL.
    void copy(const void* bytes);

    uint16_t _identifier;
    uint64_t _length;
    char* _data;  // _inline, or a buffer of _length + 1 bytes that the variable owns
    char _inline[kInlineLength + 1];
};

using GDSVariableList = std::vector<Ptr<GDSVariable>, thread_cache::Allocator<Ptr<GDSVariable>>>;

class GDSDatastream : public GDSVariableList {
public:
    using GDSVariableList::GDSVariableList;
    GDSDatastream() = default;
    // Declared so that the virtual destructor does not take the moves away: a datastream handed on
    // (to a report sender's queue) keeps its variables without touching their counts.
    GDSDatastream(const GDSDatastream&) = default;
    GDSDatastream(GDSDatastream&&) noexcept = default;
    GDSDatastream& operator=(const GDSDatastream&) = default;
    GDSDatastream& operator=(GDSDatastream&&) noexcept = default;
    virtual ~GDSDatastream() = default;

    // The first variable with this identifier, or a null Ptr.
    Ptr<GDSVariable> find(unsigned identifier) const;
};

// "[" name ":" value "]", the value without one trailing NUL and then one trailing newline, in the
// log's printable form (escaped and cut, log_text.h) so that a peer can neither forge log lines nor
// flood the log; environment values hidden. Leaves the stream decimal.
std::ostream& printGDSVariable(std::ostream& out, const GDSVariable& v);

// The variables of ds in the printed form, one after another, as many as fit in about 2 KiB; the
// rest are counted ("[... N more variables]").
std::ostream& printGDSDatastream(std::ostream& out, const GDSDatastream& ds);
