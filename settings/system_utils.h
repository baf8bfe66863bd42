// Small services the settings library and the program share: texts of the
// current resource module, byte swaps, percentages, string copies, file
// installation with a fallback through the next restart, and the questions
// about the system the program runs on.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>

#include "wclib_export.h"

// The text of id in the current resource module (the language library made
// current at start-up).  A missing text is reported ("Resource string %d not
// found", empty caption) and read as "<%d>" with the id.
WCLIB_EXPORT std::string LoadResString(unsigned id);

// printf-style formatting of a text from the resource module.  Texts are data
// that a translation may change, so each directive (%d, %i, %u, %x, %s, %f,
// %c, %% with flags, width and precision) is used only with an argument of its
// kind; a directive without a matching argument is left as it stands.
using FormatArg = std::variant<long long, double, std::string>;
WCLIB_EXPORT std::string FormatText(const std::string &format, std::initializer_list<FormatArg> args);

WCLIB_EXPORT uint16_t SwapShort(uint16_t v);
WCLIB_EXPORT uint32_t SwapLong(uint32_t v);
// Limits a percentage held in hundredths of a percent to 25%..400%.
WCLIB_EXPORT void ClampPercent(int &hundredths);
// Copies src and its terminator into dst, at most size - 1 characters.
WCLIB_EXPORT void CopyCString(char *dst, int size, const std::string &src);

// Schedules existing to be replaced by newFile at the next system start:
// through the system's delayed moves where it has them, else by a line in
// the [Rename] section of WinInit.Ini in the Windows folder.
WCLIB_EXPORT bool ReplaceFileAtReboot(const std::string &newFile, const std::string &existing);
// Same size and the same bytes.
WCLIB_EXPORT bool FilesEqual(const std::string &a, const std::string &b);
// True when either file cannot be read, false when both were last written
// at the same time, else true exactly when their bytes differ.
WCLIB_EXPORT bool FileNeedsUpdate(const std::string &source, const std::string &destination);
// Copies source over destination; when the destination is in use, copies it
// beside the destination (its name with the last character replaced by a
// digit 0-9) and schedules the replacement for the next start, setting
// *rebootNeeded to 1.
WCLIB_EXPORT bool InstallFile(const std::string &source, const std::string &destination, int *rebootNeeded);
// Asks for a restart (recorded by the platform, never carried out here).
WCLIB_EXPORT void RebootSystem();

WCLIB_EXPORT bool IsWindowsNT();
// Reads the system's version record; false when the system refuses.
WCLIB_EXPORT bool LoadOSVersion();
WCLIB_EXPORT bool IsNT5OrLater();
WCLIB_EXPORT bool IsAdministrator();
// The system's text for the last error (errno).
WCLIB_EXPORT std::string LastErrorText();

// A file that another holder has opened without sharing.  Linux has no
// share modes: a holder that wants a file to itself holds an exclusive
// advisory lock on it, and installing over such a file counts as a write to
// a file in use, as does writing over a running program.
WCLIB_EXPORT bool FileInUse(const std::string &path);
