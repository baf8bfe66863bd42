/*
 * Turns a job's settings into the option words handed to the engine, for a queue run or for a
 * preview. Both builders clear the caller's vector and fill it through Argv, which remembers
 * whether a path failed to convert. Words are appended as the code goes down, so moving a
 * statement moves its option.
 */
#include "engine_argv.h"

#include "app_utils.h"
#include "detect.h"

namespace {

// Indexed by the settings' m_nPlotter; the entry is the value sent with -hpm.
const int kPlotterMap[8] = {3, 4, 0, 5, 6, 1, 2, 0};

struct Argv {
  std::vector<std::string> *out;
  std::string *error;
  bool ok = true;
  void Add(std::initializer_list<std::string> words) { out->insert(out->end(), words); }
  void Num(const char *option, long long value) { Add({option, std::to_string(value)}); }
  // A path that cannot be shortened adds neither option nor value and clears ok, but building goes
  // on; the vector is then incomplete, and with several failures the last one's message remains.
  void Path(const char *option, const std::string &path) {
    std::string p;
    if (!ShortPathForEngine(&p, path)) {
      ok = false;
      if (error) *error = "path too long for the engine: " + path;
    }
    Add({option, p});
  }
};

// Index 0 or one out of range adds no option.
void Resolution(Argv &a, int index) {
  static const char *const kOptions[] = {nullptr, "-r", "-rx", "-ry"};
  if (index >= 1 && index <= 3) a.Add({kOptions[index]});
}

// Red sits in the low byte. Multiplying by 257 spreads 0..255 evenly over 0..65535: 128 becomes
// 32896 and 255 becomes 65535.
void Background(Argv &a, uint32_t bgr) {
  a.Num("-bred", (bgr & 0xFF) * 257);
  a.Num("-bgrn", (bgr >> 8 & 0xFF) * 257);
  a.Num("-bblu", (bgr >> 16 & 0xFF) * 257);
}

std::string CalibrationPath(const std::string &baseFolder, const CSettings &s) {
  return baseFolder + "/kcf/" + s.m_strKCFFile;
}

}  // namespace

std::string CalibrationPathOf(const CSettings &settings, const std::string &baseFolder) {
  return settings.m_nFilm == 0 ? CalibrationPath(baseFolder, settings) : std::string();
}

bool UsesImageSource(int t) {
  return t == kFileTypePSD || t == kFileTypeTIFF || t == kFileTypeTarga || t == kFileTypeJPEG || t == kFileTypePCX ||
         t == kFileTypeBMP;
}

bool BuildEngineArgv(const CJob &job, const CPortAddress &port, const std::string &baseFolder, int rasterBufferKB,
                     std::vector<std::string> *argv, std::string *error) {
  const CSettings &s = job.m_settings;
  argv->clear();
  Argv a{argv, error};
  a.Num("-par", port.m_nPort);
  if (s.m_bRasterToFile)
    a.Path("-rawf", s.m_strRasterPath);
  else
    a.Add({"-fr"});
  a.Path("-f", job.m_strFile);
  if (!job.m_strSecondFile.empty()) a.Path("-rf", job.m_strSecondFile);
  const int t = job.m_nFileType;
  if (t == kFileTypeHPGL)
    a.Add({"-hp"});
  else if (t == kFileTypeBKL || t == kFileTypePKL || t == kFileTypeBKLTarga || t == kFileTypeBKLCompressed)
    a.Add({"-bk"});
  else if (t == kFileTypeKL)
    a.Add({"-kl"});
  else if (t == kFileTypeDicomed)
    a.Add({"-ra", "-rav", "4"});
  else if (UsesImageSource(t))
    a.Add({"-ra", "-rav", "6"});
  else
    a.Add({"-ra", "-rav", "3"});
  Resolution(a, s.m_nResolution);
  a.Num("-balR", s.m_nRed);
  a.Num("-balG", s.m_nGreen);
  a.Num("-balB", s.m_nBlue);
  Background(a, s.m_dwBackground);
  a.Num("-gamma", s.m_nGamma);
  a.Num("-aa", s.m_nAntiAlias);
  a.Num("-expt", s.m_nExposure);
  // A job that is partly done asks for what is left: 5 copies with 2 done gives -nc 3.
  if (s.m_nCopies > 1) a.Num("-nc", s.m_nCopies - job.m_nCopiesDone);
  if (t == kFileTypeHPGL) {
    std::string pens;
    // Each pen becomes its index and three percentages, rounded down: 0x0080FF in pen 0 gives
    // "0,100,50,0".
    for (int i = 0; i < 8; ++i) {
      const uint32_t c = s.m_dwPens[i];
      if (i) pens += ",";
      pens += std::to_string(i) + "," + std::to_string((c & 0xFF) * 100 / 255) + "," +
              std::to_string((c >> 8 & 0xFF) * 100 / 255) + "," + std::to_string((c >> 16 & 0xFF) * 100 / 255);
    }
    a.Add({"-pens", pens});
    a.Num("-hpm", s.m_nPlotter >= 0 && s.m_nPlotter < 8 ? kPlotterMap[s.m_nPlotter] : 0);
  }
  if (t == kFileTypeHPGL || t == kFileTypeKL) a.Num("-lth", s.m_nLineThickness);
  if (s.m_nCropping == 1) a.Add({"-crop"});
  a.Num("-scale", s.m_nScale);
  // The aspect is sent relative to the fixed -parw of 10000, so 1.25 sends 12500.
  a.Num("-parh", static_cast<long long>(s.m_dAspect * 10000));
  a.Add({"-parw", "10000"});
  if (s.m_nFilm != 0) {
    // The flags share one number with the film: film 3 with contrast and colour mode 1 gives 0x33,
    // sent as 51.
    a.Num("-film",
          s.m_nFilm | (s.m_nContrast ? 0x20 : 0) | (s.m_nColorMode == 1 ? 0x10 : 0) | (s.m_nColorMode == 2 ? 0x80 : 0));
  } else {
    a.Path("-kcf", CalibrationPath(baseFolder, s));
  }
  // The size goes out with a minus sign in front: 4096 becomes "-4096".
  a.Add({"-umem", std::string(1, '-').append(std::to_string(rasterBufferKB))});
  return a.ok;
}

bool BuildPreviewArgv(const CJob &job, const std::string &baseFolder, std::vector<std::string> *argv,
                      std::string *error) {
  const CSettings &s = job.m_settings;
  argv->clear();
  Argv a{argv, error};
  a.Add({"-rawf", "[full]"});
  a.Path("-f", job.m_strFile);
  if (!job.m_strSecondFile.empty()) a.Path("-rf", job.m_strSecondFile);
  if (job.m_nFileType == kFileTypeBKL || job.m_nFileType == kFileTypePKL)
    a.Add({"-bk"});
  else if (job.m_nFileType == kFileTypeKL)
    a.Add({"-kl"});
  Resolution(a, s.m_nResolution);
  Background(a, s.m_dwBackground);
  a.Num("-aa", s.m_nAntiAlias);
  if (s.m_nCropping == 1) a.Add({"-crop"});
  a.Num("-scale", s.m_nScale);
  // Unlike the queue run, the preview sends the film number without the contrast and colour mode
  // bits.
  if (s.m_nFilm != 0)
    a.Num("-film", s.m_nFilm);
  else
    a.Path("-kcf", CalibrationPath(baseFolder, s));
  return a.ok;
}
