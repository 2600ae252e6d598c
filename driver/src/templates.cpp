// Template instantiation before the link: recompiles out-of-date sources of the
// template-instantiation directory, or the sources named by the template registry's records.
#include "templates.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compile_pipeline.h"
#include "component_run.h"
#include "driver_state.h"
#include "messages.h"
#include "option_table.h"
#include "temp_files.h"

namespace zrc {
namespace {

SourceSizeTable sourceSizes;

bool statFile(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

std::string replaceCharAfterLastDot(const std::string& path, char c) {
    auto dot = path.rfind('.');
    if (dot == std::string::npos || dot + 1 >= path.size()) return path;
    std::string out = path;
    out[dot + 1] = c;
    return out;
}

// ---- template-instantiation directory ----

struct ScanState {
    bool changedSeen = false;
};

bool needsTempincRecompile(const std::string& name, bool checkMarker) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || name.substr(dot + 1) != "C") return false;
    std::string source = *g.tempincDir + "/" + name;
    struct stat src{};
    if (!statFile(source, src)) return false;
    SourceEntry& entry = lookupSourceEntry(sourceSizes, name);
    bool changed = entry.size != static_cast<std::int32_t>(src.st_size);
    entry.size = static_cast<std::int32_t>(src.st_size);
    std::string object = replaceCharAfterLastDot(source, 'o');
    std::string marker = replaceCharAfterLastDot(source, 'i');
    struct stat st{};
    if (checkMarker && statFile(marker, st)) {
        if (src.st_mtime < st.st_mtime || (src.st_mtime == st.st_mtime && !changed)) return false;
    }
    struct stat obj{};
    if (!statFile(object, obj) || obj.st_mtime < src.st_mtime || (obj.st_mtime == src.st_mtime && changed))
        return true;
    FILE* f = std::fopen(source.c_str(), "re");
    if (f == nullptr) return false;
    bool selected = false;
    std::vector<char> line(8192);
    while (!selected && std::fgets(line.data(), static_cast<int>(line.size()), f) != nullptr) {
        const char* inc = std::strstr(line.data(), "#include");
        if (inc == nullptr) continue;
        std::vector<char> header(line.size());
        if (std::sscanf(inc, "#include \"%8191[^\"]\"", header.data()) != 1) continue;
        struct stat hst{};
        if (statFile(header.data(), hst) && obj.st_mtime < hst.st_mtime) selected = true;
    }
    std::fclose(f);
    return selected;
}

// Selected entries, newest first.
std::vector<std::string> scanTempinc(bool checkMarker) {
    std::vector<std::pair<struct timespec, std::string>> picked;
    DIR* dir = ::opendir(g.tempincDir->c_str());
    if (dir == nullptr) return {};
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (!needsTempincRecompile(name, checkMarker)) continue;
        struct stat st{};
        if (!statFile(*g.tempincDir + "/" + name, st)) continue;
        picked.emplace_back(st.st_mtim, name);
    }
    ::closedir(dir);
    std::stable_sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) {
        return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec > b.first.tv_sec : a.first.tv_nsec > b.first.tv_nsec;
    });
    std::vector<std::string> names;
    for (auto& p : picked) names.push_back(p.second);
    return names;
}

int compileTempincFile(const std::string& name, bool optimised) {
    std::string source = *g.tempincDir + "/" + name;
    std::string object = replaceCharAfterLastDot(source, 'o');
    scratchReset(baseName(g.cxxDriver));
    for (const auto& w : slotArgs('&')) scratchAdd(w);
    if (optimised) {
        scratchAdd("-Wb,-qdebug=nvexol");
        scratchAdd("-qnoipa");
    }
    for (const auto& w : {std::string("-qnoprint"), std::string("-c"), std::string("-o"), object, source})
        scratchAdd(w);
    int status = runComponent(g.cxxDriver, '?');
    if (status != 0) printMessage(40, kSevere, {source});
    if (optimised) {
        std::string marker = replaceCharAfterLastDot(source, 'i');
        int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0) {
            (void)!::write(fd, "\n", 1);
            ::close(fd);
        }
    }
    return status;
}

// ---- template registry ----

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
    if (!g.registryTrace) return;
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
}

constexpr const char* kTag = "handleTemplateRegistryRecompile:";

// A bounded reader over the registry file's bytes.
struct RegistryReader {
    const std::string& data;
    std::size_t pos = 0;

