// The job information box (see the header).
#include "job_info_dlg.h"

#include <wx/stattext.h>

#include <memory>

#include "app_utils.h"
#include "detect.h"
#include "gsource.h"
#include "job.h"
#include "language_wx.h"
#include "system_utils.h"

// The constructor builds the text once, adding a compression ratio for two file types; Run then
// shows the box, or returns the escape id for a null job.
std::string JobInfoText(const CJob &job) {
  std::string text =
      LoadAppString(57469) + " " + job.m_strFile + "\n" + LoadAppString(57470) + " " + job.TypeName() + "\n";
  if (job.m_nFileType == kFileTypeBKLTarga || job.m_nFileType == kFileTypeBKLCompressed) {
    double uncompressed = 0, fileSize = 0;
    try {
      std::unique_ptr<CGSource> source(CGSource::CreateGSourceObject(job.m_strFile, job.m_nFileType));
      if (source) {
        const CSize size = source->GetSize();
        // Three bytes a pixel plus 1700, in double against int overflow: 1000 x 1000 gives
        // 3001700, so a 300170-byte file has ratio 10.
        uncompressed = double(size.cx) * double(size.cy) * 3 + 1700;
        fileSize = double(source->FileSize());
      }
    } catch (...) {
      // An unreadable file has no ratio to show.
    }
    // fileSize is set last, so a throw above leaves it 0 and the line is dropped.
    if (fileSize > 0 && uncompressed > 0) text += FormatText(LoadAppString(57471), {uncompressed / fileSize}) + "\n";
  }
  return text;
}

CJobInfoDlg::CJobInfoDlg(wxWindow *parent, const CJob *job) : m_pJob(job) {
  language::LoadDialog(this, parent, 104);
  if (!m_pJob) return;
  m_strText = JobInfoText(*m_pJob);
  if (wxWindow *text = FindWindow(1016)) text->SetLabel(wxString::FromUTF8(m_strText));
}

int CJobInfoDlg::Run() { return m_pJob ? ShowModal() : language::kEscapeId; }
