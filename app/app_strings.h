// Language string ids the queue manager uses.
#pragma once

enum AppString : unsigned {
  kStrProgramTitle = 103,
  kStrRegistryKey = 104,
  // Profile keys and sections.
  kStrKeyAutoDelete = 45000, kStrKeyAutoStart = 45001, kStrSectionKNInfo = 45002, kStrKeyScanTime = 45004,
  kStrKeyKNData = 45005, kStrKeyRasterBuf = 45006, kStrKeyKCF = 45007, kStrKeyMinDiskFree = 45008,
  kStrKeyJobNumbers = 45009, kStrSectionGeneral = 45010, kStrKeyBlockTime = 45012, kStrKeySounds = 45018,
  kStrKeyRotBuf = 45024, kStrKeyVersion = 45025, kStrKeyUnattended = 45026,
  // Numbered messages.
  kMsgDriverFailed = 40001, kMsgSocketInit = 40026, kMsgComInit = 40027, kMsgDropBoxFailed = 40030,
  kMsgQueueFolderNotDeleted = 40031, kMsgEngineBusy = 40035, kMsgOneInstance = 40036,
  kMsgInvalidQueue = 40041, kMsgNoSingleClose = 40047,
  // Job statuses and texts.
  kStrNoError = 38017, kStrWaiting = 38018, kStrPrinting = 38019, kStrDone = 38020, kStrHold = 38021,
  kStrFailed = 38022, kStrStartingTask = 38027, kStrInterpreting = 38028,
  // Queue states.
  kStrWaitingForMore = 57401, kStrIdle = 57430, kStrExposing = 57431, kStrStopped = 57432,
  kStrWaitingForOther = 57433,
  // Runner.
  kStrInterruptedWait = 57408, kStrEngineErrorPlain = 57409, kStrEngineError = 57410, kStrStalled = 57416,
  kStrStarting = 57417, kStrInterrupted = 57418, kStrNoMessage = 57419, kStrBklUnreadable = 57420,
  kStrBklOtherRecorder = 57421, kStrRasterizing = 57423, kStrQueueActiveWait = 57435,
  kStrQueueActiveStop = 57442, kStrUnsupportedModel = 57455,
  kStrLogEnabled = 57464, kStrLogDisabled = 57465, kStrJobStarted = 57466, kStrJobDone = 57467,
  kStrJobFailed = 57468,
  // Engine texts: error n at 41000 + n, status a at 50020 + a, pass progress at 50000 + pass.
  kStrEngineErrorBase = 41000, kStrPassProgressBase = 50000, kStrEngineStatusBase = 50020,
};