    std::size_t left() const { return data.size() - pos; }
    bool tag(std::string& out) {
        if (left() < 4) return false;
        out = data.substr(pos, 4);
        pos += 4;
        return true;
    }
    bool number(long& out) {
        std::size_t p = pos;
        while (p < data.size() && std::strchr(" \t\n\r\f\v", data[p])) ++p;
        std::size_t start = p;
        if (p < data.size() && (data[p] == '-' || data[p] == '+')) ++p;
        std::size_t digits = p;
        while (p < data.size() && data[p] >= '0' && data[p] <= '9' && p - digits < 9) ++p;
        if (p == digits) return false;
        out = std::strtol(data.substr(start, p - start).c_str(), nullptr, 10);
        pos = p;
        return true;
    }
    bool expect(char c) {
        if (left() < 1 || data[pos] != c) return false;
        ++pos;
        return true;
    }
    // Lengths are bounded by the bytes left in the file.
    bool chars(long length, std::string& out) {
        if (length < 0 || static_cast<std::size_t>(length) > left()) return false;
        out = data.substr(pos, static_cast<std::size_t>(length));
        pos += static_cast<std::size_t>(length);
        return true;
    }
    void skipLine() {
        std::size_t nl = data.find('\n', pos);
        pos = nl == std::string::npos ? data.size() : nl + 1;
    }
};

enum class FieldResult { Ok, Corrupt };

struct RecordState {
    int version = -1;
    std::vector<std::string> strings;
};

// One field: a literal (":"-prefixed unless first) or a back-reference.
FieldResult readField(RegistryReader& r, RecordState& rs, bool first, int& readCount, std::optional<std::string>& out) {
    long length = 0;
    if (!first && !r.expect(':')) {
        trace("%s   corrupt file (%d)\n", kTag, readCount);
        return FieldResult::Corrupt;
    }
    if (!r.number(length)) {
        if (first) trace("%s   corrupt file (%d) %d '%c'\n", kTag, readCount, 0, r.left() ? r.data[r.pos] : ' ');
        else trace("%s   corrupt file (%d)\n", kTag, readCount);
        return FieldResult::Corrupt;
    }
    ++readCount;
    if (length < 0) {
        if (rs.version < 3) {
            trace("%s   corrupt file (%d)\n", kTag, readCount);
            return FieldResult::Corrupt;
        }
        long k = -length;
        if (k < 1 || k > static_cast<long>(rs.strings.size())) {
            trace("%s   corrupt file,invalid string index(%ld)\n", kTag, length);
            out.reset();
            return FieldResult::Ok;
        }
        out = rs.strings[static_cast<std::size_t>(k - 1)];
        return FieldResult::Ok;
    }
    if (!r.expect(':')) {
        trace("%s   corrupt file (%d)\n", kTag, readCount);
        return FieldResult::Corrupt;
    }
    std::string text;
    if (!r.chars(length, text)) {
        trace("%s   corrupt file, fgets failed\n", kTag);
        return FieldResult::Corrupt;
    }
    rs.strings.push_back(text);
    out = text;
    return FieldResult::Ok;
}

int registryVersion = -1;
std::string lastRecordSeen;

