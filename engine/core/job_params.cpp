/*
 * Keeps one global set of job parameters that option readers fill from an argument vector and
 * other code reads by id or as a 22-word array. A reset comes first, because it sets the values
 * that stand when an option is absent; the header tool then reads the options and saves the array
 * into its header. Saving and restoring use the same word positions, so a change to one needs the
 * same change in the other.
 */
#include "core/job_params.h"

#include <algorithm>
#include <cstring>

#include "core/option_parser.h"

JobParamsT JobParams;

// The clearing must precede the non-zero defaults, or it would wipe them.
void JobParamsReset() {
  std::memset(&JobParams, 0, sizeof JobParams);
  JobParams.BalR = JobParams.BalG = JobParams.BalB = 100;
  JobParams.Resolution = 1;
}

// Packs whole groups of four and drops the remainder: 10 values give 2 groups, 8 copied bytes and
// a result of 12. One to three values still give a 4-byte block with group count 0. Without values
// the result is 0 and Pens stays as it was.
int JobPensPack(const uint8_t *values, int count) {
  if (count < 1) return 0;
  const int groups = std::min(count, kPenValuesMax) / 4;
  uint8_t *p = JobParams.Pens;
  p[0] = 1;
  p[1] = 0x40;
  p[2] = uint8_t(groups);
  std::memcpy(p + 3, values, size_t(4 * groups));
  p[3 + 4 * groups] = 0;
  return 4 + 4 * groups;
}

void JobPrinterOptions(int *argc, char ***argv) {
  JobParamsT &p = JobParams;
  // A value outside 0 to 8 falls back to 0 instead of raising an error.
  if (ArgInt(argc, argv, "-ht", &p.HalfT) == 1 && (p.HalfT < 0 || p.HalfT > 8)) p.HalfT = 0;
  ArgFlag(argc, argv, "-bw", &p.BW);
  ArgInt(argc, argv, "-Psz", &p.Psiz);
  int its;
  // Scales percent to 0-255, rounding down, so 50 gives 127; the 64-bit product keeps a large
  // argument from overflowing before the division.
  if (ArgInt(argc, argv, "-its", &its) == 1) p.Its = int(int64_t(its) * 255 / 100);
}

void JobFilmOptions(int *argc, char ***argv) {
  static const struct {
    const char *name;
    int JobParamsT::*param;
  } kOptions[] = {{"-expt", &JobParamsT::ExpT}, {"-film", &JobParamsT::Film}, {"-balR", &JobParamsT::BalR},
                  {"-balG", &JobParamsT::BalG}, {"-balB", &JobParamsT::BalB}, {"-gamma", &JobParamsT::Gamma}};
  for (const auto &o : kOptions) ArgInt(argc, argv, o.name, &(JobParams.*o.param));
}

int JobPlotterOptions(int *argc, char ***argv) {
  ArgInt(argc, argv, "-hpm", &JobParams.HPModel);
  uint8_t pens[kPenValuesMax];
  return JobPensPack(pens, ArgByteList(argc, argv, "-pens", pens, kPenValuesMax));
}

// Psiz is answered one bit per id, so a Psiz of 5 gives 1, 0 and 1 for bits 0, 1 and 2. An unknown
// id gives 0, which a caller can't tell from a stored 0.
int GetParam(int id) {
  const JobParamsT &p = JobParams;
  if (id >= kParamPenFirst && id <= kParamPenLast) return p.Pens[id - kParamPenFirst];
  switch (id) {
    case kParamBW: return p.BW;
    case kParamHPModel: return p.HPModel;
    case kParamResolution: return p.Resolution;
    case kParamAA: return p.AA;
    case kParamPsiz1: return (p.Psiz >> 1) & 1;
    case kParamCop: return p.Cop;
    case kParamPrtrN: return p.PrtrN;
    case kParamHalfT: return p.HalfT;
    case kParamFilm: return p.Film;
    case kParamBalR: return p.BalR;
    case kParamBalG: return p.BalG;
    case kParamBalB: return p.BalB;
    case kParamIts: return p.Its;
    case kParamPsiz0: return p.Psiz & 1;
    case kParamPsiz2: return (p.Psiz >> 2) & 1;
    case kParamPatF: return p.PatF;
    case kParamExpT: return p.ExpT;
    case kParamGamma: return p.Gamma;
    case kParamLineThickness: return p.LineThickness;
    default: return 0;
  }
}

// Saved-parameter array: TP (0), PatF, Cop, BW, Psiz, AA, PrtrN, HalfT, Film,
// BalR, BalG, BalB, Its, RPres, MaxR, ExpT, Gamma, five words of 0.
void SaveParams(uint32_t out[kSavedParamWords]) {
  const JobParamsT &p = JobParams;
  const uint32_t words[kSavedParamWords] = {0,
                                            uint32_t(p.PatF),
                                            uint32_t(p.Cop),
                                            uint32_t(p.BW),
                                            uint32_t(p.Psiz),
                                            uint32_t(p.AA),
                                            uint32_t(p.PrtrN),
                                            uint32_t(p.HalfT),
                                            uint32_t(p.Film),
                                            uint32_t(p.BalR),
                                            uint32_t(p.BalG),
                                            uint32_t(p.BalB),
                                            uint32_t(p.Its),
                                            uint32_t(p.RPres),
                                            uint32_t(int32_t(p.MaxR)),
                                            uint32_t(p.ExpT),
                                            uint32_t(p.Gamma),
                                            0,
                                            0,
                                            0,
                                            0,
                                            0};
  std::memcpy(out, words, sizeof words);
}

// Word 0 and words 17 to 21 are ignored. Resolution, HPModel, LineThickness and Pens are not in
// the array and keep their current values.
void RestoreParams(const uint32_t in[kSavedParamWords]) {
  JobParamsT &p = JobParams;
  p.PatF = int(in[1]);
  p.Cop = int(in[2]);
  p.BW = int(in[3]);
  p.Psiz = int(in[4]);
  p.AA = int(in[5]);
  p.PrtrN = int(in[6]);
  p.HalfT = int(in[7]);
  p.Film = int(in[8]);
  p.BalR = int(in[9]);
  p.BalG = int(in[10]);
  p.BalB = int(in[11]);
  p.Its = int(in[12]);
  p.RPres = uint8_t(in[13]);
  // Takes the low 16 bits as signed, so a saved 0xFFFFFFFF comes back as -1.
  p.MaxR = int16_t(uint16_t(in[14]));
  p.ExpT = int(in[15]);
  p.Gamma = int(in[16]);
}
