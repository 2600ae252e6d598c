// Template instantiation before the link: recompiles out-of-date sources of the
// template-instantiation directory, or the sources named by the template registry's records.
#include "templates.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "support/file_io.h"
#include "support/owned_fd.h"
#include "compile_pipeline.h"
#include "component_run.h"
#include "driver_state.h"
#include "file_names.h"
#include "messages.h"
#include "option_table.h"
#include "run_signals.h"
#include "temp_files.h"

namespace zrc {
namespace {

bool statFile(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

std::string replaceCharAfterLastDot(const std::string& path, char c) {
    auto dot = path.rfind('.');
    if (dot == std::string::npos || dot + 1 >= path.size()) return path;
    std::string out = path;
    out[dot + 1] = c;
    return out;
}

// ---- template-instantiation directory ----

std::string tempincPath(const DriverOptions& options, const std::string& name) {
    return *options.tempincDir + "/" + name;
}

// `src` receives the source's status when it is selected.
bool needsTempincRecompile(RunState& run, const std::string& name, bool checkMarker, struct stat& src) {
    if (!name.ends_with(".C")) return false;
    std::string source = tempincPath(run.options, name);
    if (!statFile(source, src)) return false;
    SourceEntry& entry = lookupSourceEntry(run.sourceSizes, name);
    bool changed = entry.size != static_cast<std::int32_t>(src.st_size);
    entry.size = static_cast<std::int32_t>(src.st_size);
    std::string object = replaceCharAfterLastDot(source, 'o');
    std::string marker = replaceCharAfterLastDot(source, 'i');
    struct stat st {};
    if (checkMarker && statFile(marker, st)) {
        if (src.st_mtime < st.st_mtime || (src.st_mtime == st.st_mtime && !changed)) return false;
    }
    struct stat obj {};
    if (!statFile(object, obj) || obj.st_mtime < src.st_mtime || (obj.st_mtime == src.st_mtime && changed)) return true;
    norda::UniqueFile f(std::fopen(source.c_str(), "re"));
    if (!f) return false;
    bool selected = false;
    std::vector<char> line(8192);
    while (!selected && std::fgets(line.data(), static_cast<int>(line.size()), f.get()) != nullptr) {
        const char* inc = std::strstr(line.data(), "#include");
        if (inc == nullptr) continue;
        std::vector<char> header(line.size());
        if (std::sscanf(inc, "#include \"%8191[^\"]\"", header.data()) != 1) continue;
        struct stat hst {};
        if (statFile(header.data(), hst) && obj.st_mtime < hst.st_mtime) selected = true;
    }
    return selected;
}

// Selected entries, newest first.
std::vector<std::string> scanTempinc(RunState& run, bool checkMarker) {
    std::vector<std::pair<struct timespec, std::string>> picked;
    for (const auto& name : directoryEntries(*run.options.tempincDir)) {
        struct stat st {};
        if (needsTempincRecompile(run, name, checkMarker, st)) picked.emplace_back(st.st_mtim, name);
    }
    std::stable_sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) {
        return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec > b.first.tv_sec : a.first.tv_nsec > b.first.tv_nsec;
    });
    std::vector<std::string> names;
    for (auto& p : picked) names.push_back(p.second);
    return names;
}

int compileTempincFile(RunState& run, const std::string& name, bool optimised) {
    std::string source = tempincPath(run.options, name);
    std::string object = replaceCharAfterLastDot(source, 'o');
    Argv argv{baseName(run.options.cxxDriver)};
    for (const auto& w : slotArgs(run.options, Slot::Replay)) argv.push_back(w);
    if (optimised) {
        argv.push_back("-Wb,-qdebug=nvexol");
        argv.push_back("-qnoipa");
    }
    for (const auto& w : {std::string("-qnoprint"), std::string("-c"), std::string("-o"), object, source})
        argv.push_back(w);
    int status = runComponent(run, run.options.cxxDriver, Slot::Scratch, argv);
    if (status != 0) printMessage(Msg::TemplateRecompileFailed, kSevere, {source});
    if (optimised) {
        std::string marker = replaceCharAfterLastDot(source, 'i');
        norda::UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (fd) (void)norda::writeAll(fd.get(), "\n", 1);
    }
    return status;
}

// ---- template registry ----

void trace(bool tracing, const char* format, ...) __attribute__((format(printf, 2, 3)));
void trace(bool tracing, const char* format, ...) {
    if (!tracing) return;
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
}

constexpr const char* kTag = "handleTemplateRegistryRecompile:";

// A bounded reader over the registry file's bytes. A failed read remembers whether it met the
// end of the file, which the trace lines report as a scanf-style count (-1 at the end, else 0).
struct RegistryReader {
    const std::string& data;
    bool tracing = false;  // -qdebug=trtrace: each step is traced on standard output
    std::size_t pos = 0;
    bool failedAtEnd = false;

