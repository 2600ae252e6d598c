"""Writes and reads 32-bit ELF files byte by byte for the kazseal tests (standard library only).

The writer lays out exactly what a test asks for, including malformed headers; the reader
parses big-endian output independently of the code under test."""
import struct

SHT_NULL, SHT_PROGBITS, SHT_SYMTAB, SHT_STRTAB, SHT_RELA = 0, 1, 2, 3, 4
SHT_HASH, SHT_DYNAMIC, SHT_NOTE, SHT_NOBITS, SHT_REL, SHT_DYNSYM = 5, 6, 7, 8, 9, 11
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 1, 2, 4
STT_NOTYPE, STT_OBJECT, STT_FUNC, STT_SECTION, STT_FILE = 0, 1, 2, 3, 4
STB_LOCAL, STB_GLOBAL = 0, 1
SHN_LORESERVE, SHN_ABS, SHN_XINDEX = 0xFF00, 0xFFF1, 0xFFFF
KAZEL_MACHINE = 23


class Section:
    """One section to write; `data` is None for NOBITS (then `size` gives its size)."""

    def __init__(self, name, sh_type=SHT_PROGBITS, flags=0, addr=0, data=b"", size=None,
                 link=0, info=0, align=1, entsize=0):
        self.name, self.sh_type, self.flags, self.addr = name, sh_type, flags, addr
        self.data = data
        self.size = size if size is not None else (len(data) if data is not None else 0)
        self.link, self.info, self.align, self.entsize = link, info, align, entsize


class Symbol:
    def __init__(self, name, value, shndx, sym_type=STT_NOTYPE, bind=STB_LOCAL, size=0):
        self.name, self.value, self.shndx = name, value, shndx
        self.sym_type, self.bind, self.size = sym_type, bind, size


def text(name, addr, data, flags=SHF_ALLOC | SHF_EXECINSTR):
    return Section(name, SHT_PROGBITS, flags, addr, data, align=4)


def data(name, addr, payload):
    return Section(name, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, addr, payload, align=4)


def bss(name, addr, size):
    return Section(name, SHT_NOBITS, SHF_ALLOC | SHF_WRITE, addr, None, size=size, align=4)


def build(sections, symbols=None, entry=0x80, machine=KAZEL_MACHINE, e_type=2, e_flags=0,
          ei_class=1, ei_data=2, ei_version=1, e_version=1, magic=b"\x7fELF", phdrs=None,
          shstrtab_index=None, section_symbols=True, shstrtab_flags=0, shstrtab_addr=0):
    """The bytes of an ELF file holding `sections` (section 1 onwards), then, when symbols are
    given, .symtab and .strtab, then .shstrtab (or at `shstrtab_index` when given).

    Section symbols for every section come first in the symbol table unless disabled.
    `phdrs` is a list of (type, offset, vaddr, filesz, memsz, flags, align); default: one
    PT_LOAD over the ALLOC sections."""
    order = ">" if ei_data == 2 else "<"
    sections = list(sections)
    if symbols is not None:
        symtab_at = len(sections) + 1
        strtab = bytearray(b"\0")
        entries = [struct.pack(order + "IIIBBH", 0, 0, 0, 0, 0, 0)]
        if section_symbols:
            for n, s in enumerate(sections, start=1):
                entries.append(struct.pack(order + "IIIBBH", 0, s.addr, 0, STT_SECTION, 0, n))
        locals_count = len(entries) + sum(1 for s in symbols if s.bind == STB_LOCAL)
        for sym in sorted(symbols, key=lambda s: s.bind != STB_LOCAL):
            name_off = len(strtab)
            strtab += sym.name.encode() + b"\0"
            entries.append(struct.pack(order + "IIIBBH", name_off, sym.value, sym.size,
                                       (sym.bind << 4) | sym.sym_type, 0, sym.shndx))
        sections.append(Section(".symtab", SHT_SYMTAB, 0, 0, b"".join(entries),
                                link=symtab_at + 1, info=locals_count, align=4, entsize=16))
        sections.append(Section(".strtab", SHT_STRTAB, 0, 0, bytes(strtab)))
    shstr = Section(".shstrtab", SHT_STRTAB, shstrtab_flags, shstrtab_addr, b"")
    if shstrtab_index is None:
        sections.append(shstr)
    else:
        sections.insert(shstrtab_index - 1, shstr)
    names = bytearray(b"\0")
    name_offsets = []
    for s in sections:
        name_offsets.append(len(names))
        names += s.name.encode() + b"\0"
    shstr.data = bytes(names)
    shstr.size = len(names)
    shstrndx = sections.index(shstr) + 1

    if phdrs is None:
        allocs = [s for s in sections if s.flags & SHF_ALLOC]
        phdrs = []
        if allocs:
            lo = min(s.addr for s in allocs)
            hi = max(s.addr + s.size for s in allocs)
            phdrs.append((1, 0, lo, 0, hi - lo, 7, 4))

    ehsize, phentsize, shentsize = 52, 32, 40
    offset = ehsize + phentsize * len(phdrs)
    body = bytearray()
    offsets = []
    for s in sections:
        pad = (-(offset + len(body))) % max(s.align, 1)
        body += b"\0" * pad
        offsets.append(offset + len(body))
        if s.data is not None and s.sh_type != SHT_NOBITS:
            body += s.data
    shoff = offset + len(body)
    shoff += (-shoff) % 4
    body += b"\0" * (shoff - offset - len(body))

    # Counts and indices past the 16-bit range live in section 0, as linkers write them.
    shnum = len(sections) + 1
    section0 = (0, 0, 0, 0, 0, shnum if shnum >= SHN_LORESERVE else 0,
                shstrndx if shstrndx >= SHN_LORESERVE else 0, 0, 0, 0)
    ident = magic + bytes([ei_class, ei_data, ei_version]) + b"\0" * 9
    out = bytearray(ident)
    out += struct.pack(order + "HHIIIIIHHHHHH", e_type, machine, e_version, entry,
                       ehsize if phdrs else 0, shoff, e_flags, ehsize, phentsize, len(phdrs),
                       shentsize, shnum if shnum < SHN_LORESERVE else 0,
                       shstrndx if shstrndx < SHN_LORESERVE else SHN_XINDEX)
    for p_type, p_offset, vaddr, filesz, memsz, flags, align in phdrs:
        out += struct.pack(order + "IIIIIIII", p_type, p_offset, vaddr, vaddr, filesz, memsz, flags, align)
    out += body
    out += struct.pack(order + "IIIIIIIIII", *section0)
    for s, name_off, off in zip(sections, name_offsets, offsets):
        out += struct.pack(order + "IIIIIIIIII", name_off, s.sh_type, s.flags, s.addr, off, s.size,
                           s.link, s.info, s.align, s.entsize)
    return bytes(out)


