/*
 * Turns a model type, which is a row index of the recorder table, into what depends on it:
 * calibration use, resolution mask, default calibration file and permitted films. The calibration
 * helpers go through RecorderModelOf and its bounds check. The mask and film rules test the number
 * itself, so a change of row order has to be carried into them by hand. Film names are looked up
 * as language strings.
 */
#include "model_table.h"

#include "system_utils.h"

// The two unlisted "b" rows share the calibration id and letter of the rows
// 7 and 8: their recorders read those models' calibration tables.
const RecorderModel RecorderModelTable[kRecorderModelCount] = {
    {0, 1000, "KFR 8-bit", "KFR8", 'A', 1, "Kestrelvision KFR 8-bit"},
    {1000, 1001, "KFR 11-bit", "KFR11", 'B', 1, "Kestrelvision KFR 11-bit"},
    {1001, 1002, "KFR Gold", "KFRG", 'C', 1, "Kestrelvision KFR GOLD"},
    {1003, 1004, "Compact KFR", "CKFR", 'E', 1, "Kestrelvision Compact KFR"},
    {1008, 1009, "Compact KFR Gold", "CKFRG", 'J', 1, "Kestrelvision Compact KFR Gold"},
    {1004, 1005, "KFR Q", "KFRQ", 'F', 1, "Kestrelvision KFR Q"},
    {1009, 1010, "KFR Q-17", "Q17", 'K', 1, "Kestrelvision KFR Q-17"},
    {1002, 1003, "KFR Vela 2", "VL2", 'D', 1, "Kestrelvision Vela 2"},
    {1005, 1006, "KFR Vela 3", "VL3", 'G', 1, "Kestrelvision Vela 3"},
    {1006, 1007, "KFR Vela 2D", "VL2DA", 'H', 1, "Kestrelvision Vela 2D"},
    {1002, 1012, "KFR Vela 2D", "VL2DB", 'D', 0, "Kestrelvision Vela 2D b"},
    {1007, 1008, "KFR Vela 3D", "VL3DA", 'I', 1, "Kestrelvision Vela 3D"},
    {1005, 1013, "KFR Vela 3D", "VL3DB", 'G', 0, "Kestrelvision Vela 3D b"},
    {1010, 1011, "KFR Vela 5", "VL5", 'L', 1, "Kestrelvision Vela 5D"},
    {1013, 1014, "KFR Vela 6", "VL6", 'O', 1, "Kestrelvision Vela 6D"},
};

const RecorderModel *RecorderModelOf(int modelType) {
  return modelType >= 0 && modelType < kRecorderModelCount ? &RecorderModelTable[modelType] : nullptr;
}

// An unknown type gives false, just as an old recorder does; a caller that must tell them apart
// has to ask RecorderModelOf.
bool ModelUsesCalibration(int modelType) {
  const RecorderModel *m = RecorderModelOf(modelType);
  return m && m->letter >= 'D';
}

int ResolutionMaskOf(int modelType) {
  // The cases are row numbers: 8 is Vela 3, 11 and 12 the two Vela 3D rows, 13 Vela 5, 14 Vela 6.
  // Unknown types fall to the default.
  switch (modelType) {
    case 8:
    case 11:
    case 12:
    case 13: return 7;   // up to 8K
    case 14: return 15;  // up to 16K
    default: return 3;   // 2K and 4K
  }
}

std::string DefaultCalibrationFile(int modelType) {
  // This test also rules out a null row for the dereference below. Type 8 has letter G and gives
  // "G35EOF.KCF".
  if (!ModelUsesCalibration(modelType)) return "";
  return FormatText("%c35EOF.KCF", {(long long)RecorderModelOf(modelType)->letter});
}

const char *PlotterName(int index) {
  static const char *const kPlotters[kPlotterCount] = {"HP 7440A", "HP 7470A", "HP 7475A", "HP 7510",
                                                       "HP 7550A", "IBM 7371", "IBM 7372"};
  return index >= 0 && index < kPlotterCount ? kPlotters[index] : nullptr;
}

namespace {

struct FilmRange {
  int first, last;
};

// Films 1-8 for the old recorders, film 2 alone for the compact ones, films
// 2-5 for every other model type (the unknown ones too).  Film 9 is in no list.
FilmRange FilmsOf(int modelType) {
  if (modelType >= 0 && modelType <= 2) return {1, 8};
  if (modelType == 3 || modelType == 4) return {2, 2};
  return {2, 5};
}

}  // namespace

void CFilm::GetFilmList(int modelType, std::vector<int> &list) {
  FilmRange r = FilmsOf(modelType);
  for (int f = r.first; f <= r.last; ++f) list.push_back(f);
}

bool CFilm::IsFilmValid(int film, int modelType) {
  FilmRange r = FilmsOf(modelType);
  return film >= r.first && film <= r.last;
}

std::string CFilm::GetFilmName(int film) {
  if (film < kFirstFilm || film > kLastFilm) return LoadResString(kUnknownNameId);
  // Film 1 gives id 57366 and film 9 gives 57374, just below the unknown name's 57375.
  return LoadResString(kNameBaseId + unsigned(film));
}

int CFilm::GetResolution(int modelType, int) { return ResolutionMaskOf(modelType); }

int CFilm::GetFilmFromName(const std::string &name) {
  // Names are compared in the current language, so a name saved under another language may yield
  // 0.
  for (int f = kFirstFilm; f <= kLastFilm; ++f)
    if (GetFilmName(f) == name) return f;
  return 0;
}
