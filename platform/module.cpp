#include "platform/module.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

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

void *ModuleSymbol(ModuleHandle module, const char *name) {
  if (!module || !name) return nullptr;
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
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", part[0], part[1], part[2], part[3]);
  return buf;
}

bool FileVersion::Parse(const std::string &text, FileVersion *out) {
  FileVersion v;
  size_t i = 0;
  for (int k = 0; k < 4; ++k) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    unsigned long n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + unsigned(text[i++] - '0');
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
  for (const VersionText *t = r->texts; t->name; ++t)
    if (std::strcmp(t->name, name) == 0) return t->value ? t->value : "";
  return {};
}

}  // namespace platform