// One cycle: 0 nothing left (or compiled fine), 1 corrupt, else the compile's status.
// `compiled` tells whether a record was compiled.
int registryCycle(bool& compiled) {
    compiled = false;
    FILE* f = std::fopen(g.templateRegistryFile->c_str(), "re");
    if (f == nullptr) return 0;
    trace("%s opened file %lx\n", kTag, static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(f)));
    std::string data;
    char buf[4096];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
    std::fclose(f);
    RegistryReader r{data};
    RecordState rs;
    rs.version = registryVersion;
    std::string tag;
    auto readTag = [&]() {
        if (!r.tag(tag)) {
            trace("%s error reading records (%d): ", kTag, 0);
            tag.clear();
        } else {
            trace("%s read record (%d) %s: ", kTag, 1, tag.c_str());
        }
    };
    readTag();
    if (tag == "FHDR") {
        trace("found header\n");
        long length = 0;
        if (!r.number(length) || !r.expect(':')) {
            trace("%s   corrupt file\n", kTag);
            return 1;
        }
        std::string version;
        if (!r.chars(length, version)) {
            trace("%s   corrupt file, fgets failed\n", kTag);
            return 1;
        }
        trace("%s   version string %ld '%s'\n", kTag, length, version.c_str());
        registryVersion = std::atoi(version.c_str());
        rs.version = registryVersion;
        r.skipLine();
        readTag();
    }
    if (tag != "RCMP") {
        trace("no recompile records found\n");
        return 0;
    }
    trace("found recompile record\n");
    int readCount = 0;
    std::optional<std::string> fields[5];
    for (int i = 0; i < 5; ++i) {
        if (readField(r, rs, i == 0, readCount, fields[i]) == FieldResult::Corrupt) return 1;
        if (i == 3 && fields[i]) trace("%s   fileName %d '%s'\n", kTag, static_cast<int>(fields[i]->size()), fields[i]->c_str());
        if (i == 4 && fields[i])
            trace("%s   object fileName %d '%s'\n", kTag, static_cast<int>(fields[i]->size()), fields[i]->c_str());
    }
    std::optional<std::string> options;
    if (rs.version >= 4) {
        long numbers[3] = {0, 0, 0};
        for (long& v : numbers) {
            if (!r.expect(':') || !r.number(v)) {
                trace("%s   corrupt file (%d)\n", kTag, readCount);
                return 1;
            }
            ++readCount;
        }
        if (numbers[2] < 0) {
            long k = -numbers[2];
            if (k >= 1 && k <= static_cast<long>(rs.strings.size())) options = rs.strings[static_cast<std::size_t>(k - 1)];
            else trace("%s   corrupt file,invalid string index(%ld)\n", kTag, numbers[2]);
        } else if (numbers[2] > 0) {
            std::string text;
            if (!r.expect(':')) {
                trace("%s   corrupt file (%d)\n", kTag, readCount);
                return 1;
            }
            if (!r.chars(numbers[2], text)) {
                trace("%s   corrupt file, fgets failed\n", kTag);
                return 1;
            }
            options = text;
        }
        if (options) trace("%s   options %d '%s'\n", kTag, static_cast<int>(options->size()), options->c_str());
    }
    if (!fields[3] || !fields[4]) return 1;
    // The same first record after a recompile means the front end did not consume it.
    std::string record = data.substr(0, r.pos);
    if (record == lastRecordSeen) {
        printMessage(40, kSevere, {*fields[3]});
        return 1;
    }
    lastRecordSeen = record;
    g.registryRecompileActive = true;
    g.registryOptions = options;
    g.registryObject = fields[4];
    int status = compileCxxFile(*fields[3]);
    g.registryRecompileActive = false;
    g.registryOptions.reset();
    g.registryObject.reset();
    compiled = true;
    trace("%s   compile '%s' retcode %d\n", kTag, fields[3]->c_str(), status);
    return status;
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

int handleTemplateRegistryRecompile() {
    int status = 0;
    for (;;) {
        bool compiled = false;
        status = registryCycle(compiled);
        if (status != 0 || !compiled || optionCount(kOptHash) > 0) break;
    }
    trace("%s done recompiles\n", kTag);
    return status;
}

namespace {

// Name, size and modification time of each selected source: a pass that selects the same
// sources unchanged would select them for ever.
std::vector<std::string> signatureOf(const std::vector<std::string>& names) {
    std::vector<std::string> sig;
    for (const auto& name : names) {
        struct stat st{};
        statFile(*g.tempincDir + "/" + name, st);
        sig.push_back(name + "\n" + std::to_string(st.st_size) + "\n" + std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec));
    }
    return sig;
}

}  // namespace

int runTempincStep() {
    const std::size_t before = g.inputFiles[kLinkInputs].size();
    const bool hash = optionCount(kOptHash) > 0;
    std::vector<std::string> previous;
    for (;;) {
        auto selected = scanTempinc(true);
        if (selected.empty()) break;
        auto signature = signatureOf(selected);
        if (signature == previous) break;
        previous = signature;
        for (const auto& name : selected) {
            struct stat st{};
            if (!statFile(*g.tempincDir + "/" + name, st)) continue;
            int status = compileTempincFile(name, g.optLevel != 0);
            if (status != 0) return status;
        }
        if (hash) break;
    }
    for (const auto& name : scanTempinc(false)) {
        int status = compileTempincFile(name, false);
        if (status != 0) return status;
    }
    DIR* dir = ::opendir(g.tempincDir->c_str());
    if (dir != nullptr) {
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name.size() < 2 || name.compare(name.size() - 2, 2, ".o") != 0) continue;
            std::string path = *g.tempincDir + "/" + name;
            if (::access(path.c_str(), R_OK) == 0) addInputFile(kLinkInputs, path);
        }
        ::closedir(dir);
    }
    auto& inputs = g.inputFiles[kLinkInputs];
    std::sort(inputs.begin() + static_cast<std::ptrdiff_t>(before), inputs.end());
    return 0;
}

int runTemplateStep() {
    if (!g.registryRecompileAtCompile && g.templateRegistryFile && g.templateRecompile && g.templateInstantiation)
        return handleTemplateRegistryRecompile();
    if (!g.templateRegistryFile && g.tempincDir && g.templateInstantiation && isDirectory(*g.tempincDir))
        return runTempincStep();
    return 0;
}

}  // namespace zrc
