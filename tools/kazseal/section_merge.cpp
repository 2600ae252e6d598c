// The merge of the loadable (ALLOC) sections into one image at address 128:
// the ordering checks, the image itself, and the new section list.
#include "section_merge.h"

#include "messages.h"
#include "section_renumber.h"

#include <algorithm>
#include <new>

namespace kazseal {

namespace {

// What one pass over the section list learns about its ALLOC sections. `first` and `last` are
// section numbers counted from 1, so number n sits at sections[n - 1], and a `first` of 0 means no
// ALLOC section was found.
struct AllocRun {
    uint32_t first = 0;
    uint32_t last = 0;
    uint64_t base = 0;
    uint64_t progEnd = 0;
    bool anyProgbits = false;
    std::optional<NobitsRange> nobits;
    int error = kOk;  // the last ordering or overlap error, each one reported
};

bool isAlloc(const SectionInfo& s) { return (s.sh_flags & SHF_ALLOC) != 0; }

// An ordering error does not stop the scan, so all of them are reported in one go; the last one
// found decides `error`.
AllocRun scanAllocSections(const std::vector<SectionInfo>& sections) {
    AllocRun run;
    uint64_t prevEnd = 0;
    for (uint32_t n = 1; n <= sections.size(); ++n) {
        const SectionInfo& s = sections[n - 1];
        if (!isAlloc(s)) continue;
        uint64_t end = uint64_t{s.sh_addr} + s.sh_size;
        if (run.first == 0) {
            run.first = n;
            run.base = s.sh_addr;
        } else {
            // Touching sections are accepted: after one that ends at 512, the next may start at
            // 512 but not at 511.
            if (s.sh_addr < prevEnd) {
                report(msg::kOverlap, static_cast<int>(n));
                run.error = kMergeOverlap;
            }
            // `last` still holds the previous ALLOC section. The merge erases a contiguous stretch
            // of the list, which would take a non-ALLOC section in between with it.
            if (run.last != n - 1) {
                report(msg::kNonAllocBefore, static_cast<int>(n));
                run.error = kMergeNonAlloc;
            }
        }
        prevEnd = end;
        run.last = n;
        if (s.sh_type == SHT_PROGBITS) {
            // With rising addresses this finishes as the end of the last PROGBITS section, so
            // NOBITS sections after it add nothing to the image size.
            run.progEnd = end;
            run.anyProgbits = true;
        } else if (s.sh_type == SHT_NOBITS) {
            run.nobits = NobitsRange{s.sh_addr, s.sh_size};
        }
    }
    return run;
}

// The order of the tests matters: the first makes `first - 1` a valid index, and the low-address
// test keeps later subtractions of kImageBase from wrapping.
int checkRun(const AllocRun& run, const HeaderInfo& header, const std::vector<SectionInfo>& sections) {
    // Without code or initialised data first, there is no image to build.
    if (run.first == 0 || !run.anyProgbits) {
        report(msg::kNoCodeData);
        return kMergeNoAlloc;
    }
    if (sections[run.first - 1].sh_type != SHT_PROGBITS) {
        report(msg::kFirstNotProgbits, static_cast<int>(run.first));
        return kMergeNoAlloc;
    }
    if (header.e_shstrndx >= run.first && header.e_shstrndx <= run.last) {
        report(msg::kStringTableInRun);
        return kMergeStringTable;
    }
    if (run.base < kImageBase) {
        report(msg::kNoHeaderRoom);
        return kMergeLowAddress;
    }
    // An ordering error found by the scan comes last, so the codes above take precedence over it.
    return run.error;
}

// Where every PROGBITS section of the run lands in the image; nothing lands outside it.
std::vector<ImagePiece> imagePieces(const std::vector<SectionInfo>& sections, const AllocRun& run, uint64_t size) {
    std::vector<ImagePiece> pieces;
    for (uint32_t n = run.first; n <= run.last; ++n) {
        const SectionInfo& s = sections[n - 1];
        // NOBITS sections and sections without bytes give no piece; their place in the image reads
        // as zero.
        if (s.sh_type != SHT_PROGBITS || !s.data || s.data->buf == nullptr) continue;
        uint64_t offset = uint64_t{s.sh_addr} - kImageBase;
        if (offset >= size) continue;
        uint64_t count = std::min<uint64_t>(s.data->size, size - offset);
        if (count != 0) pieces.push_back(ImagePiece{offset, count, s.sh_offset});
    }
    return pieces;
}

// A writable copy of a section's bytes, for the tables the renumbering rewrites.
std::span<uint8_t> ownCopy(SectionInfo& s, std::deque<std::vector<uint8_t>>& owned) {
    if (!s.data || s.data->buf == nullptr || s.data->size == 0) return {};
    const auto* from = static_cast<const uint8_t*>(s.data->buf);
    // Growing a deque at its end leaves its existing elements in place, so buffers handed out
    // earlier stay valid.
    std::vector<uint8_t>& copy = owned.emplace_back(from, from + s.data->size);
    s.data->buf = copy.data();
    return copy;
}

void renumberTables(std::vector<SectionInfo>& sections, const Renumbering& r, std::deque<std::vector<uint8_t>>& owned) {
    // Found from the links as read, before any of them is renumbered, and in one pass:
    // a file may hold very many sections.
    std::vector<uint32_t> extendedOf(sections.size() + 1, 0);
    for (uint32_t n = 1; n <= sections.size(); ++n) {
        const SectionInfo& x = sections[n - 1];
        if (x.sh_type == SHT_SYMTAB_SHNDX && x.sh_link >= 1 && x.sh_link <= sections.size()) extendedOf[x.sh_link] = n;
    }
    for (uint32_t n = 1; n <= sections.size(); ++n) {
        // These sections are erased after this pass; `first` itself stays and has its links mapped
        // like the rest.
        if (n > r.first && n <= r.last) continue;
        SectionInfo& s = sections[n - 1];
        if (s.sh_type == SHT_SYMTAB) {
            std::span<uint8_t> extended;
            if (extendedOf[n] != 0) extended = ownCopy(sections[extendedOf[n] - 1], owned);
            std::span<uint8_t> symbols = ownCopy(s, owned);
            symbols = symbols.first(std::min<size_t>(symbols.size(), s.sh_size));
            renumberSymbols(symbols, extended, r, kImageBase);
        } else if (s.sh_type == SHT_GROUP) {
            renumberGroup(ownCopy(s, owned), r);
        }
        s.sh_link = r.map(s.sh_link);
        // For other types sh_info is no section number. A symbol table keeps a symbol index there,
        // which stays right because renumberSymbols moves no symbol other than section symbols.
        if (s.sh_type == SHT_REL || s.sh_type == SHT_RELA || (s.sh_flags & SHF_INFO_LINK) != 0)
            s.sh_info = r.map(s.sh_info);
    }
}

}  // namespace

int mergeAllocSections(HeaderInfo& header, std::vector<Elf32_Phdr>& phdrs, std::vector<SectionInfo>& sections,
                       std::deque<std::vector<uint8_t>>& owned, MergeResult& out) {
    AllocRun run = scanAllocSections(sections);
    if (int rc = checkRun(run, header, sections); rc != kOk) return rc;

    // An end at address 1000 gives 872 bytes, rounded up to 880.
    uint64_t size = roundUp16(run.progEnd - kImageBase);
    if (size > kMaxImageSize) {
        report(msg::kTooLarge, static_cast<unsigned long long>(size));
        return kMergeAlloc;
    }
    // p_memsz stays 0 here; buildSecureImage sets it along with the final addresses and file size.
    Elf32_Phdr load{};
    load.p_type = PT_LOAD;
    load.p_vaddr = kImageBase;
    load.p_paddr = kImageBase;
    load.p_filesz = static_cast<uint32_t>(size);
    load.p_flags = PF_R | PF_W | PF_X;
    load.p_align = 16;
    phdrs.assign(1, load);
    header.e_phnum = 1;

    // Taken before the first section is overwritten and the others erased, since the pieces come
    // from their original addresses and file offsets.
    try {
        out.pieces = imagePieces(sections, run, size);
    } catch (const std::bad_alloc&) {
        report(msg::kMallocFailed, static_cast<int>((run.last - run.first + 1) * sizeof(ImagePiece)));
        return kMergeAlloc;
    }

    SectionInfo& merged = sections[run.first - 1];
    // checkMergedText later finds the merged section by this name when everything is to be
    // scrambled.
    if (merged.name != ".text") {
        merged.name = ".text";
        merged.sh_name = 0;
    }
    merged.sh_addr = kImageBase;
    merged.sh_size = static_cast<uint32_t>(size);
    merged.sh_addralign = 16;
    merged.sh_entsize = 1;
    if (!merged.data) merged.data = DataCopy{};
    merged.data->buf = nullptr;
    merged.data->deferred = true;
    merged.data->size = size;
    merged.data->align = 16;

    Renumbering r{run.first, run.last};
    renumberTables(sections, r, owned);
    // Must follow renumberTables, which works with the old numbers. With first 2 and last 5, list
    // indices 2 to 4 go, which are sections 3 to 5; old section 7 becomes 4.
    sections.erase(sections.begin() + run.first, sections.begin() + run.last);
    if (header.e_shstrndx > run.last) header.e_shstrndx -= r.removed();
    header.e_shnum = 0;

    out.mergedIndex = run.first - 1;
    out.size = static_cast<uint32_t>(size);
    out.nobits = run.nobits;
    return kOk;
}

}  // namespace kazseal
