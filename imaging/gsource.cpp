// The image source core: mapping, factory, the reader contract and the
// settings of the frame.  The line decoders live in gsource_decode.cpp, the
// frame itself (resampling, turns, delivery) in frame_pipeline.cpp.
#include "gsource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/archive.h"

namespace {

// Connects a reader to the output frame. A registered factory makes the reader, which calls
// Describe once it knows its size; that resets decoding state and the frame, so it has to come
// before a delivery. GetRectRGB then hands the request to m_frame, which calls back into ReadRow
// for source rows, and ReadRow takes them from the kept rows or from the reader's GetLineRGB.
// Changes of component order or colour mask are passed on to the frame, so that rows it holds are
// not reused.
CGSource::ReaderFactory *FactoryTable() {
  // Local to the function, so the table is ready whichever file's static Registration object runs
  // first.
  static CGSource::ReaderFactory table[CGSource::kTypeCodes] = {};
  return table;
}

}  // namespace

// ---------------------------------------------------------------------------
// CGSourceException

CGSourceException::CGSourceException(bool autoDelete, std::string file, std::string module, int code)
    : m_strFileName(std::move(file)), m_strModule(std::move(module)), m_nCode(code), m_bAutoDelete(autoDelete) {
  // Formatted once here, so that what(), which is noexcept, only returns a pointer.
  m_text = GetErrorMessage();
}

CGSourceException::~CGSourceException() = default;

std::string CGSourceException::GetErrorMessage() const {
  int n = std::snprintf(nullptr, 0, "File format error %d in file %s.\nModule %s.", m_nCode, m_strFileName.c_str(),
                        m_strModule.c_str());
  // The first snprintf only measures. The extra byte takes its terminator and is cut off again
  // below; a negative result ends as an empty text.
  std::string text(size_t(std::max(n, 0)) + 1, '\0');
  std::snprintf(text.data(), text.size(), "File format error %d in file %s.\nModule %s.", m_nCode,
                m_strFileName.c_str(), m_strModule.c_str());
  text.resize(size_t(std::max(n, 0)));
  return text;
}

