// The calibration-file cache: every calibration (KCF) table of the
// calibration folder "kcf" under the base folder that a model letter has
// asked for, held whole with the title and resolution mask the engine reads
// from it.  The engine's Crvd32_GetKCFInfo is bound at run time from the
// engine the process has loaded, else from libcorvad32.so of the
// installation; never from the base folder, which holds data only.
//
// Views into a cached file (big-endian, as the engine defines the format):
//   170  16-bit record count
//   172  count directory entries of 8 bytes: 16-bit resolution index,
//        16-bit record length, 32-bit record offset from the file's start
// In a record, words 4-7 are the active area xmin, ymin, xmax, ymax and
// word 10 the recorder id.  Entries and records that lie outside the file
// count as missing.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/geometry.h"
#include "platform/module.h"
#include "wclib_export.h"

class WCLIB_EXPORT KCFInfo {
 public:
  KCFInfo();
  KCFInfo(const KCFInfo &other);
  KCFInfo &operator=(const KCFInfo &other);
  virtual ~KCFInfo();

  // Reads the whole file at m_strPath into new contents; on a file error the
  // entry is left without contents.
  void LoadBuffer();
  // Some directory entry of length len holds exactly these bytes.
  bool Compare(const void *data, int len) const;
  // The record length of the first entry of that resolution; len unchanged
  // when there is none.
  bool GetKCFBufferSize(int resolution, int &len) const;
  // Copies the first record of that resolution when its length is len.
  bool SetKCFBuffer(void *dst, int len, int resolution) const;
  // The first record of that resolution inside the contents, or null.
  const uint8_t *GetResolutionT(int resolution) const;
  // Width and height of that record's active area; 4096 x 2731 without one.
  platform::Size GetPixelRes(int resolution) const;

  char m_cLetter = 0;
  std::string m_strFileName;
  std::string m_strPath;
  std::string m_strTitle;
  int32_t m_nResMask = 0;  // the engine's 16-bit mask, sign-extended
  std::unique_ptr<uint8_t[]> m_pContents;
  uint32_t m_nLength = 0;

 private:
  struct Entry {
    int index;
    uint32_t length;
    uint32_t offset;
  };
  // The i-th directory entry when it and its record lie inside the file.
  std::optional<Entry> EntryAt(int i) const;
  int EntryCount() const;
};

// The engine library's file name (and its soname), by which the process's
// cache finds the engine that is loaded already.
inline constexpr const char *kKCFEngineFileName = "libcorvad32.so";

// A position while enumerating one letter: 0 is none, else the entry's
// index plus one.
using POSITION = size_t;

class WCLIB_EXPORT CKCFCache {
 public:
  // The one cache of the process, made on first use (safely, from any
  // thread): its engine is the one the process has loaded, else the one
  // beside the settings library or the program; its tables those of the
  // base folder's "kcf" folder.
  static CKCFCache *GetKCFCache();

  // A cache of its own over a given engine library and calibration folder
  // (for tests and tools; the program uses GetKCFCache).
  CKCFCache(const std::string &engineLibrary, const std::string &calibrationFolder);
  virtual ~CKCFCache();
  CKCFCache(const CKCFCache &) = delete;
  CKCFCache &operator=(const CKCFCache &) = delete;

  // Adds the files of the calibration folder whose names begin with the
  // letter (ignoring case), that are not cached yet and that the engine
  // accepts; in name order.
  void UpdateList(char letter);
  // Some entry, of any letter, has that file name (ignoring case).
  bool IsCached(const std::string &name);
  POSITION GetHeadPosition(char letter);
  // A copy of the entry at pos; pos moves to the next entry of the letter, or 0.
  KCFInfo GetNext(POSITION &pos, char letter);
  // "no KCF" when no entry of the letter has that name.
  std::string GetKCFTitleFromName(char letter, const std::string &name);
  // The entry itself (entries never move and never change once added), or null.
  const KCFInfo *GetKCFInfoFromTitle(char letter, const std::string &title);
  std::string GetKCFNameFromTitle(char letter, const std::string &title);

  // Whether the engine's export was found.
  bool EngineBound() const { return m_getInfo != nullptr; }

 private:
  CKCFCache();  // the process's cache
  std::string Folder() const;
  bool IsCachedLocked(const std::string &name) const;
  POSITION NextOf(size_t from, char letter) const;
  const KCFInfo *FindLocked(char letter, const std::string &text, bool byTitle) const;

  using GetInfoFn = int (*)(const char *, char *, uint16_t *);
  std::mutex m_mutex;
  std::deque<KCFInfo> m_list;  // push_back never moves the entries already there
  platform::ModuleHandle m_engine = nullptr;
  GetInfoFn m_getInfo = nullptr;
  std::optional<std::string> m_folder;  // fixed folder, else the base folder's
};
