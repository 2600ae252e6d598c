// The output executable, laid out by libelf from the tool's tables; section bytes are
// written as they are (big-endian already).
#include "elf_output.h"

#include "messages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace kazseal {

namespace {

// The file as libelf laid it out in the first pass, given back to it in the second, in which the
// deferred bytes have no data descriptor: libelf then neither writes nor fills their place.
struct ElfLayout {
    Elf32_Ehdr ehdr{};
    std::vector<Elf32_Phdr> phdrs;
    std::vector<Elf32_Shdr> shdrs;     // sections 0 to n
    std::vector<int64_t> dataOffsets;  // of each section's data descriptor
};

struct ElfBuild {
    ElfPtr elf;
    Elf_Scn* deferred = nullptr;  // the section whose bytes are written apart from libelf
};

int addSections(Elf* elf, const std::vector<SectionInfo>& sections, bool layoutOnly, Elf_Scn*& deferred) {
    for (size_t i = 0; i < sections.size(); ++i) {
        const SectionInfo& s = sections[i];
        int number = static_cast<int>(i + 1);
        Elf_Scn* scn = elf_newscn(elf);
        if (scn == nullptr) return reportElfFailure(kOutNewScn, elf_errno(), msg::kNewScn, number);
        Elf32_Shdr* shdr = elf32_getshdr(scn);
        if (shdr == nullptr) return reportElfFailure(kOutShdr, elf_errno(), msg::kNewShdr, number);
        shdr->sh_name = s.sh_name;
        shdr->sh_type = s.sh_type;
        shdr->sh_flags = s.sh_flags;
        shdr->sh_addr = s.sh_addr;
        shdr->sh_size = s.sh_size;
        shdr->sh_link = s.sh_link;
        shdr->sh_info = s.sh_info;
        shdr->sh_addralign = s.sh_addralign;
        shdr->sh_entsize = s.sh_entsize;
        if (!s.data) continue;
        if (s.data->deferred) {
            deferred = scn;
            if (!layoutOnly) continue;
        }
        Elf_Data* d = elf_newdata(scn);
        if (d == nullptr) return reportElfFailure(kOutData, elf_errno(), msg::kNewData, number);
        d->d_buf = s.data->buf;
        d->d_type = s.data->type;
        d->d_version = s.data->version;
        d->d_size = s.data->size;
        d->d_off = s.data->off;
        d->d_align = s.data->align;
    }
    return kOk;
}

// The ELF header, sections and program headers of the output in a new libelf descriptor.
// `layoutOnly`: deferred bytes get a descriptor without a buffer, for their size in the layout.
int buildElf(int fd, const HeaderInfo& header, const std::vector<Elf32_Phdr>& phdrs,
             const std::vector<SectionInfo>& sections, bool layoutOnly, ElfBuild& out) {
    out.elf.reset(elf_begin(fd, ELF_C_WRITE, nullptr));
    if (!out.elf) {
        int err = elf_errno();
        return reportElfFailure(kOutBegin, err, msg::kElfBegin, err, err);
    }
    Elf* elf = out.elf.get();
    if (!layoutOnly) elf_flagelf(elf, ELF_C_SET, ELF_F_LAYOUT);
    Elf32_Ehdr* ehdr = elf32_newehdr(elf);
    if (ehdr == nullptr) return reportElfFailure(kOutEhdr, elf_errno(), msg::kNewEhdr);
    std::memcpy(ehdr->e_ident, header.e_ident, EI_NIDENT);
    ehdr->e_type = header.e_type;
    ehdr->e_machine = header.e_machine;
    ehdr->e_version = header.e_version;
    ehdr->e_entry = header.e_entry;
    ehdr->e_flags = header.e_flags;
    // A number past the 16-bit field is kept in section 0, which libelf makes with the first section.
    bool extendedIndex = header.e_shstrndx >= SHN_LORESERVE;
    ehdr->e_shstrndx = static_cast<uint16_t>(extendedIndex ? SHN_XINDEX : header.e_shstrndx);
    ehdr->e_phnum = 0;
    ehdr->e_shnum = 0;
    if (layoutOnly && elf_update(elf, ELF_C_NULL) < 0)
        return reportElfFailure(kOutEhdrUpdate, elf_errno(), msg::kUpdateEhdr);
    if (int rc = addSections(elf, sections, layoutOnly, out.deferred); rc != kOk) return rc;
    if (extendedIndex) {
        Elf32_Shdr* zero = elf32_getshdr(elf_getscn(elf, 0));
        if (zero == nullptr) return reportElfFailure(kOutShdr, elf_errno(), msg::kNewShdr, 0);
        zero->sh_link = header.e_shstrndx;
    }
    Elf32_Phdr* phdr = elf32_newphdr(elf, phdrs.size());
    if (phdr == nullptr) return reportElfFailure(kOutPhdr, elf_errno(), msg::kNewPhdr);
    for (size_t i = 0; i < phdrs.size(); ++i) phdr[i] = phdrs[i];
    return kOk;
}

// Whether section number n (0 included) was given a data descriptor: only those are asked for
// theirs, as asking for a section without one would read its bytes from the file being written.
bool hasOwnData(const std::vector<SectionInfo>& sections, size_t n, bool layoutOnly) {
    if (n == 0 || n > sections.size() || !sections[n - 1].data) return false;
    return layoutOnly || !sections[n - 1].data->deferred;
}

// Everything libelf decided in the layout pass.
int takeLayout(Elf* elf, const std::vector<SectionInfo>& sections, ElfLayout& layout) {
    Elf32_Ehdr* ehdr = elf32_getehdr(elf);
    Elf32_Phdr* phdr = elf32_getphdr(elf);
    size_t phnum = 0;
    size_t shnum = 0;
    if (ehdr == nullptr || phdr == nullptr || elf_getphdrnum(elf, &phnum) != 0 || elf_getshdrnum(elf, &shnum) != 0)
        return reportElfFailure(kOutLayout, elf_errno(), msg::kUpdatePhdr);
    layout.ehdr = *ehdr;
    layout.phdrs.assign(phdr, phdr + phnum);
    layout.shdrs.resize(shnum);
    layout.dataOffsets.assign(shnum, 0);
    for (size_t n = 0; n < shnum; ++n) {
        Elf_Scn* scn = elf_getscn(elf, n);
        Elf32_Shdr* shdr = scn != nullptr ? elf32_getshdr(scn) : nullptr;
        if (shdr == nullptr) return reportElfFailure(kOutLayout, elf_errno(), msg::kUpdatePhdr);
        layout.shdrs[n] = *shdr;
        if (!hasOwnData(sections, n, true)) continue;
        if (Elf_Data* d = elf_getdata(scn, nullptr)) layout.dataOffsets[n] = d->d_off;
    }
    return kOk;
}

// The second pass keeps the first pass's layout to the byte.
int giveLayout(Elf* elf, const std::vector<SectionInfo>& sections, const ElfLayout& layout) {
    Elf32_Ehdr* ehdr = elf32_getehdr(elf);
    Elf32_Phdr* phdr = elf32_getphdr(elf);
    if (ehdr == nullptr || phdr == nullptr) return reportElfFailure(kOutWrite, elf_errno(), msg::kUpdateFile);
    *ehdr = layout.ehdr;
    std::copy(layout.phdrs.begin(), layout.phdrs.end(), phdr);
    for (size_t n = 0; n < layout.shdrs.size(); ++n) {
        Elf_Scn* scn = elf_getscn(elf, n);
        Elf32_Shdr* shdr = scn != nullptr ? elf32_getshdr(scn) : nullptr;
        if (shdr == nullptr) return reportElfFailure(kOutWrite, elf_errno(), msg::kUpdateFile);
        *shdr = layout.shdrs[n];
        if (!hasOwnData(sections, n, false)) continue;
        if (Elf_Data* d = elf_getdata(scn, nullptr)) d->d_off = layout.dataOffsets[n];
    }
    return kOk;
}

// The largest file any layout of these tables can need: every section padded by its full alignment.
// Alignments taken over from the input can be huge; past 32 bits libelf's offsets wrap and
// sections would be written over the headers.
uint64_t layoutBound(const std::vector<Elf32_Phdr>& phdrs, const std::vector<SectionInfo>& sections) {
    uint64_t bound = sizeof(Elf32_Ehdr) + phdrs.size() * sizeof(Elf32_Phdr);
    for (const SectionInfo& s : sections) {
        uint64_t align = std::max<uint64_t>({s.sh_addralign, s.data ? s.data->align : 0, 1});
        bound += align - 1;
        if (s.sh_type != SHT_NOBITS) bound += std::max<uint64_t>(s.sh_size, s.data ? s.data->size : 0);
    }
    return bound + 4 + (sections.size() + 1) * sizeof(Elf32_Shdr);
}

}  // namespace

