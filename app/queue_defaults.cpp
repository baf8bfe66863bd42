#include "queue_defaults.h"

#include "queue_doc.h"

std::span<const QueueDefaultsCommand> QueueDefaultsCommands() {
  static constexpr QueueDefaultsCommand kCommands[] = {
      {32793, 57436, 7},   // Dicomed
      {32789, 57437, 3},   // HPGL
      {32788, 57438, 6},   // KL
      {32792, 57439, 0},   // PSD
      {32790, 57440, 2},   // Targa
      {32791, 57441, 1},   // TIFF
      {57684, 57449, 11},  // PCX
      {57683, 57451, 9},   // JPEG
      {57685, 57448, 12},  // BMP
      {32787, 57456, 4},   // BKL
  };
  return kCommands;
}

bool EditQueueDefaults(CWinCorvdDoc &doc, int fileType, const std::string &title, const SettingsSheet &sheet) {
  if (!sheet || fileType < 0 || fileType >= kQueueDefaults) return false;
  CSettings edited = doc.Defaults(fileType), factory;
  factory.SetDefault(doc.m_nModelType, fileType);
  // The sheet is modal: the runner and the drop box go on meanwhile.
  if (!sheet(edited, factory, kNoOption, title)) return false;
  doc.SetDefaults(fileType, edited);
  return true;
}
