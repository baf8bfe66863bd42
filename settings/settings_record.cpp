/*
 * Holds the options of one job and turns them into display text, archive bytes and model defaults.
 * GetText first asks OptionAvailable whether an option applies to the file kind and model, then
 * lets ValueText format the field. ChoiceTexts runs the same ValueText over a scratch record, so
 * its list matches what GetText shows. The paper fields stand apart: neither CopyFrom nor
 * Serialize touches them, and SetPaperDefaults is what gives them their first values.
 */
#include "settings_record.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "kcf_cache.h"
#include "model_table.h"
#include "system_utils.h"

namespace {

// Red is the low byte, as formatColor reads it: the second entry, 0x0000FF, is pure red.
constexpr uint32_t kDefaultPens[8] = {0x000000, 0x0000FF, 0x00FF00, 0xFF9898, 0xFFFF00, 0xFF00FF, 0x7FFF7F, 0xFF7F7F};

std::string TempFolder() {
  // The error code overload reports a failed lookup here instead of throwing, and /tmp then takes
  // its place. The closing slash lets the constructor append a bare file name.
  std::error_code ec;
  std::filesystem::path p = std::filesystem::temp_directory_path(ec);
  std::string s = ec ? std::string("/tmp") : p.string();
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// The kinds an option applies to, as a bit set over the kinds 0-16.
constexpr uint32_t Kinds(std::initializer_list<int> kinds) {
  // Kinds({3, 6}) gives 0x48, bits 3 and 6.
  uint32_t m = 0;
  for (int k : kinds) m |= 1u << k;
  return m;
}
// Bits 0-16 set, 0x1FFFF. AllBut masks with it so that the complement sets no bit beyond the last
// kind.
constexpr uint32_t kAllKinds = (1u << 17) - 1;
constexpr uint32_t AllBut(std::initializer_list<int> kinds) { return kAllKinds & ~Kinds(kinds); }

// Kind sets of options 0-24; 21 and 22 further depend on the model.
constexpr uint32_t kOptionKinds[25] = {
    AllBut({4}),  // 0 resolution
    kAllKinds,
    kAllKinds,         // 1 film, 2 copies
    Kinds({3, 4, 6}),  // 3 anti-aliasing
    kAllKinds,
    kAllKinds,
    kAllKinds,                     // 4 exposure, 5 balance, 6 gamma
    AllBut({3, 4, 6, 8, 14, 16}),  // 7 cropping
    AllBut({3, 6, 8, 14}),         // 8 scale
    AllBut({3, 4, 6, 8, 14, 16}),  // 9 aspect
    AllBut({4, 6}),                // 10 background
    Kinds({3}),                    // 11 pens
    kAllKinds,
    kAllKinds,
    kAllKinds,
    kAllKinds,
    kAllKinds,
    kAllKinds,
    kAllKinds,      // 12-18 single pens
    Kinds({3, 6}),  // 19 line thickness
    Kinds({3}),     // 20 plotter emulation
    kAllKinds,
    kAllKinds,                    // 21 colour mode, 22 contrast
    Kinds({0, 1, 2, 9, 11, 12}),  // 23 rotation
    Kinds({0, 1, 2, 9, 11, 12}),  // 24 interpolation
};

// The text of an index-based option value from consecutive string ids; an
// index outside the list has no text of its own.
std::string IndexedText(unsigned firstId, int count, int index) {
  // Answered before the lookup, because LoadResString shows the user a message for an id it cannot
  // find.
  if (index < 0 || index >= count) return "n/a";
  return LoadResString(firstId + unsigned(index));
}

}  // namespace

// Model type -1 has no table row, so options that depend on the model stay unavailable until
// SetDefault or a load sets one. Gamma 128 is 0.5 in 8.8 fixed point.
CSettings::CSettings()
    : m_nModelType(-1),
      m_nResolution(1),
      m_nFilm(0),
      m_nCopies(1),
      m_nAntiAlias(0),
      m_nExposure(0),
      m_nRed(100),
      m_nGreen(100),
      m_nBlue(100),
      m_nGamma(128),
      m_dAspect(1.0),
      m_nCropping(0),
      m_nScale(100),
      m_dwBackground(0),
      m_dwPens{},
      m_nLineThickness(0),
      m_nPlotter(0),
      m_nColorMode(0),
      m_nContrast(0),
      m_nCompression(0),
      m_nRotation(0),
      m_nInterpolation(0),
      m_bRasterToFile(0),
      m_strRasterPath(TempFolder() + "raster.tga") {
  for (int i = 0; i < 8; ++i) m_dwPens[i] = kDefaultPens[i];
  SetPaperDefaults();
}

// Nothing is initialised ahead of the body, so the numeric fields hold no defined value until
// these two calls. A new field must be set in one of them.
CSettings::CSettings(const CSettings &other) {
  CopyFrom(other);
  SetPaperDefaults();
}

CSettings &CSettings::operator=(const CSettings &other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

CSettings::~CSettings() = default;

void CSettings::SetPaperDefaults() {
  m_nPaperIndex = 0;
  m_nPaperUnits = 0;
  m_nPaperWidth = 1100;
  m_nPaperHeight = 800;
  m_nOrientation = 0;
}

// The list is kept by hand: a member missing here would be undefined in a copy and stale after an
// assignment.
void CSettings::CopyFrom(const CSettings &o) {
  m_nModelType = o.m_nModelType;
  m_nResolution = o.m_nResolution;
  m_nFilm = o.m_nFilm;
  m_nCopies = o.m_nCopies;
  m_nAntiAlias = o.m_nAntiAlias;
  m_nExposure = o.m_nExposure;
  m_nRed = o.m_nRed;
  m_nGreen = o.m_nGreen;
  m_nBlue = o.m_nBlue;
  m_nGamma = o.m_nGamma;
  m_dAspect = o.m_dAspect;
  m_nCropping = o.m_nCropping;
  m_nScale = o.m_nScale;
  m_dwBackground = o.m_dwBackground;
  for (int i = 0; i < 8; ++i) m_dwPens[i] = o.m_dwPens[i];
  m_nLineThickness = o.m_nLineThickness;
  m_nPlotter = o.m_nPlotter;
  m_nColorMode = o.m_nColorMode;
  m_nContrast = o.m_nContrast;
  m_nCompression = o.m_nCompression;
  m_nRotation = o.m_nRotation;
  m_nInterpolation = o.m_nInterpolation;
  m_strKCFFile = o.m_strKCFFile;
  m_strFilmTitle = o.m_strFilmTitle;
  m_bRasterToFile = o.m_bRasterToFile;
  m_strRasterPath = o.m_strRasterPath;
}

// The order of the calls is the stored format, and each member's type picks the archive operator
// and so the bytes. Reordering, inserting or retyping a field would make existing records
// unreadable.
void CSettings::Serialize(platform::Archive &ar, int version) {
  // One walk over the fields in archive order serves both directions.
  auto field = [&ar](auto &v) {
    if (ar.IsStoring())
      ar << v;
    else
      ar >> v;
  };
  field(m_nModelType);
  field(m_nResolution);
  field(m_nFilm);
  field(m_nCopies);
  field(m_nAntiAlias);
  field(m_nExposure);
  field(m_nRed);
  field(m_nGreen);
  field(m_nBlue);
  field(m_nGamma);
  field(m_dAspect);  // the archive keeps the double's bits, low half first
  field(m_nCropping);
  field(m_nScale);
  field(m_dwBackground);
  for (uint32_t &pen : m_dwPens) field(pen);
  field(m_nLineThickness);
  field(m_nPlotter);
  field(m_strKCFFile);
  field(m_strFilmTitle);
  field(m_bRasterToFile);
  field(m_strRasterPath);
  // Loading an older version leaves these five at the values they had, which in a fresh record are
  // the constructor's zeros.
  if (version >= 5) {
    field(m_nColorMode);
    field(m_nContrast);
    field(m_nCompression);
    field(m_nRotation);
    field(m_nInterpolation);
  }
}

std::string CSettings::formatColor(unsigned long color) {
  // The default pen 0xFF9898 reads as R152/G152/B255.
  return FormatText("R%d/G%d/B%d",
                    {(long long)(color & 0xFF), (long long)((color >> 8) & 0xFF), (long long)((color >> 16) & 0xFF)});
}

bool CSettings::OptionAvailable(int option, int kind, int modelType) {
  // These two kinds are settled before the option number is looked at: the first has no options at
  // all, the second just the film.
  if (kind == kKindPKL) return false;
  if (kind == kKindFilmOnly) return option == kOptFilm;
  // Numbers past the table are let through before it is indexed, so that GetText reaches ValueText
  // and shows "<illegal option>".
  if (option > kOptInterpolation) return true;
  // Keeps both the table index and the shift count below in range.
  if (option < 0 || kind < 0 || kind > 16) return false;
  if (!(kOptionKinds[option] & (1u << kind))) return false;
  if (option == kOptColorMode || option == kOptContrast) {
    const RecorderModel *m = RecorderModelOf(modelType);
    // Ids 0, 1000 and 1001 belong to rows 0-2; the other rows start at 1002. An unknown model has
    // neither option.
    return m && m->calibrationId >= 0 && m->calibrationId <= 1001;  // the old recorders
  }
  return true;
}

std::string CSettings::GetText(int option, int kind) const {
  // Copies apply to every kind in the table, so "X" appears just for the two kinds refused early
  // and for kinds out of range.
  if (!OptionAvailable(option, kind, m_nModelType)) return option == kOptCopies ? "X" : "n/a";
  return ValueText(option);
}

std::vector<std::string> CSettings::ChoiceTexts(int option) {
  struct Choices {
    int option;
    int CSettings::*field;
    int count;
  };
  // Each row ties an option to the field that ValueText reads for it and to the number of values
  // to try, counted from 0. A new choice needs its count raised here and its text added in
  // ValueText. Exposure has the single value 0, since its other texts are free numbers.
  static const Choices kChoices[] = {
      {kOptResolution, &CSettings::m_nResolution, 4},       {kOptAntiAlias, &CSettings::m_nAntiAlias, 3},
      {kOptExposure, &CSettings::m_nExposure, 1},           {kOptCropping, &CSettings::m_nCropping, 2},
      {kOptLineThickness, &CSettings::m_nLineThickness, 8}, {kOptPlotter, &CSettings::m_nPlotter, kPlotterCount},
      {kOptColorMode, &CSettings::m_nColorMode, 3},         {kOptContrast, &CSettings::m_nContrast, 2},
      {kOptRotation, &CSettings::m_nRotation, 5},           {kOptInterpolation, &CSettings::m_nInterpolation, 2},
  };
  // An option with no row here that is not a percentage either, such as gamma, returns this one
  // entry.
  std::vector<std::string> texts{"n/a"};
  CSettings shown;
  for (const Choices &c : kChoices)
    if (c.option == option)
      for (int value = 0; value < c.count; ++value) {
        shown.*c.field = value;
        texts.push_back(shown.ValueText(option));
      }
  // Percentages at the top of their range (25-400 %), the widest they get.
  if (option == kOptBalance || option == kOptScale) {
    // Balance then reads "400%:400%:400%" and scale "400%".
    shown.m_nRed = shown.m_nGreen = shown.m_nBlue = shown.m_nScale = 400;
    texts.push_back(shown.ValueText(option));
  }
  return texts;
}

std::string CSettings::ValueText(int option) const {
  switch (option) {
    case kOptResolution: {
      static const char *const kRes[4] = {"2K", "4K", "8K", "16K"};
      return m_nResolution >= 0 && m_nResolution < 4 ? kRes[m_nResolution] : "n/a";
    }
    // The stored title is shown, not a name looked up from m_nFilm, so whoever changes the film
    // must change the title with it.
    case kOptFilm: return m_nFilm == -1 ? LoadResString(57422) : m_strFilmTitle;
    case kOptCopies: return FormatText("%d", {(long long)m_nCopies});
    case kOptAntiAlias: return IndexedText(57403, 3, m_nAntiAlias);
    case kOptExposure: return m_nExposure ? FormatText("%d s", {(long long)m_nExposure}) : LoadResString(57682);
    case kOptBalance: return FormatText("%d%%:%d%%:%d%%", {(long long)m_nRed, (long long)m_nGreen, (long long)m_nBlue});
    // 256 is 1.0, so the default 128 shows as 0.500.
    case kOptGamma: return FormatText("%5.3f", {m_nGamma / 256.0});
    case kOptCropping: return IndexedText(57414, 2, m_nCropping);
    case kOptScale: return FormatText("%d%%", {(long long)m_nScale});
    case kOptAspect: return FormatText("%5.3f", {m_dAspect});
    case kOptBackground: return formatColor(m_dwBackground);
    case kOptLineThickness:
      // The language string itself carries the directive for the number; 0 uses a separate string
      // that takes none.
      return m_nLineThickness ? FormatText(LoadResString(57407), {(long long)m_nLineThickness}) : LoadResString(57406);
    case kOptPlotter: {
      const char *name = PlotterName(m_nPlotter);
      return name ? name : "n/a";
    }
    case kOptColorMode: return IndexedText(38029, 3, m_nColorMode);
    case kOptContrast: return IndexedText(38032, 2, m_nContrast);
    case kOptRotation: return IndexedText(57472, 5, m_nRotation);
    case kOptInterpolation: return IndexedText(57477, 2, m_nInterpolation);
    default:
      // Option 11 shows m_dwPens[0] and option 18 m_dwPens[7].
      if (option >= kOptPens && option <= kOptLastPen) return formatColor(m_dwPens[option - kOptPens]);
      return "<illegal option>";
  }
}

// Changes just the fields that depend on the model or kind and leaves the rest, so a full set of
// defaults needs a freshly constructed record. With an unknown model the film, calibration file
// and title stay as they were.
void CSettings::SetDefault(int modelType, int kind) {
  m_nModelType = modelType;
  const RecorderModel *m = RecorderModelOf(modelType);
  if (m && m->letter >= 'D') {
    m_strKCFFile = DefaultCalibrationFile(modelType);
    // The title is looked up by the file name, so the name has to be set first.
    m_strFilmTitle = CKCFCache::GetKCFCache()->GetKCFTitleFromName(m->letter, m_strKCFFile);
  } else if (m) {
    // Goes from film 2 to its name and back; the result is 2 unless film 1 bears the same name.
    m_nFilm = CFilm::GetFilmFromName(CFilm::GetFilmName(2));
    m_strKCFFile = m_strFilmTitle = CFilm::GetFilmName(m_nFilm);
  }
  // Automatic rotation; kinds without this option keep the value they had.
  if (OptionAvailable(kOptRotation, kind, modelType)) m_nRotation = 1;
  // White, so that the black first default pen shows on it.
  if (kind == kKindHPGL) m_dwBackground = 0xFFFFFF;
}
