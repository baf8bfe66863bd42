// CJPGSource: the reader of JPEG files (file-type code 9) on the IJG JPEG
// library, which reads the file by itself through a stream (so the file's
// bytes are not held in memory besides: a file changed meanwhile reads
// short or corrupt, a library error).  Lines are decompressed one scanline
// at a time; a line before the last one read restarts the decompression.
// Colour images
// come out of the library as blue, green, red bytes; grey images stay grey
// and are widened to three equal bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

// After <cstdio>: the library's header uses FILE and size_t.
#include <jpeglib.h>
// After <jpeglib.h>: the message codes.
#include <jerror.h>

#include "detect.h"
#include "gsource.h"
#include "platform/file.h"

namespace {

class CJPGSource : public CGSource {
 public:
  explicit CJPGSource(const char *path);
  ~CJPGSource() override;
  const char *GetRuntimeClassName() const override { return "CJPGSource"; }
  void GetLineRGB(int line, uint8_t *buf, int first, int end) override;

  // Decoder memory (progressive images keep all coefficients) beyond this
  // is refused as a library error.
  static constexpr long kMaxDecoderMemory = 1L << 30;
  // Scans beyond this are refused as a library error, before they are
  // decoded: every scan of a progressive picture passes over all of its
  // coefficients, so a file of a few thousand scans would cost minutes of
  // processor.  Encoders write about ten (the library's own progressive
  // script 10 for colour, 6 for grey; optimisers that search scripts a few
  // more); a hundred leaves room for any of them.
  static constexpr int kMaxScans = 100;

 private:
  struct Decoder;  // the library's decompressor and error manager
  void Start();
  void Stop();

  std::unique_ptr<Decoder> m_jpeg;
  bool m_started = false;
  bool m_grey = false;
  std::vector<uint8_t> m_line;
};

// The library reports a fatal error through the error manager's error exit,
// which must not return.  It jumps back to the step that called into the
// library (only the library's C frames lie between), and the step answers
// false; the reader then throws.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

extern "C" void JpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// Warnings (corrupt data the library can go on with) are not printed.
extern "C" void JpegOutputMessage(j_common_ptr) {}

// The progress monitor, called between the steps of reading input: a file
// with more scans than any encoder writes leaves like a fatal error.
struct ScanLimit {
  jpeg_progress_mgr pub;
  int maxScans;
};

extern "C" void JpegProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  const auto *limit = reinterpret_cast<ScanLimit *>(cinfo->progress);
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > limit->maxScans) JpegErrorExit(cinfo);
}

// Data that ends early is not a warning here: the library would fill the rest
// of the picture with grey, and film would be exposed with a picture that is
// not there.  It leaves like a fatal error.
extern "C" void JpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) JpegErrorExit(cinfo);
  if (level < 0) ++cinfo->err->num_warnings;
}

struct CJPGSource::Decoder {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  ScanLimit scans{{}, kMaxScans};
  bool created = false;
  FILE *fp = nullptr;

  ~Decoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
    if (fp) std::fclose(fp);
  }
};

// Each step holds no object with a destructor, so that the error exit's jump
// back into it skips nothing.
bool CreateStep(jpeg_decompress_struct *cinfo, ErrorManager *err, ScanLimit *scans) {
  cinfo->err = jpeg_std_error(&err->pub);
  err->pub.error_exit = JpegErrorExit;
  err->pub.output_message = JpegOutputMessage;
  err->pub.emit_message = JpegEmitMessage;
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(cinfo);
  scans->pub.progress_monitor = JpegProgress;
  cinfo->progress = &scans->pub;
  return true;
}

bool StartStep(jpeg_decompress_struct *cinfo, ErrorManager *err, FILE *fp, long maxMemory) {
  if (setjmp(err->jump)) return false;
  jpeg_stdio_src(cinfo, fp);
  jpeg_read_header(cinfo, TRUE);
  cinfo->out_color_space = cinfo->jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_EXT_BGR;
  cinfo->mem->max_memory_to_use = maxMemory;
  jpeg_start_decompress(cinfo);
  return true;
}