int addSectionNames(std::vector<SectionInfo>& sections, uint32_t shstrndx, std::vector<uint8_t>& table) {
    table.clear();
    if (shstrndx == 0 || sections.empty()) return kOk;
    size_t total = 0;
    for (const SectionInfo& s : sections) {
        if (s.sh_name == 0 && !s.name.empty()) total += s.name.size() + 1;
    }
    if (total == 0) return kOk;
    if (shstrndx > sections.size() || !sections[shstrndx - 1].data || sections[shstrndx - 1].data->buf == nullptr) {
        report(msg::kInternal);
        return kNamesNoTable;
    }
    SectionInfo& names = sections[shstrndx - 1];
    const auto* old = static_cast<const uint8_t*>(names.data->buf);
    size_t newSize = total + names.data->size;
    try {
        table.reserve(newSize);
    } catch (const std::bad_alloc&) {
        report(msg::kMallocFailed, static_cast<int>(newSize));
        return kNamesAlloc;
    }
    table.assign(old, old + names.data->size);
    for (SectionInfo& s : sections) {
        if (s.sh_name != 0 || s.name.empty()) continue;
        s.sh_name = static_cast<uint32_t>(table.size());
        table.insert(table.end(), s.name.begin(), s.name.end());
        table.push_back(0);
    }
    names.data->buf = table.data();
    names.data->size = table.size();
    names.sh_size = static_cast<uint32_t>(table.size());
    return kOk;
}

