/*
 * Loads calibration tables into memory and answers lookups on them by letter, file name, title or
 * resolution. UpdateList must run for a letter before lookups can find its files: it lists the
 * folder, lets the engine's bound function accept or refuse each file, and appends a KCFInfo
 * holding the bytes. The KCFInfo readers then parse those bytes on demand through EntryCount and
 * EntryAt, which do the bounds checks for them. One mutex guards the list, and entries are only
 * appended until the cache is destroyed, which keeps positions and entry pointers usable between
 * calls.
 */
#include "kcf_cache.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "library_folders.h"
#include "platform/file.h"

namespace {

constexpr uint32_t kCountOffset = 170;
constexpr uint32_t kDirectoryOffset = 172;
constexpr uint32_t kEntrySize = 8;
constexpr int kWordXMin = 4;
constexpr const char *kNoKCF = "no KCF";

// Returns 32 bits so that Be32 can shift the upper half left by 16 without losing it or reaching a
// sign bit.
uint32_t Be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t *p) { return Be16(p) << 16 | Be16(p + 2); }

bool SameName(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }
// The casts matter: toupper is undefined for a negative char, which a non-ASCII file name can
// supply.
bool SameLetter(char a, char b) {
  return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

}  // namespace

// --- KCFInfo -----------------------------------------------------------------------

KCFInfo::KCFInfo() = default;

KCFInfo::KCFInfo(const KCFInfo &o) { *this = o; }

// Contents are owned uniquely, so the bytes are duplicated. With copy operations declared and no
// move, a KCFInfo passed through std::move lands here too.
KCFInfo &KCFInfo::operator=(const KCFInfo &o) {
  if (this == &o) return *this;
  m_cLetter = o.m_cLetter;
  m_strFileName = o.m_strFileName;
  m_strPath = o.m_strPath;
  m_strTitle = o.m_strTitle;
  m_nResMask = o.m_nResMask;
  std::unique_ptr<uint8_t[]> copy;
  if (o.m_pContents) {
    // At least one byte is allocated, so an empty file keeps a non-null pointer and stays distinct
    // from an entry without contents.
    copy.reset(new uint8_t[o.m_nLength ? o.m_nLength : 1]);
    std::memcpy(copy.get(), o.m_pContents.get(), o.m_nLength);
  }
  m_pContents = std::move(copy);
  m_nLength = o.m_pContents ? o.m_nLength : 0;
  return *this;
}

KCFInfo::~KCFInfo() = default;

// The old contents go first and the new ones are installed only after a full read, so every early
// return leaves the entry empty. Files over 0xFFFFFFFF bytes are refused because lengths and
// offsets are held in 32 bits.
void KCFInfo::LoadBuffer() {
  m_pContents.reset();
  m_nLength = 0;
  try {
    platform::File file(m_strPath, platform::File::modeRead | platform::File::shareDenyWrite);
    uint64_t length = file.GetLength();
    if (length > 0xFFFFFFFFu) return;
    std::unique_ptr<uint8_t[]> data(new uint8_t[length ? length : 1]);
    uint64_t got = 0;
    while (got < length) {
      uint64_t n = file.Read(data.get() + got, length - got);
      if (n == 0) return;  // shorter than it said: no contents
      got += n;
    }
    m_pContents = std::move(data);
    m_nLength = uint32_t(length);
  } catch (const platform::FileException &) {
  }
}

// The stored count is capped by the whole entries that fit. A 200-byte file has room for (200 -
// 172) / 8 = 3, so a stored count of 5 yields 3. The length test also stops that subtraction from
// wrapping.
int KCFInfo::EntryCount() const {
  if (!m_pContents || m_nLength < kDirectoryOffset) return 0;
  uint32_t count = Be16(m_pContents.get() + kCountOffset);
  uint32_t fit = (m_nLength - kDirectoryOffset) / kEntrySize;
  return int(std::min(count, fit));
}

// The caller must keep i between 0 and EntryCount() - 1, as neither i nor the contents pointer is
// checked here.
std::optional<KCFInfo::Entry> KCFInfo::EntryAt(int i) const {
  const uint8_t *e = m_pContents.get() + kDirectoryOffset + uint32_t(i) * kEntrySize;
  Entry entry{int(Be16(e)), Be16(e + 2), Be32(e + 4)};
  // Testing the offset first keeps the subtraction from wrapping. Adding instead could overflow:
  // offset 0xFFFFFFFF plus length 2 gives 1 in 32 bits and would pass.
  if (entry.offset > m_nLength || entry.length > m_nLength - entry.offset) return std::nullopt;
  return entry;
}