class ElfFile:
    """A parsed 32-bit big-endian ELF file: header fields, program headers, sections, symbols."""

    def __init__(self, raw):
        if raw[:4] != b"\x7fELF" or raw[4] != 1 or raw[5] != 2:
            raise ValueError("not a 32-bit big-endian ELF file")
        self.raw = raw
        self.ident = raw[:16]
        (self.e_type, self.e_machine, self.e_version, self.e_entry, self.e_phoff, self.e_shoff,
         self.e_flags, self.e_ehsize, self.e_phentsize, self.e_phnum, self.e_shentsize,
         self.e_shnum, self.e_shstrndx) = struct.unpack_from(">HHIIIIIHHHHHH", raw, 16)
        # the real count and name-table index, where they do not fit the header
        self.shnum, self.shstrndx = self.e_shnum, self.e_shstrndx
        if self.e_shoff and (self.e_shnum == 0 or self.e_shstrndx == SHN_XINDEX):
            size0, link0 = struct.unpack_from(">II", raw, self.e_shoff + 20)
            if self.e_shnum == 0:
                self.shnum = size0
            if self.e_shstrndx == SHN_XINDEX:
                self.shstrndx = link0
        self.phdrs = []
        for i in range(self.e_phnum):
            fields = struct.unpack_from(">IIIIIIII", raw, self.e_phoff + i * self.e_phentsize)
            self.phdrs.append(dict(zip(("type", "offset", "vaddr", "paddr", "filesz", "memsz",
                                        "flags", "align"), fields)))
        self.sections = []
        for i in range(self.shnum):
            fields = struct.unpack_from(">IIIIIIIIII", raw, self.e_shoff + i * self.e_shentsize)
            self.sections.append(dict(zip(("name_off", "type", "flags", "addr", "offset", "size",
                                           "link", "info", "align", "entsize"), fields)))
        names = self.section_bytes(self.shstrndx)
        for s in self.sections:
            s["name"] = names[s["name_off"]:names.find(b"\0", s["name_off"])].decode("latin-1")

    def section_bytes(self, index):
        s = self.sections[index]
        if s["type"] == SHT_NOBITS:
            return b""
        return self.raw[s["offset"]:s["offset"] + s["size"]]

    def index_of(self, name):
        return next(i for i, s in enumerate(self.sections) if s["name"] == name)

    def symbols(self, index=None):
        """(name, value, size, type, bind, shndx) of every entry of the symbol table."""
        if index is None:
            index = next(i for i, s in enumerate(self.sections) if s["type"] == SHT_SYMTAB)
        table = self.section_bytes(index)
        strings = self.section_bytes(self.sections[index]["link"])
        out = []
        for at in range(0, len(table) - 15, 16):
            name, value, size, info, _other, shndx = struct.unpack_from(">IIIBBH", table, at)
            end = strings.index(b"\0", name)
            out.append((strings[name:end].decode(), value, size, info & 0xF, info >> 4, shndx))
        return out