bool ReadStep(jpeg_decompress_struct *cinfo, ErrorManager *err, JSAMPROW row) {
  if (setjmp(err->jump)) return false;
  return jpeg_read_scanlines(cinfo, &row, 1) == 1;
}

// The file for the library's reader: a regular file only, never a device
// (and no terminal ever becomes this process's controlling one).
FILE *OpenRegularStream(const char *path) {
  const int fd = platform::OpenNoWait(path, O_RDONLY, 0, platform::FileKinds::regular);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "rb");
  if (!f) close(fd);
  return f;
}

bool AbortStep(jpeg_decompress_struct *cinfo, ErrorManager *err) {
  if (setjmp(err->jump)) return false;
  jpeg_abort_decompress(cinfo);
  return true;
}

CJPGSource::CJPGSource(const char *path) : CGSource(path, false), m_jpeg(std::make_unique<Decoder>()) {
  if (!CreateStep(&m_jpeg->cinfo, &m_jpeg->err, &m_jpeg->scans)) ThrowFormat(kGSReadError);
  m_jpeg->created = true;
  m_jpeg->fp = OpenRegularStream(path);
  if (!m_jpeg->fp) ThrowFormat(kGSNotFormat);
  Start();
  const jpeg_decompress_struct &c = m_jpeg->cinfo;
  if (c.output_components != (m_grey ? 1 : 3)) ThrowFormat(kGSReadError);
  m_line.resize(size_t(c.output_width) * c.output_components);
  SetSrcOrder(2, 1, 0);  // the library's colour output is blue, green, red
  // Scanlines come in order only; an earlier one decompresses again from the top.
  Describe(static_cast<int>(c.output_width), static_cast<int>(c.output_height), RowAccess::kInOrder);
}

CJPGSource::~CJPGSource() = default;

// Attaches the file from its start, reads the header and starts decompressing.
void CJPGSource::Start() {
  if (std::fseek(m_jpeg->fp, 0, SEEK_SET) != 0) ThrowFormat(kGSReadError);
  if (!StartStep(&m_jpeg->cinfo, &m_jpeg->err, m_jpeg->fp, kMaxDecoderMemory)) ThrowFormat(kGSReadError);
  m_grey = m_jpeg->cinfo.out_color_space == JCS_GRAYSCALE;
  m_started = true;
}

void CJPGSource::Stop() {
  m_started = false;
  AbortStep(&m_jpeg->cinfo, &m_jpeg->err);
}

void CJPGSource::GetLineRGB(int line, uint8_t *buf, int first, int end) {
  if (line < 0 || line >= m_nSrcHeight) return;
  jpeg_decompress_struct &c = m_jpeg->cinfo;
  // The last line read is still in m_line: asking for it again (as the
  // next band of a delivery does) must not start the decompression over.
  if (!m_started || JDIMENSION(line) + 1 < c.output_scanline) {
    Stop();
    Start();
  }
  while (c.output_scanline <= JDIMENSION(line)) {
    if (!ReadStep(&c, &m_jpeg->err, m_line.data())) {
      Stop();
      ThrowFormat(kGSReadError);
    }
  }
  const uint8_t *cursor = m_line.data();
  const uint8_t *saved = m_pLimit;
  m_pLimit = m_line.data() + m_line.size();
  SetDecodeSpan(first, end);
  if (m_grey)
    RGBDecodeLine8(buf, &cursor, 0);  // the palette is the grey ramp
  else
    RGBDecodeLine24(buf, &cursor, 0);
  ResetDecodeSpan();
  m_pLimit = saved;
}

CGSource *MakeJPG(const char *path) { return new CJPGSource(path); }
const CGSource::Registration kRegisterJPG({kFileTypeJPEG}, &MakeJPG);

}  // namespace