bool KCFInfo::Compare(const void *data, int len) const {
  if (!data || len < 0) return false;
  // Every entry is looked at: a table may hold records of several lengths,
  // and the one that matches need not be the first.
  for (int i = 0, n = EntryCount(); i < n; ++i) {
    auto e = EntryAt(i);
    if (e && e->length == uint32_t(len) && std::memcmp(m_pContents.get() + e->offset, data, size_t(len)) == 0)
      return true;
  }
  return false;
}

bool KCFInfo::GetKCFBufferSize(int resolution, int &len) const {
  // An entry whose record lies outside the file is skipped, so a later entry of the same
  // resolution can still answer.
  for (int i = 0, n = EntryCount(); i < n; ++i)
    if (auto e = EntryAt(i); e && e->index == resolution) {
      len = int(e->length);
      return true;
    }
  return false;
}

bool KCFInfo::SetKCFBuffer(void *dst, int len, int resolution) const {
  for (int i = 0, n = EntryCount(); i < n; ++i)
    if (auto e = EntryAt(i); e && e->index == resolution) {
      // The first usable entry decides: if its length differs, later entries of that resolution
      // are not tried.
      if (!dst || e->length != uint32_t(len)) return false;
      std::memcpy(dst, m_pContents.get() + e->offset, e->length);
      return true;
    }
  return false;
}

// The pointer aims into this object's own contents, so LoadBuffer, an assignment to the object or
// its destruction invalidates it.
const uint8_t *KCFInfo::GetResolutionT(int resolution) const {
  for (int i = 0, n = EntryCount(); i < n; ++i)
    if (auto e = EntryAt(i); e && e->index == resolution) return m_pContents.get() + e->offset;
  return nullptr;
}

// Words 4 to 7 occupy bytes 8 to 15, hence the 16-byte minimum; a shorter record ends the search
// with the default size. Both corners are inclusive: xmin 0 and xmax 4095 give a width of 4096.
// Words are signed, so 0xFFFF as xmin is -1, and with xmax 99 the width is 101.
platform::Size KCFInfo::GetPixelRes(int resolution) const {
  for (int i = 0, n = EntryCount(); i < n; ++i) {
    auto e = EntryAt(i);
    if (!e || e->index != resolution) continue;
    // The active area must lie inside the record as well.
    if (e->length < uint32_t(2 * (kWordXMin + 4))) break;
    const uint8_t *w = m_pContents.get() + e->offset + 2 * kWordXMin;
    auto word = [&](int k) { return int(int16_t(Be16(w + 2 * k))); };
    return {word(2) - word(0) + 1, word(3) - word(1) + 1};
  }
  return {4096, 2731};
}

// --- CKCFCache ---------------------------------------------------------------------

CKCFCache *CKCFCache::GetKCFCache() {
  // Made once, under the language's guarantee for local statics: two threads
  // that reach it first at once get the same cache.
  static CKCFCache cache;
  return &cache;
}

namespace {

// "/opt/wc/lib.so" gives "/opt/wc". A path without a slash, or directly under the root, gives an
// empty string, which ProcessEngine skips.
std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The engine the process runs.  Code is never loaded from the base folder,
// whose place WIN.INI names: the engine the program has loaded already is
// asked (found by its name among the loaded libraries, nothing new is
// loaded), else the one of the installation, beside this library or beside
// the program.
platform::ModuleHandle ProcessEngine() {
  if (platform::ModuleHandle loaded = platform::ModuleLoaded(kKCFEngineFileName)) return loaded;
  char exe[4096];
  // readlink adds no terminator and returns -1 on failure, so the string is built from n and only
  // when n is positive.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  const std::string folders[] = {FolderOf(platform::ModulePathOf(reinterpret_cast<const void *>(&ProcessEngine))),
                                 n > 0 ? FolderOf(std::string(exe, size_t(n))) : std::string()};
  for (const std::string &folder : folders)
    if (!folder.empty() && folder[0] == '/')
      if (platform::ModuleHandle m = platform::ModuleOpen(folder + "/" + kKCFEngineFileName)) return m;
  return nullptr;
}

}  // namespace

// m_folder stays unset here, so Folder() asks for the base folder anew at each UpdateList.
CKCFCache::CKCFCache() {
  m_engine = ProcessEngine();
  m_getInfo = reinterpret_cast<GetInfoFn>(platform::ModuleSymbol(m_engine, "Crvd32_GetKCFInfo"));
}