int fixPhdrOffsets(Elf* elf) {
    Elf32_Ehdr* ehdr = elf32_getehdr(elf);
    if (ehdr == nullptr) {
        int err = elf_errno();
        return reportElfFailure(kFixEhdr, err, msg::kGetEhdr, err, err);
    }
    Elf32_Phdr* phdr = elf32_getphdr(elf);
    if (phdr == nullptr) return reportElfFailure(kFixPhdr, elf_errno(), msg::kGetPhdr);
    size_t phnum = 0;
    size_t shnum = 0;
    if (elf_getphdrnum(elf, &phnum) != 0 || elf_getshdrnum(elf, &shnum) != 0)
        return reportElfFailure(kFixPhdr, elf_errno(), msg::kGetPhdr);
    for (size_t p = 0; p < phnum; ++p) {
        for (size_t n = 1; n < shnum; ++n) {
            Elf_Scn* scn = elf_getscn(elf, n);
            if (scn == nullptr) return reportElfFailure(kFixGetScn, elf_errno(), msg::kGetScn, static_cast<int>(n));
            Elf32_Shdr* shdr = elf32_getshdr(scn);
            if (shdr == nullptr) {
                int err = elf_errno();
                return reportElfFailure(kFixShdr, err, msg::kGetShdr, static_cast<int>(n), err, err);
            }
            if (shdr->sh_addr == phdr[p].p_vaddr) {
                phdr[p].p_offset = shdr->sh_offset;
                break;
            }
        }
    }
    elf_flagphdr(elf, ELF_C_SET, ELF_F_DIRTY);
    return kOk;
}

int writeElf(int fd, const HeaderInfo& header, const std::vector<Elf32_Phdr>& phdrs,
             const std::vector<SectionInfo>& sections, uint64_t& deferredOffset) {
    elf_version(EV_CURRENT);
    ElfLayout layout;
    {
        ElfBuild draft;
        if (int rc = buildElf(fd, header, phdrs, sections, true, draft); rc != kOk) return rc;
        if (uint64_t bound = layoutBound(phdrs, sections); bound > UINT32_MAX) {
            report(msg::kUpdatePhdr);
            report(msg::kLayoutTooLarge, static_cast<unsigned long long>(bound));
            return kOutLayout;
        }
        if (elf_update(draft.elf.get(), ELF_C_NULL) < 0)
            return reportElfFailure(kOutLayout, elf_errno(), msg::kUpdatePhdr);
        if (int rc = fixPhdrOffsets(draft.elf.get()); rc != kOk) return rc;
        if (int rc = takeLayout(draft.elf.get(), sections, layout); rc != kOk) return rc;
        if (draft.deferred != nullptr) deferredOffset = layout.shdrs[elf_ndxscn(draft.deferred)].sh_offset;
    }
    ElfBuild output;
    if (int rc = buildElf(fd, header, phdrs, sections, false, output); rc != kOk) return rc;
    if (int rc = giveLayout(output.elf.get(), sections, layout); rc != kOk) return rc;
    if (elf_update(output.elf.get(), ELF_C_WRITE) < 0)
        return reportElfFailure(kOutWrite, elf_errno(), msg::kUpdateFile);
    return kOk;
}

}  // namespace kazseal