bool CGSourceException::GetErrorMessage(char *buf, unsigned len, unsigned *help) const {
  if (help) *help = 0;
  if (!buf || len == 0) return false;
  std::string text = GetErrorMessage();
  // One byte stays free for the terminator: len 10 gives "File form", len 1 an empty string and
  // still true.
  size_t n = std::min<size_t>(text.size(), len - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return true;
}

// ---------------------------------------------------------------------------
// Factory

CGSource::Registration::Registration(std::initializer_list<int> types, ReaderFactory factory) {
  // Codes outside the table are skipped; a later registration for the same code replaces the
  // earlier one.
  for (int t : types)
    if (t >= 0 && t < kTypeCodes) FactoryTable()[t] = factory;
}

CGSource *CGSource::CreateGSourceObject(const std::string &path, int type) {
  if (type < 0 || type >= kTypeCodes || !FactoryTable()[type]) return nullptr;
  return FactoryTable()[type](path.c_str());
}

// ---------------------------------------------------------------------------
// Construction and configuration

CGSource::CGSource(const char *path, bool readBytes) : m_strPath(path ? path : "") {
  for (int i = 0; i < 256; ++i) m_pal[i][0] = m_pal[i][1] = m_pal[i][2] = uint8_t(i);
  SetRLEType(0);
  m_file.Open(m_strPath, readBytes);
  m_pView = m_file.Data();
  m_pLimit = m_file.End();
}

CGSource::~CGSource() = default;

void CGSource::Serialize(platform::Archive &) {}

void CGSource::ThrowFormat(int code) const { throw CGSourceException(true, m_strPath, GetRuntimeClassName(), code); }

void CGSource::Describe(int width, int height, RowAccess access) {
  m_nSrcWidth = width;
  m_nSrcHeight = height;
  m_bStreamRows = access == RowAccess::kInOrder;
  m_kept.Close();
  Init();
}

void CGSource::Init() {
  if (m_nSrcWidth <= 0 || m_nSrcHeight <= 0 || m_nSrcWidth > kMaxSide || m_nSrcHeight > kMaxSide)
    ThrowFormat(kGSNotFormat);
  RecalcOrder();
  ResetDecodeSpan();
  m_frame.Reset(m_nSrcWidth, m_nSrcHeight, m_bStreamRows);
}

void CGSource::ReadRow(int line, uint8_t *buf, int first, int end) {
  // A kept row that cannot be read back falls through and is decoded again.
  if (line < m_kept.Count() && m_kept.Read(line, buf)) return;
  // The next row to keep is decoded whole, whatever columns are asked for.
  const bool keep = m_kept.IsOpen() && line == m_kept.Count();
  ++m_nRowsRead;
  // Cleared before each decode, or one short row would make the following ones fail too.
  m_bShortLine = false;
  GetLineRGB(line, buf, keep ? 0 : first, keep ? m_nSrcWidth : end);
  // Thrown before Append, so a short row is never kept.
  if (m_bShortLine) ThrowFormat(kGSReadError);
  if (keep) m_kept.Append(buf);
}

// Headers below 128 count h + 1 pixels; higher ones normally give a negative count. Type 1 maps
// 128 to -1 and 255 to -128; type 0 maps 128 to 0, 129 to -128 and 255 to -2.
void CGSource::SetRLEType(int type) {
  for (int h = 0; h < 256; ++h) {
    if (h < 128)
      m_rleCount[h] = h + 1;
    else if (type == 1)
      m_rleCount[h] = -((h & 127) + 1);
    else if (type == 0 && h == 128)
      m_rleCount[h] = 0;
    else
      m_rleCount[h] = int(int8_t(uint8_t(h))) - 1;
  }
}

namespace {
// Accepts 0, 1 and 2 once each, which keeps the nested index in RecalcOrder in bounds and gives
// each component its own output byte.
bool IsPermutation(int a, int b, int c) {
  return a >= 0 && b >= 0 && c >= 0 && a < 3 && b < 3 && c < 3 && a != b && b != c && a != c;
}
}  // namespace

void CGSource::SetSrcOrder(int c0, int c1, int c2) {
  if (!IsPermutation(c0, c1, c2)) return;
  m_srcOrder[0] = c0, m_srcOrder[1] = c1, m_srcOrder[2] = c2;
  RecalcOrder();
}

void CGSource::SetDstOrder(int r, int g, int b) {
  if (!IsPermutation(r, g, b)) return;
  m_dstOrder[0] = r, m_dstOrder[1] = g, m_dstOrder[2] = b;
  RecalcOrder();
}

void CGSource::RecalcOrder() {
  // Kept rows hold the old order.
  m_kept.Close();
  // Stored component to colour, then colour to output byte: with both orders {2, 1, 0} the result
  // is {0, 1, 2}, so stored bytes keep their places.
  for (int k = 0; k < 3; ++k) m_dstPos[k] = m_dstOrder[m_srcOrder[k]];
  m_frame.SetOutputOrder(m_dstOrder[0], m_dstOrder[1], m_dstOrder[2]);
  m_frame.RowsChanged();
}

void CGSource::SetDecodeSpan(int first, int end) {
  m_nDecodeFirst = std::clamp(first, 0, m_nSrcWidth);
  // Clamped from the new first column, so the span cannot be negative: for width 100, (120, 50)
  // becomes the empty span [100, 100).
  m_nDecodeEnd = std::clamp(end, m_nDecodeFirst, m_nSrcWidth);
}

void CGSource::SetColorMask(int r, int g, int b) {
  m_colorMask[0] = r ? 1 : 0;
  m_colorMask[1] = g ? 1 : 0;
  m_colorMask[2] = b ? 1 : 0;
  m_frame.RowsChanged();
  // Needs the size from Describe. An open store is left alone, so its rows serve the next colour;
  // after an order change has closed it, the next call opens it anew.
  if (m_bStreamRows && !m_kept.IsOpen() && m_nSrcWidth > 0) m_kept.Open(3 * uint64_t(m_nSrcWidth), m_nSrcHeight);
}

void CGSource::SetBackground(COLORREF color) {
  m_frame.SetBackground(ColorRefRed(color), ColorRefGreen(color), ColorRefBlue(color));
}

CSize CGSource::SetFilmRecorderOptions(bool fill, int rotation, bool interpolate, CSize frame, COLORREF background) {
  SetBackground(background);
  return m_frame.Place(fill, rotation, interpolate, frame);
}

void CGSource::GetRectRGB(uint8_t *data, CRect rect, int stride) { m_frame.Deliver(data, rect, stride); }

void CGSource::FillBITMAPINFO(BITMAPINFO *info, CSize size, int) {
  if (!info) return;
  // Zero also means uncompressed in biCompression; the colour table behind the header is not
  // touched.
  std::memset(&info->bmiHeader, 0, sizeof info->bmiHeader);
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = size.cx;
  info->bmiHeader.biHeight = -size.cy;  // rows top-down
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 24;
}
