// The input and output files of a run: opening them in the right order and reading the input one
// line at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/owned_fd.h"

namespace cyclemark {

// Opens the input for reading; no descriptor (standard input is read) when there is no name.
norda::UniqueFd openInput(const std::optional<std::string>& inputName);

// Opens (creating or truncating) the output; no descriptor (standard output is written) when there is
// no name. Refuses an output that is the input file, before truncating anything.
norda::UniqueFd openOutput(const std::optional<std::string>& outputName, const std::optional<std::string>& inputName);

// Hands out the lines of an input in order, reading it in blocks: only the line being handed out and
// the rest of its block are held, however long the input is.
class LineSource {
public:
    // `name` is the input's name in messages.
    LineSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

    // Reads the first block, so that an input that cannot be read fails before anything is written.
    void start() { readMore(); }

    // The next line without its line feed (valid until the next call); a last line without a line
    // feed is a line like the others. Nothing at the end of the input. The kReadableBeyond bytes
    // behind the line can be read too (they hold what follows it, or line feeds).
    std::optional<std::string_view> nextLine();
    static constexpr std::size_t kReadableBeyond = 8;

private:
    // Reads one more block behind what is held; false at the end of the input.
    bool readMore();
    void makeRoom();

    int fd_;
    std::string name_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t start_ = 0;    // first byte not handed out
    std::size_t scanned_ = 0;  // bytes from start_ on known to hold no line feed
    std::size_t end_ = 0;      // end of the bytes read
    bool atEnd_ = false;
};

}  // namespace cyclemark