    std::size_t left() const { return data.size() - pos; }
    int failedCount() const { return failedAtEnd ? -1 : 0; }
    bool fail(bool atEnd) {
        failedAtEnd = atEnd;
        return false;
    }
    bool tag(std::string& out) {
        if (left() < 4) return fail(true);
        out = data.substr(pos, 4);
        pos += 4;
        return true;
    }
    // A decimal number after optional white space; values beyond any length the file can hold
    // saturate, so they fail the bound of `chars` instead of wrapping.
    bool number(long& out) {
        std::size_t p = pos;
        while (p < data.size() && data[p] != '\0' && std::strchr(" \t\n\r\f\v", data[p])) ++p;
        if (p >= data.size()) return fail(true);
        bool negative = data[p] == '-';
        if (data[p] == '-' || data[p] == '+') ++p;
        std::size_t digits = p;
        constexpr long kSaturated = std::numeric_limits<long>::max() / 10;
        long value = 0;
        for (; p < data.size() && data[p] >= '0' && data[p] <= '9'; ++p)
            value = value >= kSaturated ? kSaturated : value * 10 + (data[p] - '0');
        if (p == digits) return fail(p >= data.size());
        out = negative ? -value : value;
        pos = p;
        return true;
    }
    bool expect(char c) {
        if (left() < 1) return fail(true);
        if (data[pos] != c) return fail(false);
        ++pos;
        return true;
    }
    // Lengths are bounded by the bytes left in the file.
    bool chars(long length, std::string& out) {
        if (length < 0 || static_cast<std::size_t>(length) > left()) return fail(true);
        out = data.substr(pos, static_cast<std::size_t>(length));
        pos += static_cast<std::size_t>(length);
        return true;
    }
    void skipLine() {
        std::size_t nl = data.find('\n', pos);
        pos = nl == std::string::npos ? data.size() : nl + 1;
    }
};

struct RecordState {
    int version = -1;
    std::vector<std::string> strings;
};

// One field: a literal (":"-prefixed unless first) or a back-reference. `literal` tells which.
// Returns false for a corrupt file; a back-reference to nothing leaves `out` empty.
bool readField(RegistryReader& r, RecordState& rs, bool first, std::optional<std::string>& out, bool& literal) {
    long length = 0;
    literal = false;
    if (!first && !r.expect(':')) {
        trace(r.tracing, "%s   corrupt file (%d)\n", kTag, r.failedCount());
        return false;
    }
    if (!r.number(length)) {
        if (first) {
            char separator = r.left() ? r.data[r.pos] : ' ';
            trace(r.tracing, "%s   corrupt file (%d) %d '%c'\n", kTag, r.failedCount(), 0, separator);
        } else {
            trace(r.tracing, "%s   corrupt file (%d)\n", kTag, r.failedCount());
        }
        return false;
    }
    if (length < 0) {
        if (rs.version < 3) {
            trace(r.tracing, "%s   corrupt file (%d)\n", kTag, 1);
            return false;
        }
        long k = -length;
        if (k > static_cast<long>(rs.strings.size())) {
            trace(r.tracing, "%s   corrupt file,invalid string index(%ld)\n", kTag, length);
            out.reset();
            return true;
        }
        out = rs.strings[static_cast<std::size_t>(k - 1)];
        return true;
    }
    if (!r.expect(':')) {
        // The first length is read together with its separator, so its trace shows both.
        if (first) {
            char separator = r.left() ? r.data[r.pos] : ' ';
            trace(r.tracing, "%s   corrupt file (%d) %ld '%c'\n", kTag, r.left() ? 2 : 1, length, separator);
        } else {
            trace(r.tracing, "%s   corrupt file (%d)\n", kTag, r.failedCount());
        }
        return false;
    }
    std::string text;
    if (!r.chars(length, text)) {
        trace(r.tracing, "%s   corrupt file, fgets failed\n", kTag);
        return false;
    }
    rs.strings.push_back(text);
    out = text;
    literal = true;
    return true;
}

// How a cycle ends: with a record compiled (the loop may go on), with the registry done (the
// loop ends with the "done" trace), or with an early return (no file, corrupt file).
enum class CycleEnd { Compiled, Done, Return };

// The registry file read whole; false when it cannot be opened. A read that fails part way (or
// a registry past the bound) keeps what came before it, and the records are read as far as that goes.
bool readRegistryFile(const DriverOptions& options, std::string& data) {
    constexpr std::size_t kRegistryBound = std::size_t{64} << 20;
    norda::UniqueFd fd(openUnlessSignalled(*options.templateRegistryFile, O_RDONLY));
    if (!fd && errno == EINTR) endIfSignalled();
    if (!fd) return false;
    // The trace names the opened registry by the address of the text it is read into.
    trace(options.registryTrace, "%s opened file %lx\n", kTag,
          static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&data)));
    if (!readToEndUnlessSignalled(fd.get(), kRegistryBound, data)) {
        if (errno == EINTR) endIfSignalled();
        if (data.size() > kRegistryBound) data.resize(kRegistryBound);
    }
    return true;
}

