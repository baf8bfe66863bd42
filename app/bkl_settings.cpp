#include "bkl_settings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "app_strings.h"
#include "app_utils.h"
#include "kcf_cache.h"
#include "model_table.h"
#include "platform/message_service.h"

namespace {

constexpr int kContentRaster = 3;
constexpr uint32_t kRecordBytes = 32;

// The header in host order; false unless the file is a BKL file of at least
// 128 bytes.
bool HostHeader(CDetect &detect, PrimHeadT *h) {
  int type = -1;
  if (!detect.GetFileType(type) || detect.m_nCount < CDetect::kHeaderSize) return false;
  std::memcpy(h->w, detect.m_header.data(), CDetect::kHeaderSize);
  CDetect::DWORDByteSwap(h->w, 32);
  return true;
}

bool IsRaster(const PrimHeadT &h) { return int(h.w[26] & 0xFFFFFF) == kContentRaster; }

// The calibration record the header announces lies inside the file: nothing
// is read or allocated by a length that does not.
bool LengthsFit(CDetect &detect, const PrimHeadT &h) {
  try {
    return uint64_t(CDetect::kHeaderSize) + h.w[25] <= detect.GetLength();
  } catch (const platform::FileException &) {
    return false;
  }
}

// The raster record, read from the file itself: the detector's buffer holds
// only the first bytes, and a long calibration record puts the raster record
// beyond them.
bool ReadRasterRecord(CDetect &detect, const PrimHeadT &h, uint32_t rec[8]) {
  try {
    const uint64_t at = uint64_t(CDetect::kHeaderSize) + h.w[25];
    if (detect.GetLength() < at + h.w[31] || detect.GetLength() < at + kRecordBytes) return false;
    detect.Seek(int64_t(at), platform::File::begin);
    if (detect.Read(rec, kRecordBytes) != kRecordBytes) return false;
  } catch (const platform::FileException &) {
    return false;
  }
  CDetect::DWORDByteSwap(rec, 8);
  return true;
}

void OtherRecorder(int &showOnce) {
  if (!showOnce) return;
  showOnce = 0;
  platform::ShowMessage(LoadAppString(kStrBklOtherRecorder), LoadAppString(kStrProgramTitle));
}

void TakeDefaultFilm(CSettings &s, const CSettings &bklDefaults) {
  s.m_nFilm = bklDefaults.m_nFilm;
  s.m_strFilmTitle = bklDefaults.m_strFilmTitle;
  s.m_strKCFFile = bklDefaults.m_strKCFFile;
}

}  // namespace

bool BKLLengthsFit(CDetect &detect) {
  PrimHeadT h;
  return HostHeader(detect, &h) && LengthsFit(detect, h);
}

uint64_t BKLAnnouncedLength(CDetect &detect) {
  PrimHeadT h;
  if (!HostHeader(detect, &h)) return 0;
  // Words 25 (calibration record), 31 (the kind's block) and 28 (raster
  // data; -1 lies in a separate file).
  const uint64_t raster = h.w[28] == 0xFFFFFFFFu ? 0 : h.w[28];
  return uint64_t(CDetect::kHeaderSize) + h.w[25] + h.w[31] + raster;
}

