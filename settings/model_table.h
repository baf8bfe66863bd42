// The two tables every deliverable shares: the recorder models and the films,
// with the film lists, resolution masks and plotter list that hang on them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "wclib_export.h"

struct RecorderModel {
  int16_t calibrationId;  // recorder id carried by the model's calibration records
  int modelId;            // the queue printer's "DeviceID" attribute
  const char *displayName;
  const char *code;      // short code of queue file and folder names
  char letter;           // first letter of the model's calibration files
  int listed;            // 1: offered in model choices
  const char *fullName;  // the printer driver's model name
};

inline constexpr int kRecorderModelCount = 15;
WCLIB_EXPORT extern const RecorderModel RecorderModelTable[kRecorderModelCount];
// The row of a model type, or null outside 0-14.
WCLIB_EXPORT const RecorderModel *RecorderModelOf(int modelType);
// Models with a letter from D on expose through calibration tables; A to C
// are the old recorders that expose by film.
WCLIB_EXPORT bool ModelUsesCalibration(int modelType);

// Resolution mask of a model: bit 0 2K, bit 1 4K, bit 2 8K, bit 3 16K.
WCLIB_EXPORT int ResolutionMaskOf(int modelType);

// The calibration table a model's settings default to: its letter followed
// by "35EOF.KCF"; empty for the models that expose by film.
WCLIB_EXPORT std::string DefaultCalibrationFile(int modelType);

inline constexpr int kPlotterCount = 7;
// The plotter emulations by index; null outside 0-6.
WCLIB_EXPORT const char *PlotterName(int index);

// Films 1-9; their names are Language strings 57366-57374, 57375 names an
// unknown film.
class WCLIB_EXPORT CFilm {
 public:
  static constexpr int kFirstFilm = 1;
  static constexpr int kLastFilm = 9;
  static constexpr unsigned kNameBaseId = 57365;  // + film
  static constexpr unsigned kUnknownNameId = 57375;

  // Appends the model's films, in order, to the end of list.
  static void GetFilmList(int modelType, std::vector<int> &list);
  static bool IsFilmValid(int film, int modelType);
  static std::string GetFilmName(int film);
  // The model's resolution mask; the film does not change it.
  static int GetResolution(int modelType, int film);
  // The first film whose name equals name exactly (case counts), else 0.
  static int GetFilmFromName(const std::string &name);
};