// One pass over the registry: the reader, the record state and the last tag read.
struct Cycle {
    int& registryVersion;  // the run's: a header's version holds for the later passes too
    RegistryReader r;
    RecordState rs;
    std::string tag;

    void readTag() {
        if (!r.tag(tag)) {
            trace(r.tracing, "%s error reading records (%d): ", kTag, r.failedCount());
            tag.clear();
        } else {
            trace(r.tracing, "%s read record (%d) %s: ", kTag, 1, tag.c_str());
        }
    }

    // The optional header: its version applies to this pass and the later ones.
    bool header() {
        if (tag != "FHDR") return true;
        trace(r.tracing, "found header\n");
        long length = 0;
        if (!r.number(length) || !r.expect(':')) {
            trace(r.tracing, "%s   corrupt file\n", kTag);
            return false;
        }
        std::string version;
        if (!r.chars(length, version)) {
            trace(r.tracing, "%s   corrupt file, fgets failed\n", kTag);
            return false;
        }
        trace(r.tracing, "%s   version string %ld '%s'\n", kTag, length, version.c_str());
        registryVersion = std::atoi(version.c_str());
        rs.version = registryVersion;
        r.skipLine();
        readTag();
        return true;
    }

    bool fields(std::optional<std::string> (&out)[5]) {
        for (int i = 0; i < 5; ++i) {
            bool literal = false;
            if (!readField(r, rs, i == 0, out[i], literal)) return false;
            if (!literal || i < 3) continue;
            const int length = static_cast<int>(out[i]->size());
            if (i == 3)
                trace(r.tracing, "%s   fileName %d '%s'\n", kTag, length, out[i]->c_str());
            else
                trace(r.tracing, "%s   object fileName %d '%s'\n", kTag, length, out[i]->c_str());
        }
        return true;
    }

    bool corrupt() {
        trace(r.tracing, "%s   corrupt file (%d)\n", kTag, r.failedCount());
        return false;
    }

    // From version 4 on: three numbers, the last naming the recompile options (a back-reference
    // when negative, a literal that follows when positive).
    bool options(std::optional<std::string>& out) {
        if (rs.version < 4) return true;
        long numbers[3] = {0, 0, 0};
        for (long& v : numbers)
            if (!r.expect(':') || !r.number(v)) return corrupt();
        if (numbers[2] < 0) {
            long k = -numbers[2];
            if (k <= static_cast<long>(rs.strings.size()))
                out = rs.strings[static_cast<std::size_t>(k - 1)];
            else
                trace(r.tracing, "%s   corrupt file,invalid string index(%ld)\n", kTag, numbers[2]);
        } else if (numbers[2] > 0) {
            std::string text;
            if (!r.expect(':')) return corrupt();
            if (!r.chars(numbers[2], text)) {
                trace(r.tracing, "%s   corrupt file, fgets failed\n", kTag);
                return false;
            }
            out = text;
            trace(r.tracing, "%s   options %d '%s'\n", kTag, static_cast<int>(out->size()), out->c_str());
        }
        return true;
    }
};

int compileRecord(RunState& run, const std::string& source, const std::optional<std::string>& options,
                  const std::optional<std::string>& object) {
    run.registryRecompileActive = true;
    run.registryOptions = options;
    run.registryObject = object;
    int status = compileCxxFile(run, source);
    run.registryRecompileActive = false;
    run.registryOptions.reset();
    run.registryObject.reset();
    trace(run.options.registryTrace, "%s   compile '%s' retcode %d\n", kTag, source.c_str(), status);
    return status;
}

CycleEnd registryCycle(RunState& run, int& status) {
    status = 0;
    std::string data;
    if (!readRegistryFile(run.options, data)) return CycleEnd::Return;
    Cycle c{run.registryVersion, RegistryReader{data, run.options.registryTrace}, RecordState{}, std::string()};
    c.rs.version = run.registryVersion;
    status = 1;
    c.readTag();
    if (!c.header()) return CycleEnd::Return;
    if (c.tag != "RCMP") {
        trace(c.r.tracing, "no recompile records found\n");
        status = 0;
        return CycleEnd::Done;
    }
    trace(c.r.tracing, "found recompile record\n");
    std::optional<std::string> fields[5];
    if (!c.fields(fields)) return CycleEnd::Return;
    std::optional<std::string> options;
    if (!c.options(options)) return CycleEnd::Return;
    if (!fields[3] || !fields[4]) return CycleEnd::Return;
    // A record that comes back after its recompile was not consumed by the front end (or two
    // records keep bringing each other back): compiling it again would loop for ever.
    if (!run.recordsCompiled.insert(data.substr(0, c.r.pos)).second) {
        printMessage(Msg::TemplateRecompileFailed, kSevere, {*fields[3]});
        return CycleEnd::Done;
    }
    status = compileRecord(run, *fields[3], options, fields[4]);
    return CycleEnd::Compiled;
}

}  // namespace

