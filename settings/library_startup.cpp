#include "library_startup.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "library_folders.h"
#include "platform/message_service.h"
#include "system_utils.h"

namespace {

constexpr unsigned kVersionMismatchId = 40057;
constexpr unsigned kLibraryCaptionId = 131;

const platform::VersionText kVersionTexts[] = {
    {"CompanyName", "Kestrelvision"},
    {"FileDescription", "WinCorvad settings library"},
    {"FileVersion", "4.2.0.1"},
    {"InternalName", "WCLib"},
    {"LegalCopyright", "Copyright Kestrelvision"},
    {"OriginalFilename", "libWCLib.so"},
    {"ProductName", "WinCorvad"},
    {"ProductVersion", "4.2.0.1"},
    {nullptr, nullptr},
};

std::mutex g_mutex;
// Every language library loaded; never released, so the pointers handed out
// stay good for the life of the process.
std::vector<std::unique_ptr<language::LanguageLibrary>> g_loaded;
bool g_joined = false;
std::string g_applicationName;
LanguageModule g_setLanguageLibrary = nullptr;  // CSetLanguage's own
int g_setLanguageUses = 0;

// Opens a language library at any version: whether the version fits is
// CheckVersions' to say, with its own message.
LanguageModule OpenAnyVersion(const std::string &path) {
  // The version is read from the file as data: nothing is loaded to learn it.
  platform::FileVersion version;
  if (!platform::ModuleFileVersion(path, &version)) return nullptr;
  auto lib = language::LanguageLibrary::Open(path, version, nullptr);
  if (!lib) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_loaded.push_back(std::move(lib));
  return g_loaded.back().get();
}

LanguageModule FindLanguage() {
  for (const std::string &path : language::LanguageLibrary::Candidates(WKGetBaseDir()))
    if (LanguageModule lib = OpenAnyVersion(path)) return lib;
  return nullptr;
}

}  // namespace

// Protected: every module of the process carries a record of this name, and
// each must keep binding to its own.
extern "C" __attribute__((visibility("protected")))
const platform::VersionRecord WinCorvadVersionRecord = {{4, 2, 0, 1}, {4, 2, 0, 1}, kVersionTexts};

LanguageModule LoadLanguageDLL() {
  LanguageModule lib = FindLanguage();
  if (!lib) platform::ShowMessage("Unable to open LANGUAGE.DLL", "Fatal");
  return lib;
}

platform::ModuleHandle WCLibModule() {
  static platform::ModuleHandle self = [] {
    std::string path = platform::ModulePathOf(reinterpret_cast<const void *>(&WCLibModule));
    return path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  }();
  return self;
}

std::string ModuleFileName(platform::ModuleHandle module) {
  if (!module) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }
  struct link_map *map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  if (map->l_name[0] == 0) return ModuleFileName(nullptr);  // the program itself
  return map->l_name;
}

namespace {

// The version record of the module itself.  A symbol lookup through a handle
// also searches the libraries the module depends on (and, for the program,
// every library of the process): a record found in another object is not
// the module's.
bool OwnVersion(platform::ModuleHandle module, platform::FileVersion *version) {
  platform::ModuleHandle handle = module ? module : dlopen(nullptr, RTLD_NOW);
  struct link_map *map = nullptr, *holder = nullptr;
  void *record = handle ? dlsym(handle, platform::kVersionRecordSymbol) : nullptr;
  Dl_info info{};
  bool own = record && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 &&
             dladdr1(record, &info, reinterpret_cast<void **>(&holder), RTLD_DL_LINKMAP) && holder == map;
  if (own) {
    const auto *r = static_cast<const platform::VersionRecord *>(record);
    for (int k = 0; k < 4; ++k) version->part[k] = r->fileVersion[k];
  }
  if (!module && handle) dlclose(handle);
  return own;
}

}  // namespace

bool CheckVersions(platform::ModuleHandle a, platform::ModuleHandle b) {
  std::string nameA = ModuleFileName(a), nameB = ModuleFileName(b);
  platform::FileVersion va, vb;
  bool ok = !nameA.empty() && !nameB.empty() && OwnVersion(a, &va) && OwnVersion(b, &vb) && va.part[0] == vb.part[0] &&
            !(vb < va);
  if (!ok)
    platform::ShowMessage(FormatText(LoadResString(kVersionMismatchId), {nameA, nameB}),
                          LoadResString(kLibraryCaptionId));
  return ok;
}

bool CreateDynLinkLibraryEx() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_joined = true;
  }
  LanguageModule lib = LoadLanguageDLL();
  language::SetCurrent(lib);
  return CheckVersions(WCLibModule(), lib ? lib->Module() : nullptr);
}

bool CreateDynLinkLibraryNoLanguage() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_joined = true;
  return true;
}

bool CreateDynLinkLibrary() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_applicationName.empty()) return true;
    g_applicationName = "Driver";
    g_joined = true;
  }
  language::SetCurrent(LoadLanguageDLL());
  return true;
}

bool WCLibJoined() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_joined;
}

std::string WCLibApplicationName() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_applicationName;
}

CSetLanguage::CSetLanguage() {
  bool load;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    load = g_setLanguageLibrary == nullptr;
  }
  LanguageModule lib = load ? FindLanguage() : nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_setLanguageLibrary) g_setLanguageLibrary = lib;
  ++g_setLanguageUses;
  m_previous = language::Current();
  if (g_setLanguageLibrary) language::SetCurrent(g_setLanguageLibrary);
}

CSetLanguage::~CSetLanguage() {
  std::lock_guard<std::mutex> lock(g_mutex);
  language::SetCurrent(m_previous);
  --g_setLanguageUses;
}

int CSetLanguage::UseCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_setLanguageUses;
}