bool ReadBKLHeaderSettings(CDetect &detect, CSettings &s, const CSettings &bklDefaults, int &showOnce,
                           bool unattended) {
  PrimHeadT h;
  if (!HostHeader(detect, &h)) return false;
  if (h.w[0] > 6 && h.w[0] != 0x101) return false;
  if (!LengthsFit(detect, h)) return false;
  uint32_t rec[8] = {};
  if (IsRaster(h) && !ReadRasterRecord(detect, h, rec)) return false;

  s.m_nResolution = int(h.w[2]) - 1;
  // A count beyond an int stays the largest one (and is refused as too many
  // copies) rather than turning negative.
  s.m_nCopies = int(std::min<uint32_t>(std::max(h.w[1], h.w[5]), INT_MAX));
  const int filmWord = int(h.w[11]);
  s.m_nFilm = filmWord > 0 ? (filmWord & 0xF) : filmWord;
  s.m_nAntiAlias = int(h.w[8]);
  s.m_nRed = int(h.w[12]), s.m_nGreen = int(h.w[13]), s.m_nBlue = int(h.w[14]);
  s.m_nExposure = int(h.w[18]);
  s.m_nGamma = int(h.w[19]);
  s.m_nContrast = (filmWord >> 5) & 1;
  s.m_nColorMode = (filmWord & 0x80) ? 2 : (filmWord >> 4) & 1;
  if (IsRaster(h)) {
    // A record whose aspect no settings can hold (no width, a negative or
    // far too large quotient) keeps the aspect the settings had.
    if (rec[4] != 0) {
      const double aspect = double(int32_t(rec[3])) / double(int32_t(rec[4]));
      if (CSettings::AspectInRange(aspect)) s.m_dAspect = aspect;
    }
    s.m_dwBackground = (rec[5] / 257 & 0xFF) | (rec[6] / 257 & 0xFF) << 8 | (rec[7] / 257 & 0xFF) << 16;
  }
  if (unattended) {
    TakeDefaultFilm(s, bklDefaults);
    return true;
  }
  if (s.m_nFilm != 0) {
    if (!CFilm::IsFilmValid(s.m_nFilm, s.m_nModelType)) {
      OtherRecorder(showOnce);
      TakeDefaultFilm(s, bklDefaults);
    }
    // A default that is a calibration table keeps its title and file.
    if (s.m_nFilm > 0) s.m_strKCFFile = s.m_strFilmTitle = CFilm::GetFilmName(s.m_nFilm);
    return true;
  }
  // Film 0: the file carries a calibration record; its recorder id is the
  // big-endian word at byte 20 of it.
  const RecorderModel *model = RecorderModelOf(s.m_nModelType);
  const size_t idAt = CDetect::kHeaderSize + 20;
  if (!model || h.w[25] < 22 || detect.m_nCount < idAt + 2) return true;
  const int16_t recorderId = int16_t(detect.m_header[idAt] << 8 | detect.m_header[idAt + 1]);
  if (recorderId != model->calibrationId) {
    OtherRecorder(showOnce);
    TakeDefaultFilm(s, bklDefaults);
    return true;
  }
  CKCFCache *cache = CKCFCache::GetKCFCache();
  cache->UpdateList(model->letter);
  std::vector<uint8_t> record(h.w[25]);
  try {
    detect.Seek(CDetect::kHeaderSize, platform::File::begin);
    if (detect.Read(record.data(), record.size()) != record.size()) record.clear();
  } catch (const platform::FileException &) {
    record.clear();
  }
  for (POSITION pos = cache->GetHeadPosition(model->letter); !record.empty() && pos;) {
    KCFInfo info = cache->GetNext(pos, model->letter);
    if (info.Compare(record.data(), int(record.size()))) {
      s.m_strFilmTitle = info.m_strTitle;
      s.m_strKCFFile = info.m_strFileName;
      return true;
    }
  }
  s.m_nFilm = -1;
  s.m_strKCFFile.clear();
  s.m_strFilmTitle.clear();
  return true;
}