CKCFCache::CKCFCache(const std::string &engineLibrary, const std::string &calibrationFolder)
    : m_folder(calibrationFolder) {
  m_engine = platform::ModuleOpen(engineLibrary);
  m_getInfo = reinterpret_cast<GetInfoFn>(platform::ModuleSymbol(m_engine, "Crvd32_GetKCFInfo"));
}

CKCFCache::~CKCFCache() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_list.clear();
  // The function pointer is dropped before its module is closed, so it never refers to an unloaded
  // library.
  m_getInfo = nullptr;
  platform::ModuleClose(m_engine);
}

std::string CKCFCache::Folder() const { return m_folder ? *m_folder : WKGetBaseDir() + "/kcf"; }

void CKCFCache::UpdateList(char letter) {
  std::string folder = Folder();  // may write WIN.INI: outside the cache's lock
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_getInfo) return;
  std::vector<std::string> names;
  if (DIR *dir = opendir(folder.c_str())) {
    while (dirent *d = readdir(dir))
      if (SameLetter(d->d_name[0], letter)) names.emplace_back(d->d_name);
    closedir(dir);
  }
  // readdir gives no defined order; sorting makes the list order, and thus enumeration and
  // first-match lookups, follow the names.
  std::sort(names.begin(), names.end(),
            [](const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
  for (const std::string &name : names) {
    // Checked inside the loop, so of two names differing only in case, the second is skipped once
    // the first has been added.
    if (IsCachedLocked(name)) continue;
    std::string path = folder + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    char title[48] = {};
    uint16_t mask = 0;
    if (!m_getInfo(path.c_str(), title, &mask)) continue;  // examined again next time
    // The title is cut to 47 characters at most, so the conversion to a string below stops inside
    // the array.
    title[sizeof title - 1] = 0;
    KCFInfo info;
    // The letter is stored as passed, while lookups compare it exactly, so callers must use the
    // same case throughout.
    info.m_cLetter = letter;
    info.m_strFileName = name;
    info.m_strPath = path;
    info.m_strTitle = title;
    // Going through int16_t extends the sign: a mask of 0x8000 is stored as -32768.
    info.m_nResMask = int16_t(mask);
    // If the read fails the entry is still added; it then reports no records, though its title and
    // mask can be looked up.
    info.LoadBuffer();
    m_list.push_back(std::move(info));
  }
}

// The caller must hold m_mutex. The mutex is not recursive, so UpdateList uses this form and not
// IsCached, which would lock again.
bool CKCFCache::IsCachedLocked(const std::string &name) const {
  return std::any_of(m_list.begin(), m_list.end(), [&](const KCFInfo &i) { return SameName(i.m_strFileName, name); });
}

bool CKCFCache::IsCached(const std::string &name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return IsCachedLocked(name);
}

// Takes a zero-based index and returns a one-based position, so passing a position as from resumes
// just after it. With letters A, B, A, the calls for A go 0 to 1, 1 to 3, then 3 to 0, the end.
POSITION CKCFCache::NextOf(size_t from, char letter) const {
  for (size_t i = from; i < m_list.size(); ++i)
    if (m_list[i].m_cLetter == letter) return i + 1;
  return 0;
}

POSITION CKCFCache::GetHeadPosition(char letter) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return NextOf(0, letter);
}

// The lock covers one call, not the enumeration; files appended meanwhile may still turn up in it.
// The entry at pos is returned without comparing its letter, so pos must come from the same
// letter.
KCFInfo CKCFCache::GetNext(POSITION &pos, char letter) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (pos == 0 || pos > m_list.size()) {
    pos = 0;
    return KCFInfo();
  }
  KCFInfo copy = m_list[pos - 1];
  pos = NextOf(pos, letter);
  return copy;
}

// Needs m_mutex held. When several entries share a title, the one added first wins.
const KCFInfo *CKCFCache::FindLocked(char letter, const std::string &text, bool byTitle) const {
  for (const KCFInfo &i : m_list)
    if (i.m_cLetter == letter && SameName(byTitle ? i.m_strTitle : i.m_strFileName, text)) return &i;
  return nullptr;
}

std::string CKCFCache::GetKCFTitleFromName(char letter, const std::string &name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const KCFInfo *i = FindLocked(letter, name, false);
  return i ? i->m_strTitle : kNoKCF;
}

// The pointer outlives the lock, but not the cache: its destructor clears the list.
const KCFInfo *CKCFCache::GetKCFInfoFromTitle(char letter, const std::string &title) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return FindLocked(letter, title, true);
}

std::string CKCFCache::GetKCFNameFromTitle(char letter, const std::string &title) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const KCFInfo *i = FindLocked(letter, title, true);
  return i ? i->m_strFileName : kNoKCF;
}
