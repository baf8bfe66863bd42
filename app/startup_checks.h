// The checks at the end of start-up: the clean-up of an older installation
// on the first start after installing, the queue printers that no queue
// uses any more, and (Windows 9x only) queue printers whose port was changed
// behind the program's back.
#pragma once
#include <string>
#include <vector>

// The maker's set-up program put its driver files into the base folder; this
// system ships stand-ins of them beside the program.  Copies each one the
// base folder lacks, so that the installation check finds what it installs.
void ProvideInstallFiles(const std::string &programFolder, const std::string &baseFolder);

// The rest of the maker's set-up for a fresh base folder: the engine where
// the calibration cache loads it (a link to `engine`, the library the
// program runs) and the calibration tables shipped in "kcf" beside the
// program, copied into the base folder's "kcf" (each written beside its
// name, then renamed).  An engine or a table already there (a table of the
// same name in any case) stays, except a table that is empty or the start
// of the shipped one: a copy a kill cut short, replaced.  Must run
// before the process's calibration cache is first used.
void ProvideCalibration(const std::string &programFolder, const std::string &baseFolder, const std::string &engine);

// Removes the older installation's shortcuts, menu folders, printers, files
// (from programFolder) and WIN.INI section; answers whether the section
// could be deleted.
bool FirstRunCleanup(const std::string &programFolder);

// Offers (message 40045, Yes/No) to delete every queue printer that is no
// BKL generator and whose queue is not among openQueues.
void CheckOrphanPrinters(const std::vector<std::string> &openQueues);

// Not on the NT family: every queue printer whose port differs from its
// "KNPort" attribute says so (57424) and gets that port back.
void RestorePrinterPorts();
