// The job parameter block: one set of module variables that the job driver
// resets at the start of every job, the option parsers fill, the drawing and
// exposure code read through GetParam, and the job header carries as the
// 22-word saved-parameter array.
#pragma once
#include <cstdint>

// Ids for GetParam.
enum ParamId : int {
  kParamBW = 37,
  kParamHPModel = 42,
  kParamResolution = 45,
  kParamAA = 49,
  kParamPenFirst = 50,  // 50 present, 51 marker, 52 count / 4, 53.. pens
  kParamPenLast = 89,
  kParamPsiz1 = 91,
  kParamCop = 92,
  kParamPrtrN = 93,
  kParamHalfT = 94,
  kParamFilm = 95,
  kParamBalR = 96,
  kParamBalG = 97,
  kParamBalB = 98,
  kParamIts = 99,
  kParamPsiz0 = 100,
  kParamPsiz2 = 101,
  kParamPatF = 102,
  kParamExpT = 103,
  kParamGamma = 104,
  kParamLineThickness = 105,
};

inline constexpr int kPenBlockSize = 40;
// Most pen values "-pens" takes: nine groups of pen, red, green, blue.
inline constexpr int kPenValuesMax = 36;
inline constexpr int kSavedParamWords = 22;

struct JobParamsT {
  int BW;
  int HPModel;
  int Resolution;  // code 1-4
  int AA;
  uint8_t Pens[kPenBlockSize];  // present, marker 0x40, count / 4, pen bytes
  int Psiz;                     // bits 0-2
  int Cop;
  int PrtrN;
  int HalfT;
  int Film;
  int BalR, BalG, BalB;
  int Its;
  int PatF;
  int ExpT;
  int Gamma;
  int LineThickness;
  uint8_t RPres;  // header only
  int16_t MaxR;   // header only: widest raster row
};

extern JobParamsT JobParams;

// Defaults: balance 100, 100, 100; resolution code 1; everything else 0.
void JobParamsReset();
// Packs pen values (up to kPenValuesMax) into JobParams.Pens: present,
// marker 0x40, the count of whole groups of four, their values, and a 0
// behind them; the values of a last partial group are dropped.  Answers the
// bytes of the block so made, or 0 (Pens untouched) without values.
int JobPensPack(const uint8_t *values, int count);
// The options that set job parameters as they stand: one parse for the job
// driver and the header tool.  Each takes its option out of the vector; an
// absent one leaves its parameter.  Printer options: "-ht" (outside 0..8
// gives 0), "-bw", "-Psz", "-its" (percent, kept as n x 255 / 100).  Film
// options: "-expt", "-film", "-balR", "-balG", "-balB", "-gamma".
void JobPrinterOptions(int *argc, char ***argv);
void JobFilmOptions(int *argc, char ***argv);
// Plotter options: "-hpm" (the plotter model) and "-pens" (packed into
// Pens by JobPensPack).  Answers the pen block's bytes, 0 without values.
int JobPlotterOptions(int *argc, char ***argv);
int GetParam(int id);
void SaveParams(uint32_t out[kSavedParamWords]);
void RestoreParams(const uint32_t in[kSavedParamWords]);