HeaderRewrite WriteBKLHeaderSettings(CDetect &detect, const CSettings &s) {
  PrimHeadT h;
  if (!HostHeader(detect, &h)) return HeaderRewrite::kUnchanged;
  if (!LengthsFit(detect, h)) return HeaderRewrite::kUnchanged;
  h.w[1] = h.w[5] = uint32_t(s.m_nCopies);
  // Word 2 stays: a page is drawn in device pixels of its own resolution,
  // and exposed at any other it would fill only part of the frame.  The
  // calibration record put in below is the one of that resolution.
  const int pageResolution = int(h.w[2]) - 1;
  h.w[8] = uint32_t(s.m_nAntiAlias);
  const bool raster = IsRaster(h);
  uint32_t rec[8] = {};
  if (raster && !ReadRasterRecord(detect, h, rec)) return HeaderRewrite::kUnchanged;

  if (s.m_nFilm > 0) {
    h.w[11] = uint32_t(s.m_nFilm) + (s.m_nColorMode == 1 ? 0x10 : 0) + (s.m_nColorMode == 2 ? 0x80 : 0) +
              (s.m_nContrast ? 0x20 : 0);
    if (h.w[25] != 0) {
      if (!detect.MoveTail(CDetect::kHeaderSize, h.w[25], 0)) return HeaderRewrite::kDamaged;
      h.w[25] = 0;
    }
  } else if (s.m_nFilm == 0) {
    const RecorderModel *model = RecorderModelOf(s.m_nModelType);
    if (!model) return HeaderRewrite::kUnchanged;
    CKCFCache *cache = CKCFCache::GetKCFCache();
    cache->UpdateList(model->letter);
    const KCFInfo *info = cache->GetKCFInfoFromTitle(model->letter, s.m_strFilmTitle);
    int len = 0;
    if (!info || !info->GetKCFBufferSize(pageResolution, len) || len <= 0) return HeaderRewrite::kUnchanged;
    if (!detect.ReserveHeader(CDetect::kHeaderSize + size_t(len) + kRecordBytes)) return HeaderRewrite::kUnchanged;
    h.w[11] = 0;
    if (!detect.MoveTail(CDetect::kHeaderSize, h.w[25], len)) return HeaderRewrite::kDamaged;
    h.w[25] = uint32_t(len);
    if (!info->SetKCFBuffer(detect.m_header.data() + CDetect::kHeaderSize, len, pageResolution))
      return HeaderRewrite::kDamaged;
  }
  h.w[12] = uint32_t(s.m_nRed), h.w[13] = uint32_t(s.m_nGreen), h.w[14] = uint32_t(s.m_nBlue);
  h.w[18] = uint32_t(s.m_nExposure);
  h.w[19] = uint32_t(s.m_nGamma);

  // The header, with a new calibration record behind it when one was put
  // in; a record that stays is not rewritten (the detector's buffer holds
  // only the file's first bytes).
  const uint32_t calibration = h.w[25];
  if (raster) {
    rec[5] = (s.m_dwBackground & 0xFF) * 257;
    rec[6] = (s.m_dwBackground >> 8 & 0xFF) * 257;
    rec[7] = (s.m_dwBackground >> 16 & 0xFF) * 257;
    // Settings from elsewhere (a queue file) may hold any double: the
    // record gets one within the settings' range.
    const double aspect =
        std::isnan(s.m_dAspect) ? 1.0 : std::clamp(s.m_dAspect, CSettings::kMinAspect, CSettings::kMaxAspect);
    rec[3] = uint32_t(int32_t(aspect * 1000));
    rec[4] = 1000;
    CDetect::DWORDByteSwap(rec, 8);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kRecordBytes; ++i) sum += reinterpret_cast<const uint8_t *>(rec)[i];
    h.w[30] = sum;
  }
  CDetect::DWORDByteSwap(h.w, 32);
  std::memcpy(detect.m_header.data(), h.w, CDetect::kHeaderSize);
  if (!detect.WriteHeader(CDetect::kHeaderSize + (s.m_nFilm == 0 ? calibration : 0))) return HeaderRewrite::kDamaged;
  if (raster) {
    try {
      detect.Seek(int64_t(CDetect::kHeaderSize) + calibration, platform::File::begin);
      detect.Write(rec, kRecordBytes);
    } catch (const platform::FileException &) {
      return HeaderRewrite::kDamaged;
    }
  }
  return HeaderRewrite::kWritten;
}
