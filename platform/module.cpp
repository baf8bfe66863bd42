/*
 * Wraps the dynamic loader and reads version records in two ways: from a loaded module through its
 * exported symbol, or from a file's bytes by walking its ELF section headers. ModuleProcedure and
 * RecordOf both go through ModuleSymbol, and the queries on loaded modules go through RecordOf.
 * ModuleOpen and ModuleSymbol leave the reason of a failure in a per-thread string; success does
 * not clear it, so ModuleError means something only right after a failure on the same thread.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file.h"

namespace platform {

namespace {
thread_local std::string lastError;
}

ModuleHandle ModuleOpen(const std::string &absolutePath) {
  if (absolutePath.empty() || absolutePath[0] != '/') {
    lastError = "not an absolute path: " + absolutePath;
    return nullptr;
  }
  void *h = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char *e = dlerror();
    lastError = e ? e : "dlopen failed";
  }
  return h;
}

ModuleHandle ModuleLoaded(const char *fileName) {
  if (!fileName || !*fileName) return nullptr;
  // RTLD_NOLOAD still adds a reference when the library is found, so the handle needs its own
  // ModuleClose. A miss leaves lastError as it was.
  return dlopen(fileName, RTLD_NOW | RTLD_NOLOAD);
}

void *ModuleSymbol(ModuleHandle module, const char *name) {
  if (!module || !name) return nullptr;
  // Clears what an earlier loader call left behind, so that the dlerror below speaks of this
  // lookup.
  dlerror();
  void *p = dlsym(module, name);
  if (!p) {
    const char *e = dlerror();
    lastError = e ? e : std::string("no symbol ") + name;
  }
  return p;
}

void *ModuleProcedure(ModuleHandle module, const char *name) {
  if (!module || !name) return nullptr;
  dlerror();
  if (void *p = dlsym(module, name)) return p;
  // "_Name@N" with N decimal: try "Name".
  const char *at = std::strrchr(name, '@');
  // "_Open@12" becomes "Open". "_@4" has no name and "_Open@" no digits, so both are looked up
  // only as they stand.
  if (name[0] == '_' && at && at > name + 1 && at[1] != 0 && std::strspn(at + 1, "0123456789") == std::strlen(at + 1)) {
    std::string plain(name + 1, size_t(at - name - 1));
    return ModuleSymbol(module, plain.c_str());
  }
  return ModuleSymbol(module, name);
}

void ModuleClose(ModuleHandle module) {
  if (module) dlclose(module);
}

std::string ModuleError() { return lastError; }

std::string ModulePathOf(const void *address) {
  Dl_info info{};
  if (dladdr(address, &info) && info.dli_fname) return info.dli_fname;
  return {};
}

std::string FileVersion::ToString() const {
  char buf[32];
  // Four numbers of at most five digits, three dots and the final zero take 24 bytes.
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", part[0], part[1], part[2], part[3]);
  return buf;
}

// Needs exactly four numbers, with spaces allowed around each. The result is built in a local, so
// *out stays untouched on failure.
bool FileVersion::Parse(const std::string &text, FileVersion *out) {
  FileVersion v;
  size_t i = 0;
  for (int k = 0; k < 4; ++k) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    unsigned long n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + unsigned(text[i++] - '0');
      // Tested after each digit, so n cannot overflow however long the digits run: 65535 passes,
      // 65536 is refused.
      if (n > 0xFFFF) return false;
    }
    v.part[k] = uint16_t(n);
    while (i < text.size() && text[i] == ' ') ++i;
    if (k < 3) {
      if (i >= text.size() || (text[i] != '.' && text[i] != ',')) return false;
      ++i;
    }
  }
  if (i != text.size()) return false;
  *out = v;
  return true;
}

static const VersionRecord *RecordOf(ModuleHandle module) {
  return static_cast<const VersionRecord *>(ModuleSymbol(module, kVersionRecordSymbol));
}

namespace {

// Reads count bytes at offset of an open file; false when they are not all
// inside it.
bool ReadWithin(int fd, uint64_t size, uint64_t offset, uint64_t count, void *out) {
  // Subtracting avoids the overflow that offset + count could have. With size 100 and offset 90, a
  // count of 10 passes and 11 fails.
  if (offset > size || count > size - offset) return false;
  return platform::ReadAt(fd, out, int64_t(count), int64_t(offset)) == int64_t(count);
}

// The record's file version out of an ELF file of this machine's kind: the
// symbol of the dynamic (else the full) symbol table, its bytes found
// through the section that holds it.  Every offset is checked against the
// file's size: the file may be anything.
bool RecordVersion(int fd, uint64_t size, uint16_t out[4]) {
  Elf64_Ehdr eh;
  // The headers are read straight into structs, so class, byte order and entry size must match
  // them exactly.
  if (!ReadWithin(fd, size, 0, sizeof eh, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_X86_64 ||
      eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0)
    return false;
  // e_shnum has 16 bits, so even a false count allocates only about 4 MiB.
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (!ReadWithin(fd, size, eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr), sections.data())) return false;
  const size_t nameLength = std::strlen(kVersionRecordSymbol);
  // Symbol tables may be named many times over: a bound on the symbols
  // looked at keeps any file's reading short.
  uint64_t budget = 1u << 20;
  for (const uint32_t kind : {uint32_t(SHT_DYNSYM), uint32_t(SHT_SYMTAB)}) {
    for (const Elf64_Shdr &table : sections) {
      // sh_link is the index of the string table with this table's names; it is checked here
      // because it is used as a subscript next.
      if (table.sh_type != kind || table.sh_entsize != sizeof(Elf64_Sym) || table.sh_link >= sections.size()) continue;
      const Elf64_Shdr &names = sections[table.sh_link];
      for (uint64_t i = 0, n = table.sh_size / sizeof(Elf64_Sym); i < n; ++i) {
        if (budget-- == 0) return false;
        Elf64_Sym sym;
        char name[64];
        if (!ReadWithin(fd, size, table.sh_offset + i * sizeof sym, sizeof sym, &sym)) return false;
        // The comparison includes the terminating zero, so a longer name with the same beginning
        // does not match. The 23 bytes fit into name.
        if (sym.st_name >= names.sh_size || names.sh_size - sym.st_name < nameLength + 1 ||
            !ReadWithin(fd, size, names.sh_offset + sym.st_name, nameLength + 1, name) ||
            std::memcmp(name, kVersionRecordSymbol, nameLength + 1) != 0)
          continue;
        if (sym.st_shndx == SHN_UNDEF || sym.st_shndx >= sections.size()) return false;
        const Elf64_Shdr &holder = sections[sym.st_shndx];
        // A NOBITS section has no bytes in the file. Elsewhere the symbol's address is turned into
        // a file offset: value 0x4010 in a section at address 0x4000 and offset 0x3000 lies at
        // 0x3010. The 8 bytes are fileVersion, the first member of VersionRecord.
        if (holder.sh_type == SHT_NOBITS || sym.st_value < holder.sh_addr ||
            sym.st_value - holder.sh_addr > holder.sh_size || holder.sh_size - (sym.st_value - holder.sh_addr) < 8)
          return false;
        uint8_t bytes[8];
        if (!ReadWithin(fd, size, holder.sh_offset + (sym.st_value - holder.sh_addr), sizeof bytes, bytes))
          return false;
        // The low byte comes first: bytes 2 and 1 give 258.
        for (int k = 0; k < 4; ++k) out[k] = uint16_t(bytes[2 * k] | bytes[2 * k + 1] << 8);
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool ModuleFileVersion(const std::string &path, FileVersion *file) {
  const int fd = OpenNoWait(path.c_str(), O_RDONLY, 0, FileKinds::regular);
  if (fd < 0) return false;
  struct stat st;
  uint16_t parts[4];
  const bool ok = fstat(fd, &st) == 0 && RecordVersion(fd, uint64_t(st.st_size), parts);
  close(fd);
  // A null file only asks whether there is a record; on failure *file keeps its value.
  if (ok && file)
    for (int k = 0; k < 4; ++k) file->part[k] = parts[k];
  return ok;
}

bool ModuleVersion(ModuleHandle module, FileVersion *file, FileVersion *product) {
  const VersionRecord *r = RecordOf(module);
  if (!r) return false;
  for (int k = 0; k < 4; ++k) {
    if (file) file->part[k] = r->fileVersion[k];
    if (product) product->part[k] = r->productVersion[k];
  }
  return true;
}

std::string ModuleVersionText(ModuleHandle module, const char *name) {
  const VersionRecord *r = RecordOf(module);
  if (!r || !r->texts) return {};
  // A missing name and a null value both give "", so a caller cannot tell them apart.
  for (const VersionText *t = r->texts; t->name; ++t)
    if (std::strcmp(t->name, name) == 0) return t->value ? t->value : "";
  return {};
}

}  // namespace platform