std::int32_t stringHash(const std::string& text) {
    if (text.empty()) return 0x7fffffff;
    std::uint32_t h = 0xffffffffu;
    for (unsigned char c : text) h = c + (h << 13) + (h >> 31);
    return static_cast<std::int32_t>(h & 0x7fffffffu);
}

SourceEntry& lookupSourceEntry(SourceSizeTable& table, const std::string& name) {
    if (table.count > table.size / 3) {
        std::int32_t newSize = 2 * table.size - 1;
        std::int32_t newStep = 2 * table.step;
        std::vector<std::unique_ptr<SourceEntry>> slots(static_cast<std::size_t>(newSize));
        for (auto& e : table.slots) {
            if (!e) continue;
            std::int32_t i = e->hash % newSize;
            while (slots[static_cast<std::size_t>(i)]) i = (i + newStep) % newSize;
            slots[static_cast<std::size_t>(i)] = std::move(e);
        }
        table.slots = std::move(slots);
        table.size = newSize;
        table.step = newStep;
    }
    std::int32_t hash = stringHash(name);
    std::int32_t i = hash % table.size;
    while (auto& slot = table.slots[static_cast<std::size_t>(i)]) {
        if (slot->hash == hash && slot->name == name) return *slot;
        i = (i + table.step) % table.size;
    }
    table.slots[static_cast<std::size_t>(i)] = std::make_unique<SourceEntry>(SourceEntry{name, hash, 0});
    ++table.count;
    return *table.slots[static_cast<std::size_t>(i)];
}

int handleTemplateRegistryRecompile(RunState& run) {
    int status = 0;
    for (;;) {
        CycleEnd end = registryCycle(run, status);
        // An unreadable or corrupt registry returns at once, without the closing trace.
        if (end == CycleEnd::Return) return status;
        // Under -# nothing ran, so the registry would read the same again.
        if (end == CycleEnd::Done || status != 0 || !commandsRun(run.options)) break;
    }
    trace(run.options.registryTrace, "%s done recompiles\n", kTag);
    return status;
}

namespace {

// Size and modification time of a source under the template-instantiation directory.
std::string stampOf(const DriverOptions& options, const std::string& name) {
    struct stat st {};
    if (!statFile(tempincPath(options, name), st)) return {};
    return std::to_string(st.st_size) + "\n" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

int runTempincStep(RunState& run) {
    const std::size_t before = run.templateObjects.size();
    const bool hash = !commandsRun(run.options);
    // Each source's stamp as it was compiled: a source selected again unchanged since then
    // would be selected for ever, so the pass ends.
    std::map<std::string, std::string> compiledStamps;
    for (;;) {
        auto selected = scanTempinc(run, true);
        const bool again = std::any_of(selected.begin(), selected.end(), [&](const std::string& name) {
            auto it = compiledStamps.find(name);
            return it != compiledStamps.end() && it->second == stampOf(run.options, name);
        });
        if (selected.empty() || again) break;
        for (const auto& name : selected) {
            std::string stamp = stampOf(run.options, name);
            if (stamp.empty()) continue;
            compiledStamps[name] = stamp;
            int status = compileTempincFile(run, name, run.options.optLevel != 0);
            if (status != 0) return status;
        }
        if (hash) break;
    }
    for (const auto& name : scanTempinc(run, false)) {
        int status = compileTempincFile(run, name, false);
        if (status != 0) return status;
    }
    for (const auto& name : directoryEntries(*run.options.tempincDir)) {
        if (!name.ends_with(".o")) continue;
        std::string path = tempincPath(run.options, name);
        if (::access(path.c_str(), R_OK) == 0) run.templateObjects.push_back(path);
    }
    auto& inputs = run.templateObjects;
    std::sort(inputs.begin() + static_cast<std::ptrdiff_t>(before), inputs.end());
    return 0;
}

int runTemplateStep(RunState& run) {
    if (!run.options.registryRecompileAtCompile && run.options.templateRegistryFile && run.options.templateRecompile &&
        run.options.templateInstantiation)
        return handleTemplateRegistryRecompile(run);
    if (!run.options.templateRegistryFile && run.options.tempincDir && run.options.templateInstantiation &&
        isDirectory(*run.options.tempincDir))
        return runTempincStep(run);
    return 0;
}

}  // namespace zrc
