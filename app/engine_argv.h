// The engine's argument vector for one job, in the order the engine's option
// parser expects its options: port, output, files, input kind, resolution,
// colour, exposure, copies, pens and plotter, line thickness, placement,
// film or calibration file, memory.  Every word is one argument: file names
// that look like options or hold blanks and quotes stay single words because
// they never pass through a shell or a command line.
#pragma once
#include <string>
#include <vector>

#include "job.h"
#include "port_address.h"

// True for the file types that reach the engine through an image source and
// the raster-line callback (PSD, TIFF, Targa, JPEG, PCX, BMP).
bool UsesImageSource(int fileType);

// The calibration table a job exposes through (the base folder's "kcf"
// folder and the settings' file name); empty for a job that exposes by film.
std::string CalibrationPathOf(const CSettings &settings, const std::string &baseFolder);

// The queue run's vector.  False (with the reason) when a path does not fit
// the engine's path buffers.
bool BuildEngineArgv(const CJob &job, const CPortAddress &port, const std::string &baseFolder, int rasterBufferKB,
                     std::vector<std::string> *argv, std::string *error);

// The preview's vector (page files only: BKL, PKL, KL).
bool BuildPreviewArgv(const CJob &job, const std::string &baseFolder, std::vector<std::string> *argv,
                      std::string *error);
