// Reading the input executable through libelf: the header checks that accept
// only 32-bit big-endian Kazel executables, and the copy of every section header.
#include "elf_input.h"

#include "messages.h"

#include <sys/stat.h>

#include <cstring>
#include <new>

namespace kazseal {

namespace {

struct SectionWarning {
    uint32_t type;
    const char* text;
};

// Section kinds the secure loader cannot handle; the run goes on after the warning.
constexpr SectionWarning kSectionWarnings[] = {
    {SHT_RELA, msg::kWarnRelocation}, {SHT_REL, msg::kWarnRelocation},  {SHT_DYNSYM, msg::kWarnDynsym},
    {SHT_HASH, msg::kWarnHash},       {SHT_DYNAMIC, msg::kWarnDynamic},
};

bool isKazelExecutable(const Elf32_Ehdr& h) {
    const unsigned char* id = h.e_ident;
    return id[EI_MAG0] == ELFMAG0 && id[EI_MAG1] == ELFMAG1 && id[EI_MAG2] == ELFMAG2 && id[EI_MAG3] == ELFMAG3 &&
           id[EI_CLASS] == ELFCLASS32 && id[EI_DATA] == ELFDATA2MSB && id[EI_VERSION] == EV_CURRENT &&
           h.e_type == ET_EXEC && h.e_machine == kKazelMachine && h.e_version == EV_CURRENT && h.e_flags == 0;
}

// libelf refuses the 32-bit header of a file of another class; that file is simply not ours.
bool isOtherClass(Elf* elf) {
    size_t size = 0;
    const char* id = elf_getident(elf, &size);
    return id != nullptr && size > EI_CLASS && id[EI_CLASS] != ELFCLASS32;
}

// Whether a section's contents are bytes of the file (of which libelf may then give none when
// they lie past its end: the section would silently become empty).
bool holdsFileBytes(const Elf32_Shdr& shdr) {
    return shdr.sh_type != SHT_NOBITS && shdr.sh_type != SHT_NULL && shdr.sh_size != 0;
}

int readSections(Elf* elf, size_t stringIndex, uint64_t fileSize, std::vector<SectionInfo>& sections) {
    for (size_t n = 1; n <= sections.size(); ++n) {
        int number = static_cast<int>(n);
        Elf_Scn* scn = elf_getscn(elf, n);
        if (scn == nullptr) return reportElfFailure(kElfGetScn, elf_errno(), msg::kGetScn, number);
        Elf32_Shdr* shdr = elf32_getshdr(scn);
        if (shdr == nullptr) {
            int err = elf_errno();
            return reportElfFailure(kElfGetShdr, err, msg::kGetShdr, number, err, err);
        }
        for (const SectionWarning& w : kSectionWarnings) {
            if (w.type == shdr->sh_type) report(w.text, number);
        }
        const char* name = elf_strptr(elf, stringIndex, shdr->sh_name);
        if (name == nullptr) return reportElfFailure(kElfSectionName, elf_errno(), msg::kSectionName, number);
        Elf_Data* d = elf_rawdata(scn, nullptr);
        if (holdsFileBytes(*shdr) &&
            (d == nullptr || d->d_size < shdr->sh_size || uint64_t{shdr->sh_offset} + shdr->sh_size > fileSize)) {
            (void)elf_errno();
            report(msg::kSectionPastEnd, number, name);
            return kElfSectionData;
        }
        SectionInfo& s = sections[n - 1];
        s.name = name;
        s.sh_name = shdr->sh_name;
        s.sh_type = shdr->sh_type;
        s.sh_flags = shdr->sh_flags;
        s.sh_addr = shdr->sh_addr;
        s.sh_size = shdr->sh_size;
        s.sh_link = shdr->sh_link;
        s.sh_info = shdr->sh_info;
        s.sh_addralign = shdr->sh_addralign;
        s.sh_entsize = shdr->sh_entsize;
        s.sh_offset = shdr->sh_offset;
        // The file's own bytes, untranslated: the output is big-endian like the input,
        // and symbol tables are decoded explicitly where they change.
        if (d != nullptr) {
            DataCopy copy;
            copy.buf = d->d_buf;
            copy.type = ELF_T_BYTE;
            copy.version = d->d_version;
            copy.size = d->d_size;
            copy.off = d->d_off;
            copy.align = d->d_align;
            s.data = copy;
        } else {
            (void)elf_errno();  // no contents is not an error here
        }
    }
    return kOk;
}

}  // namespace

int readElf(int fd, ElfInput& in) {
    elf_version(EV_CURRENT);
    ElfPtr elf(elf_begin(fd, ELF_C_READ_MMAP, nullptr));
    if (!elf) {
        int err = elf_errno();
        return reportElfFailure(kElfBegin, err, msg::kElfBegin, err, err);
    }
    if (elf_kind(elf.get()) != ELF_K_ELF) {
        report(msg::kNotElf);
        return kElfKind;
    }
    Elf32_Ehdr* ehdr = elf32_getehdr(elf.get());
    if (ehdr == nullptr) {
        int err = elf_errno();
        if (isOtherClass(elf.get())) {
            report(msg::kNotKazel);
            return kElfNotKazel;
        }
        return reportElfFailure(kElfEhdr, err, msg::kGetEhdr, err, err);
    }
    if (!isKazelExecutable(*ehdr)) {
        report(msg::kNotKazel);
        return kElfNotKazel;
    }
    Elf32_Phdr* phdr = elf32_getphdr(elf.get());
    if (phdr == nullptr) return reportElfFailure(kElfPhdr, elf_errno(), msg::kGetPhdr);
    size_t phnum = 0;
    size_t shnum = 0;
    size_t stringIndex = 0;
    if (elf_getphdrnum(elf.get(), &phnum) != 0) phnum = ehdr->e_phnum;
    if (elf_getshdrnum(elf.get(), &shnum) != 0) shnum = 0;
    if (elf_getshdrstrndx(elf.get(), &stringIndex) != 0) stringIndex = ehdr->e_shstrndx;
    (void)elf_errno();

    HeaderInfo& h = in.header;
    std::memcpy(h.e_ident, ehdr->e_ident, EI_NIDENT);
    h.e_type = ehdr->e_type;
    h.e_machine = ehdr->e_machine;
    h.e_version = ehdr->e_version;
    h.e_entry = ehdr->e_entry;
    h.e_flags = ehdr->e_flags;
    h.e_phnum = ehdr->e_phnum;
    h.e_shnum = ehdr->e_shnum;
    h.e_shstrndx = static_cast<uint32_t>(stringIndex);

    try {
        in.phdrs.assign(phdr, phdr + phnum);
    } catch (const std::bad_alloc&) {
        report(msg::kMallocFailed, static_cast<int>(phnum * sizeof(Elf32_Phdr)));
        return kElfPhdrAlloc;
    }
    // Section 0 is not kept; an input without section headers has nothing to keep.
    if (shnum == 0) {
        report(msg::kMallocFailed, 0);
        return kElfSectionAlloc;
    }
    try {
        in.sections.assign(shnum - 1, SectionInfo{});
    } catch (const std::bad_alloc&) {
        report(msg::kMallocFailed, static_cast<int>((shnum - 1) * sizeof(SectionInfo)));
        return kElfSectionAlloc;
    }
    struct stat st {};
    uint64_t fileSize = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    int rc = readSections(elf.get(), stringIndex, fileSize, in.sections);
    if (rc != kOk) return rc;
    in.elf = std::move(elf);
    return kOk;
}

int findSection(const std::vector<SectionInfo>& sections, std::string_view name) {
    for (size_t i = 0; i < sections.size(); ++i) {
        if (!sections[i].name.empty() && sections[i].name == name) return static_cast<int>(i);
    }
    report(msg::kSectionNotFound, std::string(name).c_str());
    return kSectionNotFound;
}

int checkScrambleSection(const SectionInfo& section, int notAllocCode, int noDataCode) {
    if ((section.sh_flags & SHF_ALLOC) == 0) {
        report(msg::kNotAllocSection, section.name.c_str());
        return notAllocCode;
    }
    if (!section.data || (section.data->buf == nullptr && !section.data->deferred)) {
        report(msg::kNoSectionData, section.name.c_str());
        return noDataCode;
    }
    return kOk;
}

}  // namespace kazseal
